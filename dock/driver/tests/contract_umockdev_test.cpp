// The device contract on zoldock through libusb, with umockdev's device files answered by the
// emulated dock's model.
#include "dock/driver/tests/driver_rigs.hpp"

namespace dock::contract {
INSTANTIATE_TEST_SUITE_P(ZolDock, DeviceContract,
                         ::testing::Values(RigKind{"LibusbUnderUmockdev", &driver::testing::MakeUmockdevDriverRig, &kZolDockAnswers}),
                         RigKindName);
}  // namespace dock::contract
