#pragma once
// The information view: which record it shows (a watch song's, the pending one, or none), its
// rows in the analyser's mode, and the text of the tree item analysed last.
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/songlist/manager_view.hpp"

namespace songmanager {

class InformationPanel {
 public:
  enum class Shown { kNone, kPending, kWatchSong };

  InformationPanel(SongAnalyser& analyser, SongManagerView& view)
      : analyser_(analyser), view_(view), rows_(EmptyRows(InfoMode::kTag)) {}
  InformationPanel(const InformationPanel&) = delete;
  InformationPanel& operator=(const InformationPanel&) = delete;

  // The current mode's titles with empty values.
  void Reset();
  // The pending record as the last analysis left it.
  void ShowPending();
  // A copy of a watch song's record with its tag block tidied; the library's stays as it is.
  void ShowWatchSong(const cardlib::SongRecord& record);
  // The shown record again after a change of mode or genre offset: the pending record while a
  // PC file is the selection, the watch song's while it is the one selected.
  void ShowAgain(bool one_watch_song_selected);
  void ToggleMode(bool one_watch_song_selected);
  void ToggleGenreOffset(bool one_watch_song_selected);
  // The character row after a choice, and the watch song's copy given the watch's choice.
  void ShowCharacter(const cardlib::CharacterSelection& character);
  void SetWatchSongCharacter(const cardlib::CharacterSelection& character) { watch_record_.character = character; }

  Shown shown() const { return shown_; }
  // The watch song's record as shown, with the character chosen for it since.
  const cardlib::SongRecord& watch_record() const { return watch_record_; }
  void set_shown(Shown shown) { shown_ = shown; }
  const std::vector<InfoRow>& rows() const { return rows_; }
  // The value of a row, for the clipboard (empty: leave the clipboard alone).
  std::string CopyValue(int row) const;

  const std::string& current_file() const { return current_file_; }
  void set_current_file(std::string text) { current_file_ = std::move(text); }
  void ForgetCurrentFile() { current_file_ = kNoFileText; }

 private:
  void Changed() { view_.Changed(kInfoChanged); }

  SongAnalyser& analyser_;
  SongManagerView& view_;
  std::vector<InfoRow> rows_;
  Shown shown_ = Shown::kNone;
  cardlib::SongRecord watch_record_{};
  std::string current_file_ = kNoFileText;
};

}  // namespace songmanager
