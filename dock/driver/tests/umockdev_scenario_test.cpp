// The driver model's own behaviour through libusb under umockdev: asynchronous transfers on the
// real USB path, with the emulated dock's model answering the device files.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dock/driver/tests/driver_rigs.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/last_error.hpp"

namespace dock::driver {
namespace {

using namespace std::chrono_literals;

// Builds test bytes in which a lost, repeated or swapped chunk shows up. The i * 37 term alone
// repeats every 256 bytes, so i >> 8 is mixed in to make the blocks differ: with seed 4, byte 0 is
// 4 and byte 256 is 5.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 37 + seed) ^ (i >> 8));
  return data;
}

TEST(DriverOverLibusb, QueuedWritesReadsAndAStallRecoveredByAPipeReset) {
  contract::RigOptions options;
  options.connect_delay_ms = 20;
  auto rig = testing::MakeUmockdevDriverRig(options);
  ASSERT_NE(rig, nullptr);
  ZolDock& dock = testing::DriverOf(*rig);
  const auto paths = dock.DevicePaths();
  ASSERT_EQ(paths.size(), 1u);
  auto ch = dock.Open(paths[0] + kUnitSuffix);
  ASSERT_NE(ch, nullptr) << platform::GetLastError();
  std::array<uint8_t, 1> one{}, answer{};
  ASSERT_TRUE(ch->DeviceIoControl(IOCTL_DOCK_CONNECT, one, answer, nullptr));
  auto status = [&] {
    std::array<uint8_t, 4> in{}, out{};
    uint32_t n = 0;
    EXPECT_TRUE(ch->DeviceIoControl(IOCTL_DOCK_GET_WATCH_STATUS, in, out, &n));
    return *WatchStatus::Decode(out);
  };
  // The connection may still be coming up when the request returns, so poll for about 3 seconds at
  // most. The loop itself does not fail when the tries run out.
  for (int i = 0; i < 300 && !(status().connected() && status().ready()); ++i) std::this_thread::sleep_for(10ms);

  // 12288 bytes are more than the transmit queue takes at once, so the data needs several writes.
  const auto data = Pattern(12288, 4);
  const auto range = TransferCondition::ForRange(0x4200, static_cast<uint32_t>(data.size())).Encode();
  std::array<uint8_t, 16> none{};
  ASSERT_TRUE(ch->DeviceIoControl(IOCTL_DOCK_SET_WRITE_CONDITION, range, none, nullptr));
  size_t done = 0;
  // Write reports what fitted in the queue. Success with 0 moved means it is full, so wait a
  // little for chunks to drain and carry on from done.
  for (int i = 0; i < 5000 && done < data.size(); ++i) {
    uint32_t moved = 0;
    ASSERT_TRUE(ch->Write(std::span(data).subspan(done), &moved)) << platform::GetLastError();
    if (i == 0) {
      EXPECT_EQ(moved, kTransmitQueueSize);
    }
    done += moved;
    if (moved == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(done, data.size());
  for (int i = 0; i < 300 && !status().ready(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ch->DeviceIoControl(IOCTL_DOCK_SET_READ_CONDITION, range, none, nullptr));
  std::vector<uint8_t> back(data.size());
  // Starts at 9 so that the 0 checked below must have been written by Read.
  uint32_t moved = 9;
  ASSERT_TRUE(ch->Read(back, &moved));
  EXPECT_EQ(moved, 0u) << "nothing has arrived yet";
  done = 0;
  for (int i = 0; i < 5000 && done < back.size(); ++i) {
    ASSERT_TRUE(ch->Read(std::span(back).subspan(done), &moved));
    done += moved;
    if (moved == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(back, data);
  for (int i = 0; i < 300 && !status().ready(); ++i) std::this_thread::sleep_for(10ms);

  // A stalled bulk OUT pipe: the next write fails as not ready and resets it, the one after works.
  ASSERT_TRUE(ch->DeviceIoControl(IOCTL_DOCK_SET_WRITE_CONDITION, range, none, nullptr));
  emulator::DockFaults stall;
  stall.stall_endpoint = EP_BULK_OUT;
  rig->model().SetFaults(stall);
  // This write succeeds because it only queues the bytes; the stall appears later, when the chunk
  // completes, which is why the mark is polled for below.
  ASSERT_TRUE(ch->Write(std::span(data).first(512), &moved));
  auto device = dock.Device(0);
  for (int i = 0; i < 300 && !device->snapshot().marks.stall_out; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(device->snapshot().marks.stall_out);
  // The fault goes away before the next write, so that the pipe can work again once that write has
  // reset it.
  rig->model().SetFaults({});
  EXPECT_FALSE(ch->Write(std::span(data).first(512), &moved));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_READY);
  EXPECT_TRUE(ch->Write(std::span(data).first(512), &moved));
  EXPECT_EQ(moved, 512u);
  ch->Close();
}

}  // namespace
}  // namespace dock::driver
