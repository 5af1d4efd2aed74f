#pragma once
// zolpipe over the emulated dock for the device contract suite: in process, and through libusb
// under umockdev.
#include "dock/testing/device_contract.hpp"

namespace dock::shim::testing {

std::unique_ptr<contract::ContractRig> MakeEmulatedShimRig(const contract::RigOptions& options);
std::unique_ptr<contract::ContractRig> MakeUmockdevShimRig(const contract::RigOptions& options);

}  // namespace dock::shim::testing
