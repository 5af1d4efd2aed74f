// The device contract on zolpipe over the in-process emulated dock.
#include "dock/shim/tests/shim_rigs.hpp"

namespace dock::contract {
INSTANTIATE_TEST_SUITE_P(Zolpipe, DeviceContract,
                         ::testing::Values(RigKind{"EmulatedDock", &shim::testing::MakeEmulatedShimRig, &kZolpipeAnswers}), RigKindName);
}  // namespace dock::contract
