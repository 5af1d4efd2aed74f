/*
 * Plays a USB device and its bus from a script, and keeps both the script and the record of calls
 * in one shared state. Devices opened from the same bus use that state, so a test can prepare
 * answers before the open and read the calls after the device is gone. The lock is held for short
 * accesses and not while a call sleeps.
 */
#include "dock/testing/fake_usb.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/last_error.hpp"

namespace dock::testing {

void FakeUsbDevice::Record(std::string call) {
  std::lock_guard g(s_->lock);
  s_->calls.push_back(std::move(call));
}

// The delay passes without the lock, so other threads can go on using the state. The answer is
// looked up again afterwards, so one that was changed during the delay takes effect, and the call
// is recorded when the delay is over, not when it begins.
usb::UsbResult FakeUsbDevice::Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t) {
  char text[64];
  std::snprintf(text, sizeof text, "control %02x %02x %04x %u", setup.request_type, setup.request, setup.value,
                static_cast<unsigned>(setup.length));
  uint32_t delay_ms = 0;
  {
    std::lock_guard g(s_->lock);
    auto it = s_->answers.find(setup.request);
    if (it != s_->answers.end()) delay_ms = it->second.delay_ms;
  }
  if (delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::lock_guard g(s_->lock);
  s_->calls.emplace_back(text);
  s_->setups.push_back(setup);
  auto it = s_->answers.find(setup.request);
  if (it == s_->answers.end()) return {usb::UsbStatus::Stall, 0};
  if (!it->second.data.empty() && setup.device_to_host()) {
    const size_t n = std::min(data.size(), it->second.data.size());
    std::copy_n(it->second.data.begin(), n, data.begin());
    return {it->second.status, n};
  }
  // With no data to send, Ok counts the full buffer as transferred: an OUT request with 16 bytes
  // returns 16, a failed one 0.
  return {it->second.status, it->second.status == usb::UsbStatus::Ok ? data.size() : 0};
}

void FakeUsbDevice::SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) {
  std::lock_guard g(s_->lock);
  s_->timeouts[endpoint] = timeout_ms;
}

usb::UsbResult FakeUsbDevice::BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) {
  Record("bulk-out " + std::to_string(endpoint) + " " + std::to_string(data.size()));
  return {usb::UsbStatus::Ok, data.size()};
}

// The endpoint is recorded in decimal, so a read from 0x82 appears as bulk-in 130, while
// AbortPipe() writes abort 82.
usb::UsbResult FakeUsbDevice::BulkRead(uint8_t endpoint, std::span<uint8_t> data) {
  Record("bulk-in " + std::to_string(endpoint) + " " + std::to_string(data.size()));
  std::fill(data.begin(), data.end(), uint8_t{0x5A});
  return {usb::UsbStatus::Ok, data.size()};
}

usb::UsbResult FakeUsbDevice::InterruptRead(uint8_t, std::span<uint8_t> data) {
  FakeRead read;
  {
    std::lock_guard g(s_->lock);
    ++s_->interrupt_reads_done;
    if (!s_->interrupt_reads.empty()) {
      read = std::move(s_->interrupt_reads.front());
      s_->interrupt_reads.pop_front();
    } else {
      read.status = usb::UsbStatus::Timeout;
    }
  }
  // Keeps a polling loop from spinning on an empty queue; a scripted timeout waits as well.
  if (read.status == usb::UsbStatus::Timeout) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t n = std::min(data.size(), read.data.size());
  std::copy_n(read.data.begin(), n, data.begin());
  return {read.status, n};
}

usb::UsbStatus FakeUsbDevice::AbortPipe(uint8_t endpoint) {
  char text[16];
  std::snprintf(text, sizeof text, "abort %02x", endpoint);
  Record(text);
  return usb::UsbStatus::Ok;
}

usb::UsbStatus FakeUsbDevice::ResetPipe(uint8_t endpoint) {
  char text[16];
  std::snprintf(text, sizeof text, "reset %02x", endpoint);
  Record(text);
  return usb::UsbStatus::Ok;
}

usb::UsbResult FakeUsbDevice::StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) {
  char text[48];
  std::snprintf(text, sizeof text, "string %u %04x %zu", static_cast<unsigned>(index), language, out.size());
  Record(text);
  // A string descriptor: 6 bytes long, type 3, with the text ZP in UTF-16. A smaller buffer gets
  // its beginning.
  const uint8_t raw[] = {6, 3, 'Z', 0, 'P', 0};
  const size_t n = std::min(out.size(), sizeof raw);
  std::copy_n(raw, n, out.begin());
  return {usb::UsbStatus::Ok, n};
}

std::unique_ptr<usb::UsbDevice> FakeUsbBus::Open(const usb::UsbDeviceInfo&) {
  if (refuse_open) {
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::make_unique<FakeUsbDevice>(state);
}

}  // namespace dock::testing
