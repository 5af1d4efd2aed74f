// The device contract on zolpipe through libusb, with umockdev's device files answered by the
// emulated dock's model.
#include "dock/shim/tests/shim_rigs.hpp"

namespace dock::contract {
INSTANTIATE_TEST_SUITE_P(Zolpipe, DeviceContract,
                         ::testing::Values(RigKind{"LibusbUnderUmockdev", &shim::testing::MakeUmockdevShimRig, &kZolpipeAnswers}),
                         RigKindName);
}  // namespace dock::contract
