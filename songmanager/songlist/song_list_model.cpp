#include "songmanager/songlist/song_list_model.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/latin1_text.hpp"

#include "songmanager/songlist/manager_texts.hpp"

namespace songmanager {

std::string FileNamePart(const char* path, size_t size) {
  const char* end = std::find(path, path + size, '\0');
  const char* name = path;
  for (const char* p = path; p != end; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return std::string(name, end);
}

std::string SongTitleText(const cardlib::SongRecord& r) {
  const auto* title = reinterpret_cast<const char*>(r.tag_block + cardlib::kTagTitle);
  std::string text = platform::Utf8FromLatin1(std::string(title, strnlen(title, cardlib::kTagTextSize)));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string FormatSongDate(uint32_t file_time) {
  const std::time_t t = static_cast<std::time_t>(file_time);
  // The window thread is the only caller: the shared result of localtime is not raced.
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return {};
  char text[32];
  return std::strftime(text, sizeof text, "%Y/%m/%d", local) > 0 ? text : "";
}

void SongListModel::FreeBuffer() {
  library_.FreeSongBuffer(songs_);
  songs_ = nullptr;
}

void SongListModel::Empty() {
  rows_.clear();
  selected_.clear();
  view_.Changed(kSongListChanged | kSelectionChanged);
}

void SongListModel::FillRowColumns(size_t index) {
  const cardlib::SongRecord& r = *pointers_[index];
  SongRow& row = rows_[index];
  row.name = FileNamePart(r.source_path, sizeof r.source_path);
  // A song rebuilt from the card has no file: its title names it, and it has no date.
  if (row.name.empty()) row.name = SongTitleText(r);
  const uint32_t bytes = r.file_size >= r.audio_offset ? r.file_size - r.audio_offset : 0;
  row.size = std::to_string(bytes / 1024) + " KB";
  row.date = r.file_time == 0 ? std::string() : FormatSongDate(r.file_time);
}

bool SongListModel::Fill() {
  uint32_t count = 0;
  if (library_.GetSongList(songs_, pointers_, kMaxSongs, &count) == 0 || count > kMaxSongs) {
    count_ = 0;
    return false;
  }
  Empty();
  count_ = static_cast<int>(count);
  rows_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    rows_[i].number = std::to_string(i + 1) + (on_card(static_cast<int>(i)) ? "" : "*");
    FillRowColumns(i);
  }
  view_.Changed(kSongListChanged);
  return true;
}

void SongListModel::AppendNewRow() {
  uint32_t count = 0;
  if (library_.GetSongList(songs_, pointers_, kMaxSongs, &count) == 0 || count > kMaxSongs) return;
  if (static_cast<int>(count) == count_) return;
  count_ = static_cast<int>(count);
  if (count == 0) return;
  rows_.resize(count);
  rows_[count - 1].number = std::to_string(count) + "*";
  for (uint32_t i = 0; i < count; ++i) FillRowColumns(i);
  view_.Changed(kSongListChanged);
}

int32_t SongListModel::ShowMemory(bool connected) {
  int32_t result = 0;
  uint32_t total = 0, free_kb = 0;
  if (connected) result = library_.GetCapacity(songs_, &total, &free_kb);
  if (result != 0) {
    free_text_ = std::to_string(free_kb) + " KB ";
    total_text_ = std::to_string(total) + " KB ";
  } else {
    free_text_ = total_text_ = kNoMemoryText;
  }
  view_.Changed(kMemoryChanged);
  return result;
}

void SongListModel::ResetMemory() {
  free_text_ = total_text_ = kNoMemoryText;
  view_.Changed(kMemoryChanged);
}

const cardlib::SongRecord* SongListModel::record(int row) const {
  return row >= 0 && row < count_ ? pointers_[row] : nullptr;
}

bool SongListModel::on_card(int row) const {
  return row >= 0 && library_.OnCardFlag(songs_, static_cast<uint32_t>(row)) == 1;
}

void SongListModel::SetSelectedRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::erase_if(rows, [&](int r) { return r < 0 || r >= static_cast<int>(rows_.size()); });
  selected_ = std::move(rows);
}

void SongListModel::Select(int row) {
  selected_ = {row};
  view_.Changed(kSelectionChanged);
}

}  // namespace songmanager
