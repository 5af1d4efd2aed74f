#pragma once
// zoldock over the emulated dock: for the device contract suite (in process, and through libusb
// under umockdev) and for the driver's own scenario tests.
#include <memory>

#include "dock/driver/zoldock.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/testing/device_contract.hpp"

namespace dock::driver::testing {

std::unique_ptr<contract::ContractRig> MakeEmulatedDriverRig(const contract::RigOptions& options);
std::unique_ptr<contract::ContractRig> MakeUmockdevDriverRig(const contract::RigOptions& options);

// The zoldock behind a rig made by the makers above.
ZolDock& DriverOf(contract::ContractRig& rig);

}  // namespace dock::driver::testing
