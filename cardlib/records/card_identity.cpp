#include "cardlib/records/card_identity.hpp"

#include "cardlib/records/kept_record_files.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"
#include "platform/last_error.hpp"

namespace cardlib {
namespace {

IdentityCheck Failed(uint32_t message, bool ask) {
  IdentityCheck check;
  check.message = message;
  check.ask = ask;
  return check;
}

IdentityCheck Passed() {
  IdentityCheck check;
  check.passed = true;
  check.ask = false;
  return check;
}

std::string AboutFile(const std::filesystem::path& path, const std::string& what) {
  return "The PC data file \"" + path.string() + "\" " + what + ".";
}

// The file's bytes, or why there are none; a missing file is no problem worth a box.
bool ReadRecordFileBytes(CardSession& session, std::vector<uint8_t>& bytes, std::string& problem) {
  FileRead read = session.files.Read(session.record_file, kRecordFileMaxSize, "PC data file");
  if (read.status != FileReadStatus::Ok) {
    if (read.status != FileReadStatus::Missing) problem = read.error + ".";
    return false;
  }
  bytes = std::move(read.bytes);
  return true;
}

}  // namespace

IdentityCheck CheckCardIdentity(CardSession& session, SongBuffer& b) {
  ResetSongBuffer(b);

  const uint32_t capacity = session.card.ReadCardCapacity();
  if (!CardCapacityUsable(capacity)) return Failed(kMsgReadFailed, false);
  b.measured_capacity = capacity;
  b.capacity_in_use = capacity;

  CardId cid{};
  if (!session.card.ReadCID(cid)) return Failed(kMsgReadFailed, false);
  HeaderBlockBytes block{};
  if (!session.card.ReadCardRange(kHeaderBlockAddress, block)) return Failed(kMsgReadFailed, false);
  const HeaderBlock card_header = DecodeHeaderBlock(block);
  if (!card_header.formatted) {
    b.header.cid = cid;
    platform::SetLastError(platform::ERROR_BAD_FORMAT);
    return Failed(kMsgCannotVerifyCard, true);
  }

  IdentityCheck check = Failed(kMsgCannotVerifyCard, true);
  check.card_songs = card_header.song_count;
  // No record file of this card: the card's own file, kept while another card was in use, takes
  // its place when it still describes the card.
  const auto from_kept_file = [&]() {
    std::string error;
    if (!TakeKeptRecordFile(session.files, session.record_file, cid, card_header.generation_id, error)) {
      if (!error.empty()) check.file_problem = error + ".";
      return false;
    }
    std::vector<uint8_t> kept;
    std::string ignored;
    if (!ReadRecordFileBytes(session, kept, ignored)) return false;
    const RecordFileHeaderRead read = ReadRecordFileHeader(kept);
    if (read.problem != RecordFileProblem::None || read.header.cid != cid) return false;
    // Cut short, it would list only its first songs and the next write would drop the others:
    // the card asks as its own file would.
    if (ParseRecordFile(kept).problem == RecordFileProblem::SongsCutShort) {
      check.message = kMsgDataDiffer;
      return false;
    }
    b.header = read.header;
    b.header.song_count = 0;
    return true;
  };
  std::vector<uint8_t> bytes;
  if (!ReadRecordFileBytes(session, bytes, check.file_problem)) {
    if (check.file_problem.empty() && from_kept_file()) return Passed();
    b.header.cid = cid;
    return check;
  }
  const RecordFileHeaderRead read = ReadRecordFileHeader(bytes);
  if (read.problem != RecordFileProblem::None) {
    check.file_problem = AboutFile(session.record_file,
                                   DescribeRecordFileProblem(read.problem, read.header.song_count, 0));
    b.header.cid = cid;
    return check;
  }
  b.header = read.header;
  b.header.song_count = 0;  // the songs come with the load
  if (b.header.cid != cid) {
    if (from_kept_file()) return Passed();
    b.header.cid = cid;
    return check;
  }
  // A file that ends before the songs it counts no longer describes the card either: listing
  // only its first songs would drop the others from the card at the next directory write.
  if (card_header.generation_id != b.header.generation_id ||
      ParseRecordFile(bytes).problem == RecordFileProblem::SongsCutShort) {
    check = Failed(kMsgDataDiffer, true);
    check.card_songs = card_header.song_count;
    return check;
  }
  return Passed();
}

bool CheckCardIdentityWithDialogue(CardSession& session, SongBuffer& b, const KeepCardSongs& keep_songs) {
  const IdentityCheck check = CheckCardIdentity(session, b);
  if (check.passed) return true;
  if (!check.file_problem.empty()) ShowCardErrorText(check.file_problem);
  if (!check.ask) {
    ShowCardError(check.message);
    return false;
  }
  if (keep_songs && check.card_songs > 0) {
    switch (AskKeepSongs(check.message, check.card_songs)) {
      case KeepSongsAnswer::Leave: return false;
      case KeepSongsAnswer::Initialise: break;
      case KeepSongsAnswer::Keep: {
        std::string problem;
        if (keep_songs(session, b, problem)) return true;
        ShowCardErrorText(SongsNotKeptText(problem), kMsgSongsNotKept);
        return false;
      }
    }
  } else if (!AskCardQuestion(check.message)) {
    return false;
  }
  if (InitialiseCard(session, b)) return true;
  ShowCardError(kMsgFormatFailed);
  return false;
}

bool InitialiseCard(CardSession& session, SongBuffer& b) {
  const GenerationId generation_id = NewGenerationId(session.random);
  if (!session.card.WriteCardRange(kHeaderBlockAddress, EncodeInitialHeaderBlock(generation_id))) return false;
  b.header.generation_id = generation_id;
  b.header.song_count = 0;
  RememberCardDirectory(b);
  SaveRecordFileHeader(session, b);
  return true;
}

bool FormatWatch(CardSession& session, SongBuffer& b) {
  if (!AskCardQuestion(kMsgFormatQuestion)) return false;
  if (!session.card.IsConnected()) {
    const WaitCursor wait(session);
    if (!session.card.Connect()) return false;
  }
  // The new record file must name this card even when no identity check has read its CID yet,
  // or the next check would take the card for another one.
  CardId cid{};
  if (session.card.ReadCID(cid)) b.header.cid = cid;
  if (!InitialiseCard(session, b)) {
    ShowCardError(kMsgFormatFailed);
    return false;
  }
  ResetSongBuffer(b);
  return true;
}

bool LoadRecordFile(CardSession& session, SongBuffer& b) {
  std::string ignored;
  return LoadRecordFile(session, b, ignored);
}

bool LoadRecordFile(CardSession& session, SongBuffer& b, std::string& file_problem) {
  std::vector<uint8_t> bytes;
  if (!ReadRecordFileBytes(session, bytes, file_problem)) return false;
  const RecordFileContents contents = ParseRecordFile(bytes);
  const uint32_t counted = contents.header.song_count;
  if (contents.problem == RecordFileProblem::HeaderCutShort ||
      contents.problem == RecordFileProblem::CountAboveMaximum) {
    file_problem = AboutFile(session.record_file, DescribeRecordFileProblem(contents.problem, counted, 0));
    return false;
  }
  // The check (or the initialisation) left the card's CID and generation ID in the header image;
  // a file that no longer carries them, such as the old file after a save that failed, is not
  // taken for this card.
  if (contents.header.cid != b.header.cid || contents.header.generation_id != b.header.generation_id) {
    file_problem = AboutFile(session.record_file, "does not describe the MMC in the dock");
    if (!session.last_save_error.empty()) file_problem += " It was not saved: " + session.last_save_error + ".";
    return false;
  }
  if (contents.problem == RecordFileProblem::SongsCutShort)
    file_problem = AboutFile(session.record_file,
                             DescribeRecordFileProblem(contents.problem, counted, contents.songs.size()));

  b.header = contents.header;
  BlockList blocks = MakeBlockList(b.capacity_in_use);
  // Only songs with a block stay in the table, so that it never names a block the map lacks.
  uint32_t entered = 0;
  bool all_entered = true;
  for (; entered < contents.songs.size(); ++entered) {
    const uint32_t start = b.header.start[entered];
    const SongRecord& song = contents.songs[entered];
    if (start % kBlockAlignment != 0 || !TakeBlock(blocks, start, SongLength(song))) {
      file_problem = AboutFile(session.record_file, "gives song " + std::to_string(entered + 1) +
                                                        " a block that overlaps another song or lies outside "
                                                        "the MMC's song data area");
      all_entered = false;
      break;
    }
    b.songs[entered] = song;
    b.songs[entered].allocation_link = start;
    b.animation[entered] = contents.animation[entered];
    b.on_card[entered] = 1;
    b.pattern_loaded[entered] = 1;
  }
  b.header.song_count = entered;
  b.blocks = std::move(blocks);
  if (all_entered && contents.problem == RecordFileProblem::None) RememberCardDirectory(b);
  return all_entered;
}

bool ReadSongList(CardSession& session, SongBuffer& b, const KeepCardSongs& keep_songs) {
  // Like every call that needs the card, the load connects first when the card is not connected
  // (after the song manager's inactivity timer let it go); the dialog shows its own failure.
  if (!session.card.IsConnected()) {
    const WaitCursor wait(session);
    if (!session.card.Connect()) return false;
  }
  // Checked and loaded while no other program saves the file.
  std::string holder;
  const auto record_lock = session.files.LockForUpdate(session.record_file, kRecordFileLockWaitMs, holder);
  if (!record_lock) {
    ResetSongBuffer(b);
    ShowCardErrorText("The PC data file \"" + session.record_file.string() + "\" is in use by " + holder + ".",
                      kMsgRecordFileInUse);
    return false;
  }
  if (!CheckCardIdentityWithDialogue(session, b, keep_songs)) return false;
  ResetSongBuffer(b);
  std::string file_problem;
  const bool loaded = LoadRecordFile(session, b, file_problem);
  if (!file_problem.empty()) ShowCardErrorText(file_problem);
  return loaded;
}

void ReadOutdatedListAgain(CardSession& session, SongBuffer& b) {
  if (b.list_outdated == 0) return;
  b.list_outdated = 0;
  ReadSongList(session, b);
}

}  // namespace cardlib
