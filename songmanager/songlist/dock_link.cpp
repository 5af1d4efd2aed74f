#include "songmanager/songlist/dock_link.hpp"

#include "dock/interface/records.hpp"
#include "songmanager/songlist/manager_texts.hpp"

namespace songmanager {

void DockLink::FreeTable() {
  table_.clear();
  table_.shrink_to_fit();
  record_ = nullptr;
}

DockLink::Search DockLink::Find(platform::WindowHandle window, const DockChooser& choose) {
  if (searching_) return Search::kBusy;
  searching_ = true;
  arrival_waiting_ = false;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{searching_};
  FreeTable();
  uint32_t size = 0, count = 0;
  library_.EnumInterfaces(nullptr, 0, &size, &count);
  int32_t filled = 0;
  if (size != 0) {
    table_.assign(size, 0);
    filled = library_.EnumInterfaces(reinterpret_cast<InterfaceRecord*>(table_.data()), size, &size, &count);
  }
  const uint32_t record_size = library_.InterfaceRecordSize();
  // A table the library found too small comes back with no records in it.
  if (filled == 0 || count == 0 || record_size == 0 || uint64_t{count} * record_size > table_.size()) {
    FreeTable();
    opened_ = false;
    return Search::kNoDock;
  }
  uint32_t chosen = 0;
  if (count > 1) {
    std::vector<std::string> lines;
    for (uint32_t i = 1; i <= count; ++i) lines.push_back(std::string(kProductName) + " " + std::to_string(i));
    const int line = choose(lines);
    if (line > 0 && static_cast<uint32_t>(line) < count) chosen = static_cast<uint32_t>(line);
  }
  record_ = reinterpret_cast<InterfaceRecord*>(table_.data() + size_t{chosen} * record_size);
  library_.OpenInterface(record_);
  opened_ = found_ = true;
  library_.NotifyEvent(record_, window);
  return Search::kOpened;
}

void DockLink::Close() {
  if (record_ != nullptr) {
    library_.DisconnectInterface(record_);
    library_.CloseInterface(record_);
  }
  FreeTable();
}

bool DockLink::WatchPresent() const {
  uint32_t status = 0;
  library_.ExGetWatchStatus(record_, &status);
  return (status & dock::WATCH_PRESENT) != 0;
}

void DockLink::SetFlag(uint32_t value) {
  if (record_ != nullptr) library_.SetLinkFlag(record_, value);
}

void DockLink::Enter() {
  if (depth_++ == 0) SetFlag(1);
}

void DockLink::Leave() {
  if (--depth_ == 0) SetFlag(0);
}

}  // namespace songmanager
