#include "dock/probe/dock_probe.hpp"

#include <algorithm>

#include "dock/interface/request_codes.hpp"
#include "platform/last_error.hpp"

namespace dock {
namespace {

// `in` is sent as given; `out_size` bytes of room are offered for the answer.
ProbeAnswer Ask(DockChannel& channel, uint32_t code, std::span<const uint8_t> in, size_t out_size) {
  ProbeAnswer answer;
  answer.asked = true;
  std::vector<uint8_t> out(out_size);
  uint32_t returned = 0;
  platform::SetLastError(platform::ERROR_SUCCESS);
  if (!channel.DeviceIoControl(code, in, out, &returned)) {
    answer.refused = true;
    answer.error = platform::GetLastError();
    return answer;
  }
  out.resize(std::min<size_t>(returned, out.size()));
  answer.bytes = std::move(out);
  return answer;
}

std::optional<std::array<uint8_t, 16>> Register(const ProbeAnswer& answer) {
  if (!answer.answered() || answer.bytes.size() != 16) return std::nullopt;
  std::array<uint8_t, 16> reg{};
  std::copy(answer.bytes.begin(), answer.bytes.end(), reg.begin());
  return reg;
}

}  // namespace

DockProbe ProbeDock(DockChannel& channel) {
  DockProbe probe;
  const std::array<uint8_t, 16> none{};
  probe.interface_list = Ask(channel, IOCTL_DOCK_GET_INTERFACE_LIST, none, 16);
  if (probe.interface_list.answered()) probe.interface_entry = InterfaceEntry::Decode(probe.interface_list.bytes);
  if (probe.interface_entry && probe.interface_entry->name_string != 0) {
    std::array<uint8_t, 128> index{probe.interface_entry->name_string};
    probe.interface_name = Ask(channel, IOCTL_DOCK_GET_STRING_DESCRIPTOR, index, index.size());
  }
  probe.status = Ask(channel, IOCTL_DOCK_GET_WATCH_STATUS, std::span(none).first(4), 4);
  if (probe.status.answered() && probe.status.bytes.size() == WatchStatus::kSize)
    probe.watch_status = WatchStatus::Decode(probe.status.bytes);
  probe.cid = Ask(channel, IOCTL_DOCK_GET_CID, none, 16);
  probe.cid_register = Register(probe.cid);
  probe.csd = Ask(channel, IOCTL_DOCK_GET_CSD, none, 16);
  probe.csd_register = Register(probe.csd);
  return probe;
}

}  // namespace dock
