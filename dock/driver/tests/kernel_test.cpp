/*
 * Exercises the kernel-style building blocks one at a time, with no dock and no bus behind them:
 * status translation, events, timers, request completion and cancelling, the object namespace,
 * descriptor parsing and posted work. Each test builds its own objects, so none depends on another
 * having run. Where threads take part, short sleeps put the work in order, and the waits of 5000
 * ms are only an upper limit that a passing run does not use up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dock/driver/kernel/irp.hpp"
#include "dock/driver/kernel/nt_status.hpp"
#include "dock/driver/kernel/object_manager.hpp"
#include "dock/driver/kernel/pnp_manager.hpp"
#include "dock/driver/kernel/sync.hpp"
#include "platform/last_error.hpp"

namespace dock::driver::kernel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(NtStatus, EachStatusReachesTheCallerAsItsWin32Error) {
  struct Case {
    NTSTATUS status;
    uint32_t error;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, platform::ERROR_SUCCESS},
      {STATUS_BUFFER_TOO_SMALL, platform::ERROR_INSUFFICIENT_BUFFER},
      {STATUS_NOT_IMPLEMENTED, platform::ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_DEVICE_REQUEST, platform::ERROR_INVALID_FUNCTION},
      {STATUS_DELETE_PENDING, platform::ERROR_ACCESS_DENIED},
      {STATUS_INVALID_PARAMETER, platform::ERROR_INVALID_PARAMETER},
      {STATUS_DEVICE_NOT_READY, platform::ERROR_NOT_READY},
      {STATUS_DEVICE_POWER_FAILURE, platform::ERROR_NOT_READY},
      {STATUS_DEVICE_NOT_CONNECTED, platform::ERROR_DEVICE_NOT_CONNECTED},
      {STATUS_SHARING_VIOLATION, platform::ERROR_SHARING_VIOLATION},
      {STATUS_DEVICE_BUSY, ERROR_BUSY},
      {STATUS_OBJECT_NAME_NOT_FOUND, platform::ERROR_FILE_NOT_FOUND},
      {STATUS_UNSUCCESSFUL, platform::ERROR_GEN_FAILURE},
      {0xC0001234, platform::ERROR_GEN_FAILURE},
  };
  // The mapping cannot be turned round, since several statuses share one error. The last row
  // stands for a status with no entry of its own, which must still give an error and not success.
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorOf(c.status), c.error) << StatusName(c.status);
}

TEST(NtStatus, UsbStatusesOfFailedTransfers) {
  EXPECT_TRUE(IsStall(USBD_STATUS_STALL_PID));
  // The halted bit is clear here, so the stall check must look at the code below the top bits and
  // not compare the whole value.
  EXPECT_TRUE(IsStall(0x80000004)) << "without the halted bit";
  EXPECT_FALSE(IsStall(USBD_STATUS_DEV_NOT_RESPONDING));
  EXPECT_TRUE(IsNotResponding(USBD_STATUS_DEV_NOT_RESPONDING));
  EXPECT_EQ(StatusOfUsbd(USBD_STATUS_SUCCESS), STATUS_SUCCESS);
  EXPECT_EQ(StatusOfUsbd(USBD_STATUS_CANCELED), STATUS_CANCELLED);
  EXPECT_EQ(StatusOfUsbd(USBD_STATUS_DEV_NOT_RESPONDING), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(StatusOfUsbd(USBD_STATUS_STALL_PID), STATUS_UNSUCCESSFUL);
}

TEST(KEvent, WaitAnyWakesOnTheEventSetFromAnotherThreadAndSynchronizationEventsAreConsumed) {
  KEvent a, b(EventType::Synchronization);
  KEvent* both[] = {&a, &b};
  // Nothing is set, so the 30 ms run out. The result is empty and not a number, because 0 is a
  // real answer: the index of the first event.
  EXPECT_FALSE(KEvent::WaitAny(both, 30).has_value());
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.Set();
  });
  EXPECT_EQ(KEvent::WaitAny(both, 5000), 1u);
  setter.join();
  EXPECT_FALSE(b.IsSet()) << "a synchronization event is consumed by its waiter";
  a.Set();
  // A timeout of 0 only polls. The answer is the index in the array, 0 for a, and a stays set
  // afterwards because an event built without a type is a notification event.
  EXPECT_EQ(KEvent::WaitAny(both, 0), 0u);
  EXPECT_TRUE(a.IsSet()) << "a notification event stays set";
}

TEST(KTimer, RunsOnceAfterItsTimeUnlessCancelled) {
  std::atomic<int> runs{0};
  KEvent ran;
  // Declared after the counter and the event its callback refers to, so it is destroyed before
  // them.
  KTimer timer;
  const auto t0 = Clock::now();
  timer.Set(40, [&] {
    // Counted before the event is set, so the count is already there when the waiting thread goes
    // on.
    ++runs;
    ran.Set();
  });
  ASSERT_TRUE(ran.Wait(5000));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(40));
  EXPECT_FALSE(timer.Cancel()) << "it has run";
  KTimer second;
  second.Set(30, [&] { ++runs; });
  EXPECT_TRUE(second.Cancel());
  // 80 ms is well past the 30 ms deadline: had Cancel returned true without stopping the callback,
  // the count would be 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(runs.load(), 1);
}

TEST(Irp, CompletesOnceAndACancelRunsTheRoutineOnlyWhilePending) {
  Irp irp;
  int completions = 0, cancels = 0;
  irp.SetCompletionRoutine([&](Irp& i) {
    ++completions;
    EXPECT_EQ(i.io_status.status, STATUS_CANCELLED);
  });
  // True means the request is still pending and the routine is armed. From here IoCancelIrp runs
  // this routine, which completes the request, which in turn runs the completion routine above.
  ASSERT_TRUE(irp.SetCancelRoutine([&] {
    ++cancels;
    irp.Complete(STATUS_CANCELLED);
  }));
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_FALSE(IoCancelIrp(irp)) << "the routine runs once";
  EXPECT_FALSE(irp.Complete(STATUS_SUCCESS)) << "completed already";
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(cancels, 1);

  Irp early;
  IoCancelIrp(early);
  // The cancel found no routine to run, so the refusal is how the one who queues a request learns
  // that the cancel came first.
  EXPECT_FALSE(early.SetCancelRoutine([] {})) << "a request cancelled before it was queued";
}

TEST(ObjectManager, NamesLinksAndInterfaceInstances) {
  class Nothing : public DeviceObject {
   public:
    void Dispatch(Irp& irp) override { irp.Complete(STATUS_SUCCESS); }
  };
  ObjectManager objects;
  auto device = std::make_shared<Nothing>();
  ASSERT_EQ(objects.CreateDevice("\\Device\\USBIPORT0", device), STATUS_SUCCESS);
  // Names are compared without regard to case, so this is the same name again.
  EXPECT_EQ(objects.CreateDevice("\\device\\usbiport0", device), STATUS_OBJECT_NAME_COLLISION);
  ASSERT_EQ(objects.CreateSymbolicLink("\\DosDevices\\USBIPORT0", "\\Device\\USBIPORT0"), STATUS_SUCCESS);
  std::string rest;
  bool has_rest = false;
  // The name resolves in two steps, from the Win32 prefix to the symbolic link and from there to
  // the device. What follows the name comes back in rest with its backslash, and has_rest tells
  // whether there was anything.
  EXPECT_EQ(objects.OpenWin32("\\\\.\\usbiport0\\0", &rest, &has_rest), device);
  EXPECT_TRUE(has_rest);
  EXPECT_EQ(rest, "\\0");
  EXPECT_EQ(objects.OpenWin32("\\\\.\\USBIPORT0", &rest, &has_rest), device);
  EXPECT_FALSE(has_rest);
  EXPECT_EQ(objects.OpenWin32("\\\\.\\USBIPORT1", &rest, &has_rest), nullptr);

  std::string instance;
  ASSERT_EQ(objects.RegisterDeviceInterface(GUID_DOCK_INTERFACE, "USB#VID_1209&PID_7A10#1-1", "\\Device\\USBIPORT0",
                                            &instance),
            STATUS_SUCCESS);
  // The instance name is built from the prefix, the hardware name, a # and the interface GUID.
  EXPECT_EQ(instance, "\\\\?\\USB#VID_1209&PID_7A10#1-1#{291ae501-7686-11d3-8540-0000f4ae4424}");
  EXPECT_TRUE(objects.EnabledInterfaces(GUID_DOCK_INTERFACE).empty()) << "registered, not yet enabled";
  EXPECT_EQ(objects.OpenWin32(instance + "\\0", &rest, &has_rest), nullptr);
  objects.SetDeviceInterfaceState(instance, true);
  EXPECT_EQ(objects.EnabledInterfaces(GUID_DOCK_INTERFACE), std::vector<std::string>{instance});
  EXPECT_EQ(objects.OpenWin32(instance + "\\0", &rest, &has_rest), device);
  EXPECT_EQ(rest, "\\0");
  objects.DeleteSymbolicLink("\\DosDevices\\USBIPORT0");
  EXPECT_EQ(objects.OpenWin32("\\\\.\\USBIPORT0", &rest, &has_rest), nullptr);
}

TEST(ConfigurationDescriptor, InterfacesAndTheirEndpoints) {
  const std::vector<uint8_t> config = {
      9, 2, 39, 0, 1, 1, 0, 0x80, 50,            // configuration
      9, 4, 0, 0, 3, 0xFF, 0, 0xFF, 3,           // interface 0
      7, 5, 0x01, 2, 64, 0, 0,                   // bulk OUT
      7, 5, 0x82, 2, 64, 0, 0,                   // bulk IN
      7, 5, 0x83, 3, 4, 0, 10,                   // interrupt IN
  };
  const auto interfaces = ParseConfigurationDescriptor(config);
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].protocol, 0xFF);
  ASSERT_EQ(interfaces[0].pipes.size(), 3u);
  EXPECT_EQ(interfaces[0].pipes[1].endpoint, 0x82);
  EXPECT_EQ(interfaces[0].pipes[1].type, PipeType::Bulk);
  EXPECT_EQ(interfaces[0].pipes[2].type, PipeType::Interrupt);
  // 9 + 9 + 7 = 25 bytes reach the end of the first endpoint, so a cut at 30 leaves 5 bytes of the
  // second, too few for its 7.
  const std::vector<uint8_t> truncated(config.begin(), config.begin() + 30);
  EXPECT_EQ(ParseConfigurationDescriptor(truncated)[0].pipes.size(), 1u) << "a cut endpoint is not read";
}

TEST(PnpManager, SettleWaitsForWhatWasPosted) {
  PnpManager pnp;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i)
    pnp.Post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++done;
    });
  // The five items sleep 5 ms each and refer to a local counter, so Settle has to return after the
  // last has finished, not merely after it was started.
  pnp.Settle();
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace dock::driver::kernel
