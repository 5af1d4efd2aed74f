#pragma once
// The buses a test program runs its rig on: the umockdev programs run on libusb under umockdev,
// the others in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/testing/dock_rig.hpp"

namespace cardlib::testing {

inline std::vector<RigBus> RigBuses() {
#ifdef ZOLARIA_WITH_UMOCKDEV
  return {RigBus::Umockdev};
#else
  return {RigBus::Emulated};
#endif
}

inline std::string RigBusName(const ::testing::TestParamInfo<RigBus>& info) {
  return info.param == RigBus::Umockdev ? "LibusbUnderUmockdev" : "EmulatedInProcess";
}

}  // namespace cardlib::testing
