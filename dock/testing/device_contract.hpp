#pragma once
// The device contract suite: one set of tests written against DockDiscovery and DockChannel,
// run on every transport over the emulated dock. A transport joins by giving a rig maker and its
// row of answers (contract_answers.hpp), where it answers otherwise than another:
//   INSTANTIATE_TEST_SUITE_P(MyTransport, DeviceContract,
//                            ::testing::Values(RigKind{"name", maker, &kMyAnswers}), RigKindName);
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dock/emulator/dock_model.hpp"
#include "dock/interface/dock_channel.hpp"
#include "dock/testing/contract_answers.hpp"
#include "dock/testing/counting_usb.hpp"
#include "platform/event.hpp"

namespace dock::contract {

struct RigOptions {
  bool read_only = false;
  bool watch_present = true;
  emulator::BusSpeed speed = emulator::BusSpeed::Instant;
  uint32_t connect_delay_ms = 50;
};

// One transport over one emulated dock.
class ContractRig {
 public:
  virtual ~ContractRig() = default;
  virtual emulator::DockModel& model() = 0;
  virtual DockDiscovery& transport() = 0;
  virtual const UsbCallCount& usb_calls() = 0;
  // The dock leaves the bus for good.
  virtual void Unplug() = 0;
  // The transport's log, one message per line without the time prefix; empty without a log.
  virtual bool has_log() const = 0;
  virtual std::vector<std::string> LogMessages() = 0;
};

using RigMaker = std::function<std::unique_ptr<ContractRig>(const RigOptions&)>;

struct RigKind {
  std::string name;
  RigMaker make;
  const ContractAnswers* answers = nullptr;
};

std::string RigKindName(const ::testing::TestParamInfo<RigKind>& info);
inline void PrintTo(const RigKind& kind, std::ostream* os) { *os << kind.name; }

// Four manual-reset events as the card library's status monitor makes them.
struct MonitorEvents {
  std::array<std::shared_ptr<platform::Event>, 4> events;
  MonitorEvents();
  std::array<uint8_t, 16> Encode() const;
  // Waits up to `timeout_ms` for `slot`, then lets `settle_ms` pass; true when `slot` and no
  // other slot was signalled.
  bool OnlyThisSignalled(int slot, uint32_t timeout_ms, uint32_t settle_ms = 150) const;
  bool NoneSignalled() const;
  std::string Signalled() const;  // "; signalled: 1 3", for a failure's message
  void ResetAll() const;
};

class DeviceContract : public ::testing::TestWithParam<RigKind> {
 protected:
  void Start(const RigOptions& options = {});
  void TearDown() override;
  std::shared_ptr<DockChannel> OpenDock();  // discovery's one path, with the unit suffix
  // A request with buffers of the given sizes (inputs zero unless given); fills `out`.
  bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned = nullptr);
  std::optional<WatchStatus> Status();
  bool Connect();  // asks for the connection and waits until the dock reports it
  bool WaitUntilReady(uint32_t timeout_ms = 5000);
  bool HasLogLine(const std::string& line);
  const ContractAnswers& answers() const { return *GetParam().answers; }

  std::unique_ptr<ContractRig> rig_;
  std::shared_ptr<DockChannel> channel_;
};

}  // namespace dock::contract
