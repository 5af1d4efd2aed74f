#include "cli/watch_session.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>

#include "cli/text.hpp"
#include "dock/bus/dock_service.hpp"
#include "dock/bus/no_dock_hint.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/folders.hpp"
#include "platform/terminal.hpp"
#include "platform/window_messages.hpp"
#include "zolcard/zolcard_host.h"

namespace cli {
namespace {

// Boxes come as the library's texts with "\r\n" line breaks.
std::string BoxText(const char* text) {
  std::string s;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != '\r') s += *p;
  return s;
}

struct BoxContext {
  std::ostream* err = nullptr;
  GlobalOptions::Answer answer = GlobalOptions::Answer::Ask;
  bool ask_on_terminal = false;
  LibraryMessages messages;
  std::mutex lock;
};

// The identity check's question about a card that holds songs: Yes keeps them, the third answer
// initialises the card. --yes keeps them; only an answer typed on the terminal erases them.
int32_t KeepSongsAnswer(BoxContext& c) {
  std::ostream& err = *c.err;
  switch (c.answer) {
    case GlobalOptions::Answer::Yes:
      err << "  answered Yes (--yes): the songs are kept\n";
      ++c.messages.kept;
      return ZOL_ANSWER_YES;
    case GlobalOptions::Answer::No:
      err << "  answered No (--no)\n";
      ++c.messages.refused;
      return ZOL_ANSWER_NO;
    case GlobalOptions::Answer::Ask:
      break;
  }
  if (c.ask_on_terminal) {
    err << "  y keeps the songs, i initializes the MMC and erases them, n leaves it as it is [y/i/N] " << std::flush;
    std::string line;
    if (std::getline(std::cin, line)) {
      if (line == "y" || line == "Y" || line == "yes" || line == "Yes") {
        ++c.messages.kept;
        return ZOL_ANSWER_YES;
      }
      if (line == "i" || line == "I") {
        ++c.messages.erased;
        return ZOL_ANSWER_OTHER;
      }
    }
    ++c.messages.refused;
    return ZOL_ANSWER_NO;
  }
  err << "  answered No: there is no terminal to ask on; --yes keeps the songs, --no answers No\n";
  ++c.messages.refused;
  return ZOL_ANSWER_NO;
}

int32_t ShowBox(void* context, const char* text, const char* caption, uint32_t icon, uint32_t buttons) {
  auto& c = *static_cast<BoxContext*>(context);
  std::lock_guard guard(c.lock);
  std::ostream& err = *c.err;
  err << caption << ": " << BoxText(text) << "\n";
  if (icon == 3) ++c.messages.errors;
  switch (ZolGetMessageNumber()) {
    case 134:  // the animation area
    case 135:  // the song index
      ++c.messages.directory_failed;
      break;
    case ZOL_MSG_RECORD_FILE_NOT_SAVED: c.messages.record_file_unsaved = true; break;
    case 110: c.messages.data_differ = true; break;
    default: break;
  }
  if (icon == 2) {
    ++c.messages.warnings;
    c.messages.last_warning = BoxText(text);
  }
  if (buttons == ZOL_BUTTONS_YES_OTHER_NO) return KeepSongsAnswer(c);
  if (buttons != 2) return buttons == 1 ? ZOL_ANSWER_CANCEL : ZOL_ANSWER_OK;
  if (c.answer == GlobalOptions::Answer::Yes) ++c.messages.initialised;
  switch (c.answer) {
    case GlobalOptions::Answer::Yes:
      err << "  answered Yes (--yes)\n";
      return ZOL_ANSWER_YES;
    case GlobalOptions::Answer::No:
      err << "  answered No (--no)\n";
      ++c.messages.refused;
      return ZOL_ANSWER_NO;
    case GlobalOptions::Answer::Ask:
      break;
  }
  if (c.ask_on_terminal) {
    err << "  Yes or No? [y/N] " << std::flush;
    std::string line;
    if (std::getline(std::cin, line) && (line == "y" || line == "Y" || line == "yes" || line == "Yes")) {
      ++c.messages.initialised;
      return ZOL_ANSWER_YES;
    }
    ++c.messages.refused;
    return ZOL_ANSWER_NO;
  }
  err << "  answered No: there is no terminal to ask on; --yes answers Yes, --no answers No\n";
  ++c.messages.refused;
  return ZOL_ANSWER_NO;
}

std::string TagText(const ZolSongRecord& song, size_t at) {
  std::string s;
  for (size_t k = 0; k < 30 && song.tag_block[at + k] != 0; ++k) s += static_cast<char>(song.tag_block[at + k]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// The dock the command line names, as the process's dock service serves it, and the window the
// status monitor posts to.
struct WatchSession::Dock {
  std::shared_ptr<dock::bus::DockService> service;
  std::string description;  // of the bus
  std::unique_ptr<platform::MessageWindow> main_window;
  BoxContext boxes;
};

WatchSession::WatchSession(CommandContext& ctx) : ctx_(ctx), dock_(std::make_unique<Dock>()) {
  dock_->boxes.err = &ctx.err;
  dock_->boxes.answer = ctx.global.answer;
  dock_->boxes.ask_on_terminal = platform::StandardInputIsTerminal() && platform::StandardErrorIsTerminal();
  ZolSetMessageBoxHandler(&ShowBox, &dock_->boxes);
  ZolSelectDialogViews(ZOL_VIEWS_TERMINAL);
  songs_ = AllocSongBuffer();
}

WatchSession::~WatchSession() {
  if (songs_ != nullptr) FreeSongBuffer(songs_);
  if (opened_) {
    DisconnectInterface(&record_);
    if (notified_) NotifyEvent(&record_, 0);
    CloseInterface(&record_);
  }
  ZolSelectDialogViews(ZOL_VIEWS_NONE);
  ZolSetMessageBoxHandler(nullptr, nullptr);
}

const LibraryMessages& WatchSession::messages() const { return dock_->boxes.messages; }

bool WatchSession::OpenDock() {
  if (songs_ == nullptr) {
    ctx_.Fail("not enough memory for the song list");
    return false;
  }
  dock_->service = dock::bus::CurrentDockService();
  if (!dock_->service) {
    ctx_.Fail("no dock service");
    return false;
  }
  const dock::bus::DockBus& bus = dock_->service->Bus();
  if (!bus.error.empty()) {
    ctx_.Fail(bus.error);
    return false;
  }
  dock_->description = bus.description;

  uint32_t needed = 0, number = 0;
  EnumInterfaces(nullptr, 0, &needed, &number);
  if (needed < sizeof(ZolInterfaceRecord)) {
    const auto hint = dock::bus::HintForNoDock(dock_->service->Bus(), "--dock emulator:IMAGE");
    ctx_.Fail(hint.problem);
    ctx_.err << hint.advice << hint.probe;
    return false;
  }
  std::vector<ZolInterfaceRecord> table(needed / sizeof(ZolInterfaceRecord));
  if (EnumInterfaces(table.data(), needed, &needed, &number) == 0 || number == 0) {
    ctx_.Fail("the dock went away while it was being listed");
    return false;
  }
  record_ = table[0];
  if (OpenInterface(&record_) == 0) {
    const std::string refusal = dock_->service->Refusal();
    if (!refusal.empty()) {
      ctx_.Fail(refusal);
      return false;
    }
    const auto hint = dock::bus::HintForNoDock(dock_->service->Bus(), "--dock emulator:IMAGE");
    ctx_.Fail("cannot open the dock (" + dock_->description + ")");
    // A dock the system does not let the user open: the hint names the rule.
    if (hint.problem.find("no access rights") != std::string::npos) ctx_.err << "  " << hint.problem << "\n" << hint.advice;
    return false;
  }
  opened_ = true;
  uint32_t status = 0;
  if (ExGetWatchStatus(&record_, &status) == 0) {
    ctx_.Fail("the dock does not answer the watch status request");
    return false;
  }
  if ((status & 1u) == 0) {
    ctx_.Fail("no watch in the dock");
    return false;
  }
  // The status monitor tells the connection dialog when the card is connected; NotifyEvent
  // returns once it listens.
  dock_->main_window = std::make_unique<platform::MessageWindow>([](const platform::Message&) {});
  NotifyEvent(&record_, dock_->main_window->handle());
  notified_ = true;
  platform::CurrentMessageLoop().DeliverPending();
  if (ConnectInterface(&record_) == 0) {
    ctx_.Fail("the watch's card could not be connected");
    return false;
  }
  return true;
}

bool WatchSession::Open() {
  if (!OpenDock()) return false;
  const LibraryMessages before = messages();
  if (ReadSongList(&record_, songs_) == 0) {
    if (messages().refused > before.refused && messages().data_differ)
      ctx_.Fail("the card was left as it is. Its own directory may still hold its songs: --yes or \"zolaria adopt\" "
                "makes the record file again from the card and keeps them (initialising it would empty it)");
    else if (messages().refused > before.refused)
      ctx_.Fail("the card was left as it is; its songs cannot be listed until they are kept (--yes or \"zolaria "
                "adopt\") or the card is initialised");
    else
      ctx_.Fail("the song list could not be read from the watch");
    return false;
  }
  // What the answer to the library's question did, so that nobody wonders where songs went.
  if (messages().kept > before.kept)
    ctx_.err << "zolaria: kept the card's " << SongCount() << " songs: the record file " << PathForTerminal(RecordFilePath())
             << " was rebuilt from the card\n";
  else if (messages().erased > before.erased)
    ctx_.err << "zolaria: the card was initialised, as answered; the songs it held are erased\n";
  else if (messages().initialised > before.initialised)
    ctx_.err << "zolaria: the card held no songs and was initialised\n";
  return true;
}

std::vector<WatchSession::PendingSong> WatchSession::PendingSongs() {
  std::vector<PendingSong> pending;
  const auto songs = Songs();
  for (uint32_t k = 0; k < songs.size(); ++k) {
    if (ZOL_SONG_BUFFER_HEAD(songs_)->on_card[k] != 0) continue;
    const std::string path(songs[k]->source_path, strnlen(songs[k]->source_path, sizeof songs[k]->source_path));
    pending.push_back({k, std::filesystem::path(path).filename().string()});
  }
  return pending;
}

void WatchSession::ReportFailedUpdate(const std::vector<PendingSong>& pending) {
  // While the list is still loaded, the songs written before the failure went into the watch's
  // directory (unless that write failed too); a list that had to be reset lost its connection.
  const bool listed = !Songs().empty();
  const bool directory_written = listed && messages().directory_failed == 0;
  std::string reached, missing;
  for (const PendingSong& p : pending) {
    const bool on_watch = directory_written && ZOL_SONG_BUFFER_HEAD(songs_)->on_card[p.index] != 0;
    std::string& list = on_watch ? reached : missing;
    list += (list.empty() ? "" : ", ") + PathForTerminal(p.name);
  }
  if (!reached.empty()) ctx_.err << "zolaria: on the watch, written before the failure: " << reached << "\n";
  if (!missing.empty()) ctx_.err << "zolaria: not on the watch (add them again): " << missing << "\n";
}

std::vector<const ZolSongRecord*> WatchSession::Songs() {
  std::vector<const ZolSongRecord*> list(64);
  uint32_t count = 0;
  if (GetSongList(songs_, list.data(), static_cast<uint32_t>(list.size()), &count) == 0) return {};
  list.resize(count);
  return list;
}

uint32_t WatchSession::SongCount() { return static_cast<uint32_t>(Songs().size()); }

bool WatchSession::Capacity(uint32_t& total_kb, uint32_t& free_kb) { return GetCapacity(songs_, &total_kb, &free_kb) != 0; }

std::string WatchSession::RecordFilePath() {
  std::string path(ZolGetRecordFilePath(nullptr, 0), '\0');
  ZolGetRecordFilePath(path.data(), static_cast<uint32_t>(path.size()));
  path.pop_back();
  return path;
}

struct CardWriteScope::Key {
  explicit Key(std::ostream& err)
      : scope([&err] { err << "\nzolaria: the watch's card is being written; it stops as soon as that is safe\n" << std::flush; }) {}
  platform::InterruptKeyScope scope;
};

CardWriteScope::CardWriteScope(CommandContext& ctx) : key_(std::make_unique<Key>(ctx.err)) {}
CardWriteScope::~CardWriteScope() = default;

std::string SongTitle(const ZolSongRecord& song) { return TagText(song, 3); }
std::string SongArtist(const ZolSongRecord& song) { return TagText(song, 33); }
std::string SongAlbum(const ZolSongRecord& song) { return TagText(song, 63); }

std::string PlayTimeText(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u", ms / 1000 / 60, ms / 1000 % 60);
  return text;
}

bool ParseSongNumber(CommandContext& ctx, const std::string& word, uint32_t count, uint32_t& index) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || word[0] == '-' || word[0] == '+' || n == 0 || n > count) {
    ctx.UsageError("no song " + word + " on the watch: songs are numbered 1 to " + std::to_string(count) +
                   " as \"zolaria list\" shows them");
    return false;
  }
  index = static_cast<uint32_t>(n - 1);
  return true;
}

bool ParseCharacter(CommandContext& ctx, const std::string& word, ZolCharacterSelection& selection) {
  std::memset(&selection, 0, sizeof selection);
  if (word == "none") return true;
  std::filesystem::path file;
  std::error_code ec;
  if (word.size() > 4 && word.substr(word.size() - 4) == ".chr") {
    file = std::filesystem::absolute(word, ec);
  } else {
    for (const auto& folder : platform::CharacterFolders()) {
      if (std::filesystem::is_regular_file(folder / (word + ".chr"), ec)) {
        file = folder / (word + ".chr");
        break;
      }
    }
    if (file.empty()) {
      ctx.Fail("no character pattern named " + word + " in " + platform::InstalledCharacterFolder().string() + " or " +
               platform::UserCharacterFolder().string());
      return false;
    }
  }
  if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) < 128) {
    ctx.Fail(PathForTerminal(file.string()) + ": not a character pattern file (128 bytes)");
    return false;
  }
  const std::string path = file.string();
  if (path.size() >= sizeof selection.path) {
    ctx.Fail(PathForTerminal(path) + ": the path is longer than " + std::to_string(sizeof selection.path - 1) +
             " bytes, more than a song record holds");
    return false;
  }
  selection.chosen = 1;
  std::memcpy(selection.path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace cli
