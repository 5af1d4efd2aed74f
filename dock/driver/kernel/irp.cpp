#include "dock/driver/kernel/irp.hpp"

namespace dock::driver::kernel {

void Irp::SetCompletionRoutine(std::function<void(Irp&)> routine) {
  std::lock_guard lock(m_);
  completion_ = std::move(routine);
}

bool Irp::SetCancelRoutine(std::function<void()> routine) {
  std::lock_guard lock(m_);
  if (cancel_) return false;
  cancel_routine_ = std::move(routine);
  return true;
}

void Irp::ClearCancelRoutine() {
  std::lock_guard lock(m_);
  cancel_routine_ = nullptr;
}

bool Irp::cancelled() const {
  std::lock_guard lock(m_);
  return cancel_;
}

bool Irp::completed() const {
  std::lock_guard lock(m_);
  return completed_;
}

bool Irp::Complete(NTSTATUS status, size_t information) {
  std::function<void(Irp&)> routine;
  {
    std::lock_guard lock(m_);
    if (completed_) return false;
    completed_ = true;
    cancel_routine_ = nullptr;
    io_status = {status, information};
    routine = std::move(completion_);
  }
  if (routine) routine(*this);
  return true;
}

bool IoCancelIrp(Irp& irp) {
  std::function<void()> routine;
  {
    std::lock_guard lock(irp.m_);
    irp.cancel_ = true;
    if (irp.completed_) return false;
    routine = std::move(irp.cancel_routine_);
    irp.cancel_routine_ = nullptr;
  }
  if (!routine) return false;
  routine();
  return true;
}

std::vector<InterfaceInformation> ParseConfigurationDescriptor(std::span<const uint8_t> config) {
  std::vector<InterfaceInformation> found;
  size_t at = 0;
  while (at + 2 <= config.size()) {
    const size_t length = config[at];
    if (length < 2 || at + length > config.size()) break;
    const uint8_t type = config[at + 1];
    if (type == USB_DT_INTERFACE && length >= 9) {
      InterfaceInformation info;
      info.number = config[at + 2];
      info.alternate = config[at + 3];
      info.klass = config[at + 5];
      info.subclass = config[at + 6];
      info.protocol = config[at + 7];
      found.push_back(info);
    } else if (type == USB_DT_ENDPOINT && length >= 7 && !found.empty()) {
      PipeInformation pipe;
      pipe.endpoint = config[at + 2];
      pipe.type = static_cast<PipeType>(config[at + 3] & 3);
      pipe.max_packet = static_cast<uint16_t>(config[at + 4] | (config[at + 5] << 8));
      pipe.interval = config[at + 6];
      found.back().pipes.push_back(pipe);
    }
    at += length;
  }
  return found;
}

}  // namespace dock::driver::kernel
