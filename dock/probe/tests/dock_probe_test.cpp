#include "dock/probe/dock_probe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dock/interface/request_codes.hpp"
#include "platform/last_error.hpp"

namespace {

using dock::DockProbe;

// A channel that answers each request code from a script and notes what was asked.
class ScriptedChannel final : public dock::DockChannel {
 public:
  struct Reply {
    bool ok = true;
    uint32_t error = 0;
    std::vector<uint8_t> bytes;
  };
  std::map<uint32_t, Reply> replies;
  struct Asked {
    uint32_t code;
    size_t in_size, out_size;
    uint8_t first_in;
  };
  std::vector<Asked> asked;

  bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                       uint32_t* returned) override {
    asked.push_back({code, in.size(), out.size(), in.empty() ? uint8_t{0} : in[0]});
    const auto it = replies.find(code);
    if (it == replies.end() || !it->second.ok) {
      platform::SetLastError(it == replies.end() ? platform::ERROR_INVALID_FUNCTION : it->second.error);
      if (returned != nullptr) *returned = 0;
      return false;
    }
    const auto& bytes = it->second.bytes;
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), out.size())),
              out.begin());
    if (returned != nullptr) *returned = static_cast<uint32_t>(bytes.size());
    return true;
  }
  bool Read(std::span<uint8_t>, uint32_t*) override { return Unexpected(); }
  bool Write(std::span<const uint8_t>, uint32_t*) override { return Unexpected(); }
  bool Close() override { return Unexpected(); }

 private:
  bool Unexpected() {
    ADD_FAILURE() << "a probe only asks";
    return false;
  }
};

std::vector<uint8_t> Sixteen(uint8_t first) {
  std::vector<uint8_t> reg(16);
  for (size_t i = 0; i < reg.size(); ++i) reg[i] = static_cast<uint8_t>(first + i);
  return reg;
}

ScriptedChannel DockWithWatch() {
  ScriptedChannel channel;
  channel.replies[dock::IOCTL_DOCK_GET_INTERFACE_LIST] = {true, 0, {0x00, 0x00, 0xFF, 0x03}};
  channel.replies[dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR] = {true, 0, {8, 3, 'Z', 0, 'o', 0, 'l', 0}};
  channel.replies[dock::IOCTL_DOCK_GET_WATCH_STATUS] = {true, 0, {0x03, 0x03, 0x00, 0x00}};
  channel.replies[dock::IOCTL_DOCK_GET_CID] = {true, 0, Sixteen(0x10)};
  channel.replies[dock::IOCTL_DOCK_GET_CSD] = {true, 0, Sixteen(0x40)};
  return channel;
}

TEST(DockProbeTest, AsksInTheCardLibrarysOrderWithItsBufferSizes) {
  auto channel = DockWithWatch();
  const DockProbe probe = dock::ProbeDock(channel);
  ASSERT_EQ(channel.asked.size(), 5u);
  const uint32_t order[] = {dock::IOCTL_DOCK_GET_INTERFACE_LIST, dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR,
                            dock::IOCTL_DOCK_GET_WATCH_STATUS, dock::IOCTL_DOCK_GET_CID, dock::IOCTL_DOCK_GET_CSD};
  const size_t sizes[] = {16, 128, 4, 16, 16};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(channel.asked[k].code, order[k]) << k;
    EXPECT_EQ(channel.asked[k].in_size, sizes[k]) << k;
    EXPECT_EQ(channel.asked[k].out_size, sizes[k]) << k;
  }
  EXPECT_EQ(channel.asked[1].first_in, 3) << "the interface's own name string";

  ASSERT_TRUE(probe.interface_entry);
  EXPECT_EQ(probe.interface_name.bytes, (std::vector<uint8_t>{8, 3, 'Z', 0, 'o', 0, 'l', 0}));
  ASSERT_TRUE(probe.watch_status);
  EXPECT_TRUE(probe.watch_status->present());
  EXPECT_FALSE(probe.dock_empty());
  ASSERT_TRUE(probe.cid_register);
  EXPECT_EQ((*probe.cid_register)[0], 0x10);
  EXPECT_EQ((*probe.cid_register)[15], 0x1F);
  ASSERT_TRUE(probe.csd_register);
  EXPECT_EQ((*probe.csd_register)[0], 0x40);
}

// An empty dock and a refused request both leave no CID; only the status tells them apart.
TEST(DockProbeTest, KeepsARefusalApartFromAnEmptyDock) {
  struct Case {
    const char* what;
    std::vector<uint8_t> status;  // empty: the status request is refused too
    ScriptedChannel::Reply cid;
    bool empty, refused, has_cid;
    uint32_t error;
  };
  const Case cases[] = {
      {"no watch", {0x00, 0, 0, 0}, {false, platform::ERROR_GEN_FAILURE, {}}, true, true, false,
       platform::ERROR_GEN_FAILURE},
      {"watch present, CID refused", {0x01, 0, 0, 0}, {false, platform::ERROR_NOT_READY, {}}, false, true, false,
       platform::ERROR_NOT_READY},
      {"short CID answer", {0x01, 0, 0, 0}, {true, 0, std::vector<uint8_t>(8, 0xAA)}, false, false, false, 0},
      {"nothing answers", {}, {false, platform::ERROR_DEVICE_NOT_CONNECTED, {}}, false, true, false,
       platform::ERROR_DEVICE_NOT_CONNECTED},
  };
  for (const auto& c : cases) {
    auto channel = DockWithWatch();
    if (c.status.empty()) channel.replies[dock::IOCTL_DOCK_GET_WATCH_STATUS] = {false, platform::ERROR_DEVICE_NOT_CONNECTED, {}};
    else channel.replies[dock::IOCTL_DOCK_GET_WATCH_STATUS].bytes = c.status;
    channel.replies[dock::IOCTL_DOCK_GET_CID] = c.cid;
    const DockProbe probe = dock::ProbeDock(channel);
    EXPECT_EQ(probe.dock_empty(), c.empty) << c.what;
    EXPECT_EQ(probe.cid.refused, c.refused) << c.what;
    EXPECT_EQ(probe.cid.error, c.error) << c.what;
    EXPECT_EQ(probe.cid_register.has_value(), c.has_cid) << c.what;
    EXPECT_EQ(probe.watch_status.has_value(), !c.status.empty()) << c.what;
    EXPECT_TRUE(probe.csd_register) << c.what << ": the CSD is asked all the same";
  }
}

TEST(DockProbeTest, AnInterfaceWithoutANameStringIsNotAskedForOne) {
  auto channel = DockWithWatch();
  channel.replies[dock::IOCTL_DOCK_GET_INTERFACE_LIST].bytes = {0x00, 0x00, 0xFF, 0x00};
  const DockProbe probe = dock::ProbeDock(channel);
  EXPECT_FALSE(probe.interface_name.asked);
  for (const auto& a : channel.asked) EXPECT_NE(a.code, dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR);

  channel = DockWithWatch();
  channel.replies[dock::IOCTL_DOCK_GET_INTERFACE_LIST].bytes = {0x00, 0x00};  // too short for an entry
  EXPECT_FALSE(dock::ProbeDock(channel).interface_entry);
}

}  // namespace
