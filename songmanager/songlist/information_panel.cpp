#include "songmanager/songlist/information_panel.hpp"

#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {

void InformationPanel::Reset() {
  rows_ = EmptyRows(analyser_.mode());
  Changed();
}

void InformationPanel::ShowPending() {
  rows_ = analyser_.rows();
  Changed();
}

void InformationPanel::ShowWatchSong(const cardlib::SongRecord& record) {
  watch_record_ = record;
  ParseTagBlock(watch_record_, false);
  shown_ = Shown::kWatchSong;
  rows_ = ShowSongRecord(watch_record_, analyser_.view_context());
  Changed();
}

void InformationPanel::ShowAgain(bool one_watch_song_selected) {
  if (shown_ == Shown::kPending && analyser_.pc_file()) {
    analyser_.ShowSongRecord(analyser_.pending_record());
    rows_ = analyser_.rows();
  } else if (shown_ == Shown::kWatchSong && one_watch_song_selected) {
    rows_ = ShowSongRecord(watch_record_, analyser_.view_context());
  }
  Changed();
}

void InformationPanel::ToggleMode(bool one_watch_song_selected) {
  analyser_.set_mode(analyser_.mode() == InfoMode::kTag ? InfoMode::kDetail : InfoMode::kTag);
  Reset();
  ShowAgain(one_watch_song_selected);
}

void InformationPanel::ToggleGenreOffset(bool one_watch_song_selected) {
  analyser_.set_genre_offset(analyser_.genre_offset() == 0 ? 1 : 0);
  Reset();
  ShowAgain(one_watch_song_selected);
}

void InformationPanel::ShowCharacter(const cardlib::CharacterSelection& character) {
  if (analyser_.mode() == InfoMode::kTag && rows_.size() > kCharacterRow)
    rows_[kCharacterRow].value = CharacterName(character);
  Changed();
}

std::string InformationPanel::CopyValue(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  return rows_[static_cast<size_t>(row)].value;
}

}  // namespace songmanager
