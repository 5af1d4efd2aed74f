#pragma once
// The watch's song list as the main window shows it: the song buffer the library keeps for the
// whole run, the pointers and rows of its songs in list order, the selection the user made of
// them, and the memory labels.
#include <cstdint>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/songlist/card_library.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/songlist/manager_view.hpp"

namespace songmanager {

struct SongRow {
  std::string number;  // "3", or "3*" while the song waits for the next update
  std::string name;    // the file name part of the source path; the title for a song without one
  std::string size;    // "123 KB"
  std::string date;    // "2026/12/20", local date of the file time; empty without a file time
};

class SongListModel {
 public:
  SongListModel(CardLibrary& library, SongManagerView& view) : library_(library), view_(view) {}
  SongListModel(const SongListModel&) = delete;
  SongListModel& operator=(const SongListModel&) = delete;

  // The song buffer, from start-up to shutdown.
  void AllocateBuffer() { songs_ = library_.AllocSongBuffer(); }
  void FreeBuffer();
  SongBuffer* buffer() const { return songs_; }

  // Every row again from the library's list; false (rows kept, count 0) when it gave none.
  bool Fill();
  // After an add: the new last row marked "*", the other rows' columns again.
  void AppendNewRow();
  void Empty();
  // The memory labels from the library's capacity when `connected`; its result (0: "KB ").
  int32_t ShowMemory(bool connected);
  void ResetMemory();

  const std::vector<SongRow>& rows() const { return rows_; }
  int count() const { return count_; }
  // The library's record of a listed song; null outside the list.
  const cardlib::SongRecord* record(int row) const;
  // Whether the song's bytes are on the card (false while it waits with "*").
  bool on_card(int row) const;
  uint32_t start(int row) const { return library_.SongStart(songs_, static_cast<uint32_t>(row)); }
  bool full() const { return count_ == static_cast<int>(kMaxSongs); }

  // The selection as the user made it: sorted, unique, inside the list.
  void SetSelectedRows(std::vector<int> rows);
  // One row made the selection by the manager.
  void Select(int row);
  const std::vector<int>& selected() const { return selected_; }
  int first_selected() const { return selected_.empty() ? -1 : selected_.front(); }

  // Exactly one watch song is the selection, at `selected_index`.
  bool watch_song() const { return watch_song_; }
  void set_watch_song(bool on) { watch_song_ = on; }
  int selected_index() const { return selected_index_; }
  void set_selected_index(int row) { selected_index_ = row; }
  // LISTUP and LISTDOWN are on (bit 3 of the connection flags).
  bool move_buttons_on() const { return move_buttons_on_; }
  void set_move_buttons_on(bool on) { move_buttons_on_ = on; }

  const std::string& free_text() const { return free_text_; }
  const std::string& total_text() const { return total_text_; }

 private:
  void FillRowColumns(size_t index);

  CardLibrary& library_;
  SongManagerView& view_;
  SongBuffer* songs_ = nullptr;
  const cardlib::SongRecord* pointers_[kMaxSongs] = {};
  int count_ = 0;
  std::vector<SongRow> rows_;
  std::vector<int> selected_;
  bool watch_song_ = false;
  int selected_index_ = -1;
  bool move_buttons_on_ = false;
  std::string free_text_ = kNoMemoryText;
  std::string total_text_ = kNoMemoryText;
};

// The title of a record's tag block, as UTF-8, without trailing spaces.
std::string SongTitleText(const cardlib::SongRecord& r);
// "%Y/%m/%d" of a file time in local time.
std::string FormatSongDate(uint32_t file_time);
// The file name part of a record's path field (after the last slash or backslash).
std::string FileNamePart(const char* path, size_t size);

}  // namespace songmanager
