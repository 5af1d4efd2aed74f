#pragma once
// The card library's tests over a real transport: zolpipe (or, in a program linking the rig's
// zoldock build, zol_card_dock_rig_zoldock, zoldock) on the emulated dock (in process, or through
// libusb under umockdev), reached through the platform's device calls exactly as the library
// reaches a dock. The rig records what the dock received on the wire, and can put a hand between
// the library and the transport to answer a request as a misbehaving dock would.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cardlib/access/device_state.hpp"
#include "cardlib/layout/song_record.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/interface/records.hpp"
#include "dock/shim/zolpipe.hpp"
#include "testing/temp_folder.hpp"

namespace cardlib::testing {

// One transfer the dock received: a vendor request with its data stage, or a bulk OUT write.
struct WireRecord {
  enum Kind { Vendor, BulkOut } kind;
  uint8_t request = 0;         // vendor request number
  std::vector<uint8_t> data;   // data stage (vendor OUT) or the bytes written
  size_t size = 0;             // bytes written (bulk OUT)
};

// Rewrites a request's answer after the transport has given it: gets the code, the input, the
// output as the transport filled it, the returned count and the result; returns the result.
using RequestHook = std::function<bool(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                       uint32_t* returned, bool result)>;

// Answers a bulk read or write in the transport's place when it returns a value; called before
// the transport with the call's buffer size and, for the answer, the byte count moved.
using BulkHook = std::function<std::optional<bool>(bool write, size_t size, uint32_t* moved)>;

// Told after the transport answered a bulk read or write: the call's buffer size, the byte count
// it moved and its result.
using BulkDoneHook = std::function<void(bool write, size_t size, uint32_t moved, bool result)>;

enum class RigBus { Emulated, Umockdev };
enum class RigTransport { Zolpipe, Zoldock };

struct RigOptions {
  RigBus bus = RigBus::Emulated;
  RigTransport transport = RigTransport::Zolpipe;
  bool watch_present = true;
  dock::emulator::BusSpeed speed = dock::emulator::BusSpeed::Instant;
  uint32_t connect_delay_ms = 20;
  uint32_t card_size = 4u << 20;
  bool record_wire = true;  // off for measurements: the record copies every byte written
  std::string card_image;   // an existing image to open, so a later process finds the same card
};

class DockRig {
 public:
  explicit DockRig(const RigOptions& options = {});
  ~DockRig();
  DockRig(const DockRig&) = delete;
  DockRig& operator=(const DockRig&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  dock::emulator::DockModel& model() { return *model_; }
  dock::shim::Zolpipe& pipe() { return *pipe_; }  // zolpipe rigs only
  RigTransport transport() const { return options_.transport; }
  const zolaria::testing::TempFolder& folder() const { return folder_; }

  // A device state for the rig's dock as discovery makes it, closed; tests of discovery itself
  // search for the same dock through the setup calls.
  DeviceState& state() { return *state_; }
  // The dock's card bytes.
  std::vector<uint8_t> CardBytes(uint32_t address, uint32_t length);
  void WriteCard(uint32_t address, std::span<const uint8_t> bytes);

  // Wire records since the last Clear, and the vendor requests with one number.
  std::vector<WireRecord> Wire() const;
  std::vector<WireRecord> Vendor(uint8_t request) const;
  std::vector<size_t> BulkOutSizes() const;
  void ClearWire();

  // Answers to rewrite; null puts the transport's answers back.
  void SetHook(RequestHook hook);
  void SetBulkHook(BulkHook hook);
  void SetBulkDoneHook(BulkDoneHook hook);
  // How often the library made each request (through the device calls), counted once answered.
  uint32_t Requests(uint32_t code) const;

  // zolpipe's log, for the message of a failed expectation (empty over zoldock, which keeps none).
  std::string LogText() const;

  // The dock leaves the bus for good.
  void Unplug();

  struct Shared;

 private:
  bool ok_ = false;
  std::string error_;
  RigOptions options_;
  zolaria::testing::TempFolder folder_;
  std::shared_ptr<dock::emulator::DockModel> model_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<dock::shim::Zolpipe> pipe_;
  std::shared_ptr<void> driver_;  // the zoldock, when that is the transport
  std::unique_ptr<DeviceState> state_;
  std::shared_ptr<void> testbed_;  // the umockdev testbed, when that is the bus
  uint32_t provider_ = 0;
  uint32_t discovery_ = 0;
  uint32_t discovery_aside_ = 0;  // over zoldock: zolpipe's listing, kept empty
};

// Opens the rig's device state, connects the card and sets the connected flag, as the
// connection dialog would.
bool OpenConnected(DockRig& rig);

// A song file in `folder` of `bytes` audio bytes after `offset` bytes of tag, and its record.
struct SongFile {
  std::string path;
  std::vector<uint8_t> audio;  // the bytes that belong on the card after any substitute header
  SongRecord record{};
};
SongFile MakeSong(const zolaria::testing::TempFolder& folder, const std::string& name, uint32_t bytes,
                  uint32_t offset = 0, std::vector<uint8_t> substitute_header = {});

}  // namespace cardlib::testing
