// The device contract on zoldock over the in-process emulated dock.
#include "dock/driver/tests/driver_rigs.hpp"

namespace dock::contract {
INSTANTIATE_TEST_SUITE_P(ZolDock, DeviceContract,
                         ::testing::Values(RigKind{"EmulatedDock", &driver::testing::MakeEmulatedDriverRig, &kZolDockAnswers}),
                         RigKindName);
}  // namespace dock::contract
