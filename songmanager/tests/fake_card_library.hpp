#pragma once
// A card library in memory for the song manager's flow tests: docks, a watch, a song table with
// on-card flags, results that a test can turn to failure, and a log of every call with the link
// flag as it stood.
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "songmanager/songlist/card_library.hpp"

namespace songmanager::testing {

class FakeCardLibrary final : public CardLibrary {
 public:
  struct Call {
    std::string name;
    uint32_t dock = 0;       // which dock's record, for the dock calls
    uint32_t link = 0;       // the link flag of that dock at the call
    std::vector<uint32_t> args;
  };

  // The world.
  uint32_t docks = 1;
  bool watch = true;
  uint32_t dock_present = 1;
  uint32_t total_kb = 4096;
  bool loaded = false;
  bool current = true;
  std::vector<cardlib::SongRecord> songs;
  std::vector<uint32_t> on_card;
  // Results a test may force; -1 lets the fake decide.
  int32_t connect_result = -1, read_result = -1, add_result = -1, delete_result = -1, update_result = -1,
          format_result = -1, capacity_result = -1;
  // Runs inside a call, as the library's modal loops let messages through meanwhile.
  std::function<void(const std::string& name)> during;
  std::vector<Call> calls;
  std::vector<cardlib::CharacterSelection> animations;  // every SetAnimationData's selection
  // The card's bytes for the raw reads, each song's block start, the record file's generation
  // ID, and what AdoptCard does: its result, and the songs it loads when it adopts.
  std::vector<uint8_t> card;
  std::vector<uint32_t> starts;
  cardlib::GenerationId generation{};
  std::array<uint8_t, 16> cid{};  // the card the record file names
  int32_t adopt_result = 0;
  std::vector<cardlib::SongRecord> adopted;
  int32_t read_block_result = -1;

  // Songs on the card from the start.
  void PutSongs(const std::vector<cardlib::SongRecord>& records) {
    songs = records;
    on_card.assign(records.size(), 1);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.name);
    return names;
  }
  const Call* Last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
  size_t Count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
  }
  uint32_t link(uint32_t dock) const { return dock < links_.size() ? links_[dock] : 0; }

  // The download dialog's work: its lines, and the answer its Cancel gives (true: cancelled
  // after the work's first report).
  std::vector<std::string> work_lines;
  bool cancel_work = false;
  int32_t RunWorkDialog(platform::WindowHandle, const std::string& text, const DialogWork& work) override {
    Log("RunWorkDialog", nullptr);
    work_lines.push_back(text);
    bool cancelled = false;
    const bool done = work([&](uint64_t, uint64_t) {
      cancelled = cancelled || cancel_work;
      return !cancelled;
    });
    return cancelled ? 2 : done ? 1 : 0;
  }

  uint32_t InterfaceRecordSize() const override { return sizeof(Record); }

  int32_t EnumInterfaces(InterfaceRecord* buffer, uint32_t size, uint32_t* needed, uint32_t* number) override {
    Log("EnumInterfaces", nullptr, {size});
    *needed = docks * sizeof(Record);
    *number = 0;
    if (buffer == nullptr || size == 0) return 0;
    if (size < *needed) return 1;
    links_.assign(docks, 0);
    auto* records = reinterpret_cast<Record*>(buffer);
    for (uint32_t i = 0; i < docks; ++i) records[i] = Record{kMagic, i};
    *number = docks;
    return 1;
  }
  int32_t OpenInterface(InterfaceRecord* r) override { return Log("OpenInterface", r), 1; }
  int32_t CloseInterface(InterfaceRecord* r) override { return Log("CloseInterface", r), 1; }
  int32_t NotifyEvent(InterfaceRecord* r, platform::WindowHandle window) override {
    Log("NotifyEvent", r, {window});
    return 1;
  }
  int32_t ConnectInterface(InterfaceRecord* r) override {
    Log("ConnectInterface", r);
    return Result(connect_result, watch && dock_present != 0);
  }
  int32_t DisconnectInterface(InterfaceRecord* r) override { return Log("DisconnectInterface", r), 1; }
  int32_t ExGetWatchStatus(InterfaceRecord* r, uint32_t* status) override {
    Log("ExGetWatchStatus", r);
    *status = watch ? 1u | uint32_t{3} << 8 : 0;  // present and ready
    return dock_present != 0;
  }

  SongBuffer* AllocSongBuffer() override {
    Log("AllocSongBuffer", nullptr);
    return reinterpret_cast<SongBuffer*>(&buffer_);
  }
  int32_t FreeSongBuffer(SongBuffer* s) override {
    Log("FreeSongBuffer", nullptr, {s != nullptr});
    return 1;
  }
  int32_t ReadSongList(InterfaceRecord* r, SongBuffer* s) override {
    Log("ReadSongList", r);
    CheckBuffer(s);
    loaded = Result(read_result, watch) != 0;
    return loaded;
  }
  int32_t GetSongList(SongBuffer* s, const cardlib::SongRecord** list, uint32_t capacity, uint32_t* count) override {
    Log("GetSongList", nullptr, {capacity});
    CheckBuffer(s);
    if (!loaded || capacity < songs.size()) return 0;
    for (size_t i = 0; i < songs.size(); ++i) list[i] = &songs[i];
    *count = static_cast<uint32_t>(songs.size());
    return 1;
  }
  int32_t GetCapacity(SongBuffer* s, uint32_t* total, uint32_t* free_kb) override {
    Log("GetCapacity", nullptr);
    CheckBuffer(s);
    *total = total_kb;
    uint32_t used = 0;
    for (const auto& r : songs) used += (r.file_size + 1023) / 1024;
    *free_kb = total_kb > used ? total_kb - used : 0;
    return Result(capacity_result, true);
  }
  int32_t AddSongData(InterfaceRecord* r, SongBuffer* s, const cardlib::SongRecord* song) override {
    Log("AddSongData", r);
    CheckBuffer(s);
    if (Result(add_result, loaded && watch && songs.size() < kMaxSongs) == 0) return 0;
    songs.push_back(*song);
    on_card.push_back(0);
    current = false;
    return 1;
  }
  int32_t DeleteSongDataEx(InterfaceRecord* r, SongBuffer* s, uint32_t count, const uint32_t* indexes) override {
    Log("DeleteSongDataEx", r, std::vector<uint32_t>(indexes, indexes + count));
    CheckBuffer(s);
    if (Result(delete_result, loaded && watch) == 0) return 0;
    for (uint32_t k = count; k-- > 0;) {
      songs.erase(songs.begin() + indexes[k]);
      on_card.erase(on_card.begin() + indexes[k]);
    }
    return 1;
  }
  int32_t MoveSongList(SongBuffer* s, uint32_t target, uint32_t source) override {
    Log("MoveSongList", nullptr, {target, source});
    CheckBuffer(s);
    if (target == source || target >= songs.size() || source >= songs.size()) return 0;
    const auto song = songs[source];
    const auto flag = on_card[source];
    songs.erase(songs.begin() + source);
    on_card.erase(on_card.begin() + source);
    songs.insert(songs.begin() + target, song);
    on_card.insert(on_card.begin() + target, flag);
    current = false;
    return 1;
  }
  int32_t SetAnimationData(SongBuffer* s, uint32_t index, const cardlib::CharacterSelection* c) override {
    Log("SetAnimationData", nullptr, {index});
    CheckBuffer(s);
    animations.push_back(*c);
    if (index >= songs.size()) return 0;
    songs[index].character = *c;
    current = false;
    return 1;
  }
  int32_t UpdateSongList(InterfaceRecord* r, SongBuffer* s, uint32_t download) override {
    Log("UpdateSongList", r, {download});
    CheckBuffer(s);
    if (Result(update_result, watch) == 0) return 0;
    if (download != 0) std::fill(on_card.begin(), on_card.end(), 1);
    current = true;
    return 1;
  }
  int32_t IsCurrentSongList(SongBuffer* s) override {
    Log("IsCurrentSongList", nullptr);
    CheckBuffer(s);
    return current;
  }
  int32_t FormatWatch(InterfaceRecord* r, SongBuffer* s) override {
    Log("FormatWatch", r);
    CheckBuffer(s);
    if (Result(format_result, watch) != 1) return 0;
    songs.clear();
    on_card.clear();
    loaded = false;
    return 1;
  }

  int32_t ExSetReadCondition(InterfaceRecord* r, uint32_t address, uint32_t length) override {
    Log("ExSetReadCondition", r, {address, length});
    read_at_ = address;
    read_length_ = length;
    return watch && uint64_t{address} + length <= card.size();
  }
  int32_t ExReadSingleBlock(InterfaceRecord* r, uint8_t* buffer, uint32_t length, uint32_t* read) override {
    Log("ExReadSingleBlock", r, {length});
    *read = 0;
    if (Result(read_block_result, watch && length == read_length_ && read_at_ + length <= card.size()) == 0) return 0;
    std::memcpy(buffer, card.data() + read_at_, length);
    *read = length;
    return 1;
  }
  int32_t AdoptCard(InterfaceRecord* r, SongBuffer* s) override {
    Log("AdoptCard", r);
    CheckBuffer(s);
    if (adopt_result == 1) {
      PutSongs(adopted);
      loaded = true;
    }
    return adopt_result;
  }
  uint32_t SongStart(SongBuffer* s, uint32_t index) override {
    CheckBuffer(s);
    return starts.at(index);
  }
  cardlib::GenerationId RecordGenerationId(SongBuffer* s) override {
    CheckBuffer(s);
    return generation;
  }
  std::array<uint8_t, 16> RecordCardId(SongBuffer* s) override {
    CheckBuffer(s);
    return cid;
  }

  void SetLinkFlag(InterfaceRecord* r, uint32_t value) override { links_.at(Dock(r)) = value; }
  uint32_t DockPresent(InterfaceRecord* r) override {
    Dock(r);
    return dock_present;
  }
  uint32_t OnCardFlag(SongBuffer* s, uint32_t index) override {
    CheckBuffer(s);
    return on_card.at(index);
  }

 private:
  static constexpr uint32_t kMagic = 0x5A4F4C21;
  struct Record {
    uint32_t magic;
    uint32_t dock;
  };
  static int32_t Result(int32_t forced, bool natural) { return forced >= 0 ? forced : natural ? 1 : 0; }
  // Dock records must be the library's own, as the table filled them.
  uint32_t Dock(InterfaceRecord* r) const {
    const auto* record = reinterpret_cast<const Record*>(r);
    if (record == nullptr || record->magic != kMagic || record->dock >= links_.size())
      throw std::logic_error("not an interface record of the last search");
    return record->dock;
  }
  void CheckBuffer(SongBuffer* s) const {
    if (s != reinterpret_cast<const SongBuffer*>(&buffer_)) throw std::logic_error("not the song buffer");
  }
  void Log(const char* name, InterfaceRecord* r, std::vector<uint32_t> args = {}) {
    Call call{name, 0, 0, std::move(args)};
    if (r != nullptr) {
      call.dock = Dock(r);
      call.link = links_[call.dock];
    }
    calls.push_back(std::move(call));
    if (during) during(name);
  }

  int buffer_ = 0;
  uint64_t read_at_ = 0;
  uint32_t read_length_ = 0;
  std::vector<uint32_t> links_;
};

}  // namespace songmanager::testing
