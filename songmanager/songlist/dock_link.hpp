#pragma once
// The main window's hold on one dock: the interface table the library fills, the record chosen
// from it, whether a dock is open and its card connected, and the device state's link flag,
// which keeps the status monitor off the main window while one of our calls runs.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_messages.hpp"
#include "songmanager/songlist/card_library.hpp"

namespace songmanager {

class DockLink {
 public:
  // The link flag at 1 for the scope's life, back to 0 at its end whatever the calls returned.
  // Scopes nest; the flag drops with the outermost. The flag is set on the record current at
  // each moment, so a search inside the scope (a lost dock) leaves no write to a freed table.
  class [[nodiscard]] Scope {
   public:
    explicit Scope(DockLink& link) : link_(&link) { link_->Enter(); }
    ~Scope() {
      if (link_ != nullptr) link_->Leave();
    }
    Scope(Scope&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;

   private:
    DockLink* link_;
  };

  // The "Please select one Watch" choice: the lines, the chosen line back (0 without a choice).
  using DockChooser = std::function<int(const std::vector<std::string>&)>;
  enum class Search { kBusy, kNoDock, kOpened };

  explicit DockLink(CardLibrary& library) : library_(library) {}
  DockLink(const DockLink&) = delete;
  DockLink& operator=(const DockLink&) = delete;

  Scope Hold() { return Scope(*this); }

  // Frees the old table, asks the library for docks, opens the chosen one and tells the library
  // to post its status messages to `window`. A search started while one runs (an arrival inside
  // the choice's modal loop) does nothing.
  Search Find(platform::WindowHandle window, const DockChooser& choose);
  // The dock's end at shutdown: disconnected, closed, the table freed.
  void Close();

  InterfaceRecord* record() const { return record_; }
  bool has_record() const { return record_ != nullptr; }
  // Bit 0 of the connection flags: a dock is open (or being searched for at the first show).
  bool opened() const { return opened_; }
  void set_opened(bool opened) { opened_ = opened; }
  // Bit 2: the card is connected and its song list read.
  bool connected() const { return connected_; }
  void set_connected(bool connected) { connected_ = connected; }
  // Bit 1: set with bit 0 by a search that opened a dock, not otherwise used.
  bool found() const { return found_; }
  // The dock is gone: every flag cleared.
  void Lost() { opened_ = found_ = connected_ = false; }
  bool link_flag() const { return depth_ != 0; }
  // Another dock arrived while this one was open: searched for at this one's loss.
  bool arrival_waiting() const { return arrival_waiting_; }
  void set_arrival_waiting(bool waiting) { arrival_waiting_ = waiting; }

  // After a failed call: whether the dock is still there, and whether a watch sits in it.
  bool DockPresent() const { return library_.DockPresent(record_) != 0; }
  uint32_t DockPresentValue() const { return library_.DockPresent(record_); }
  bool WatchPresent() const;

 private:
  void Enter();
  void Leave();
  void SetFlag(uint32_t value);
  void FreeTable();

  CardLibrary& library_;
  std::vector<uint8_t> table_;
  InterfaceRecord* record_ = nullptr;
  bool opened_ = false;
  bool found_ = false;
  bool connected_ = false;
  bool searching_ = false;
  bool arrival_waiting_ = false;
  int depth_ = 0;
};

}  // namespace songmanager
