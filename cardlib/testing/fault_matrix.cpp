// The fault matrix of an update, a delete, a move and a character change: libzolcard loaded by name, a transport (zolpipe, or zoldock the
// driver model) on the emulated dock over a card image, and a fault at each point of the update
// (the watch taken out, the dock unplugged, the process killed, the dock or the disk misbehaving).
// Every step runs in a process of its own, so a killed update leaves exactly what a killed song
// manager would, and the check that follows starts from nothing but the card image and the
// record file.
//
//   fault_matrix [--quick] [--only SUBSTRING] [--keep] [--transport zolpipe|zoldock]
//
// Prints one row per case (case, outcome, figures) and exits non-zero when a case breaks a rule:
// a byte of the card changed outside the ranges the update wrote; a song that was on the card
// before is neither listed afterwards nor reported lost by message 100 or 110; the next identity
// check ends otherwise than predicted; a record file left half written or beside a stray file; an
// update that fails without a message; a song the record file describes whose bytes on the card
// are not those of its file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/song_record.hpp"
#include "cardlib/records/record_file.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulator_setting.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/scripted_messages.hpp"
#include "testing/temp_folder.hpp"
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_host.h"

namespace fs = std::filesystem;
using cardlib::testing::DockRig;
using cardlib::testing::SongFile;

namespace {

constexpr uint32_t kCardSize = 1u << 20;
constexpr uint32_t kSongBytes = 20000;  // ten 2048-byte chunks: a start, a middle and an end
// The identity check's findings, as the first sentence of its question: about a card whose
// directory holds songs the question goes on to offer keeping them.
const char* const kMsg100 = "Cannot verify the ID of the MMC.";
const char* const kMsg110 = "The PC data and MMC data are different.";

// The transport every step of the run reaches the dock through.
cardlib::testing::RigTransport g_transport = cardlib::testing::RigTransport::Zolpipe;

// ---------------------------------------------------------------------------------------------
// The cases.

enum class Act { WatchOut, Unplug, Kill };
const char* ActName(Act a) { return a == Act::WatchOut ? "watch out" : a == Act::Unplug ? "unplug" : "kill"; }

// What the step does to the card: an update that downloads two songs more, or a change of the
// two songs on it (the first deleted, the two swapped, a character for the second) written at once.
enum class Op { Update, Delete, Move, Character };
const char* OpName(Op o) {
  switch (o) {
    case Op::Update: return "update";
    case Op::Delete: return "delete";
    case Op::Move: return "move";
    case Op::Character: return "character";
  }
  return "?";
}

// Where in the write a fault strikes. Songs count from 1 among the pending ones.
enum class Where {
  SongStart, SongMiddle, SongEnd, BeforeFirstHeader, BeforeAnimation, BeforeIndex, BeforeHeader, AfterHeader, AfterSave
};

struct Point {
  Where where;
  int song = 0;
  std::string Name() const {
    switch (where) {
      case Where::SongStart: return "song " + std::to_string(song) + " start";
      case Where::SongMiddle: return "song " + std::to_string(song) + " middle";
      case Where::SongEnd: return "song " + std::to_string(song) + " end";
      case Where::BeforeFirstHeader: return "before the header that goes first";
      case Where::BeforeAnimation: return "before animation write";
      case Where::BeforeIndex: return "before song index write";
      case Where::BeforeHeader: return "before header write";
      case Where::AfterHeader: return "after header, before save";
      case Where::AfterSave: return "after record file save";
    }
    return "?";
  }
};

enum class DockFault { None, RefuseWriteCondition, StallBulkOut, ShortTransfer, CardErrorStatus };
enum class DiskFault { None, UnwritableFolder, FullDisk };

// What the next identity check must end with: the list loaded (with this many songs), or a
// question that names the loss.
struct Prediction {
  enum Kind { Listed, Msg110 } kind = Listed;
  size_t songs = 2;
};

struct Case {
  std::string name;
  Op op = Op::Update;
  bool quick = false;
  std::optional<Act> act;
  Point point{Where::SongStart};
  DockFault dock = DockFault::None;
  DiskFault disk = DiskFault::None;
  Prediction predict;
};

constexpr size_t kOld = 2, kPending = 2;

// The outcome the library's rules give: nothing of the directory reaches the card until the
// header block, and the record file follows the header; a kill stops the save, a lost dock
// after the header's last status does not (the save needs no dock).
Prediction Predict(Act act, Point p) {
  if (p.where == Where::AfterSave) return {Prediction::Listed, kOld + kPending};
  if (p.where == Where::AfterHeader)
    return act == Act::Kill ? Prediction{Prediction::Msg110, 0} : Prediction{Prediction::Listed, kOld + kPending};
  return {Prediction::Listed, kOld};
}

// A change of the songs on the card: its header goes first with a new generation ID, so from then
// until the record file follows, the next check says 110; before it nothing has changed.
Prediction PredictChange(Op op, Act act, Point p) {
  const size_t after = op == Op::Delete ? kOld - 1 : kOld;
  if (p.where == Where::BeforeFirstHeader) return {Prediction::Listed, kOld};
  if (p.where == Where::AfterSave) return {Prediction::Listed, after};
  if (p.where == Where::AfterHeader && act != Act::Kill) return {Prediction::Listed, after};
  return {Prediction::Msg110, 0};
}

std::vector<Case> AllCases() {
  std::vector<Point> points;
  for (int s = 1; s <= static_cast<int>(kPending); ++s)
    for (Where w : {Where::SongStart, Where::SongMiddle, Where::SongEnd}) points.push_back({w, s});
  for (Where w : {Where::BeforeAnimation, Where::BeforeIndex, Where::BeforeHeader, Where::AfterHeader, Where::AfterSave})
    points.push_back({w, 0});
  std::vector<Case> cases;
  for (Act act : {Act::WatchOut, Act::Unplug, Act::Kill}) {
    for (const Point& p : points) {
      Case c;
      c.name = std::string(ActName(act)) + ": " + p.Name();
      c.act = act;
      c.point = p;
      c.predict = Predict(act, p);
      // The quick half: every kill; the watch taken out at the first song's start and end and at
      // every point of the directory write; the dock unplugged in the first song's middle.
      c.quick = act == Act::Kill || (p.song != 2 && (act == Act::WatchOut) != (p.where == Where::SongMiddle));
      cases.push_back(c);
    }
  }
  for (Op op : {Op::Delete, Op::Move, Op::Character}) {
    for (Act act : {Act::WatchOut, Act::Unplug, Act::Kill}) {
      for (Where w : {Where::BeforeFirstHeader, Where::BeforeAnimation, Where::BeforeIndex, Where::BeforeHeader,
                      Where::AfterHeader, Where::AfterSave}) {
        Case c;
        c.op = op;
        c.act = act;
        c.point = {w, 0};
        c.name = std::string(OpName(op)) + ", " + ActName(act) + ": " + c.point.Name();
        c.predict = PredictChange(op, act, c.point);
        c.quick = act == Act::Kill;
        cases.push_back(c);
      }
    }
  }
  auto dock_case = [&](const char* name, DockFault f) {
    Case c;
    c.name = name;
    c.dock = f;
    c.quick = true;
    cases.push_back(c);
  };
  dock_case("refused write condition", DockFault::RefuseWriteCondition);
  dock_case("stalled bulk OUT endpoint", DockFault::StallBulkOut);
  dock_case("short transfer (fails after 1000 bytes)", DockFault::ShortTransfer);
  dock_case("card error in its status", DockFault::CardErrorStatus);
  auto disk_case = [&](const char* name, DiskFault f) {
    Case c;
    c.name = name;
    c.disk = f;
    c.quick = true;
    // The card's directory is new, the file could not follow: the next check says so.
    c.predict = {Prediction::Msg110, 0};
    cases.push_back(c);
  };
  disk_case("record file folder read-only", DiskFault::UnwritableFolder);
  disk_case("record file disk full", DiskFault::FullDisk);
  return cases;
}

// ---------------------------------------------------------------------------------------------
// One library in one process.

struct Exports {
  void* handle = nullptr;
  template <typename F>
  F Find(const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
      std::fprintf(stderr, "libzolcard does not export %s\n", name);
      std::_Exit(90);
    }
    return reinterpret_cast<F>(symbol);
  }
#define ZOL_EXPORT(name) decltype(&::name) name = Find<decltype(&::name)>(#name)
  explicit Exports(void* h) : handle(h) {}
  ZOL_EXPORT(EnumInterfaces);
  ZOL_EXPORT(OpenInterface);
  ZOL_EXPORT(CloseInterface);
  ZOL_EXPORT(NotifyEvent);
  ZOL_EXPORT(ConnectInterface);
  ZOL_EXPORT(DisconnectInterface);
  ZOL_EXPORT(AllocSongBuffer);
  ZOL_EXPORT(FreeSongBuffer);
  ZOL_EXPORT(ReadSongList);
  ZOL_EXPORT(GetSongList);
  ZOL_EXPORT(AddSongData);
  ZOL_EXPORT(UpdateSongList);
  ZOL_EXPORT(DeleteSongData);
  ZOL_EXPORT(MoveSongList);
  ZOL_EXPORT(SetAnimationData);
  ZOL_EXPORT(ZolSelectDialogViews);
  ZOL_EXPORT(ZolSetMessageBoxHandler);
#undef ZOL_EXPORT
};

// Every box the library shows goes to the step's report; questions are answered No, unless a
// Yes is queued.
struct Boxes {
  std::vector<std::string> shown;
  int yes = 0;
  static int32_t Handle(void* context, const char* text, const char*, uint32_t, uint32_t buttons) {
    auto* self = static_cast<Boxes*>(context);
    self->shown.push_back(text);
    if (buttons == 0) return ZOL_ANSWER_OK;
    if (self->yes > 0) {
      --self->yes;
      return ZOL_ANSWER_YES;
    }
    return ZOL_ANSWER_NO;
  }
};

// Where one case keeps what outlives its processes.
struct Scratch {
  fs::path root;
  fs::path image() const { return root / "card.img"; }
  fs::path home() const { return root / "home"; }
  fs::path data() const { return home() / "data"; }
  fs::path record_file() const { return data() / "kavrodat0.id"; }
  fs::path songs() const { return root / "songs"; }
  fs::path ranges() const { return root / "ranges.txt"; }
  fs::path report() const { return root / "report.txt"; }
};

std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A line appended to a file at once, so that it is there when the process is killed next.
void AppendLine(const fs::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// A song file of kSongBytes audio bytes and its record; the file stays for later processes.
ZolSongRecord MakeSong(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::vector<uint8_t> file(kSongBytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 31 + i / 509) ^ 0xA5);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  ZolSongRecord record{};
  std::strncpy(record.source_path, path.c_str(), sizeof record.source_path - 1);
  record.file_size = kSongBytes;
  return record;
}

// The library connected to the case's dock; the step's own rig opens the card image.
class Session {
 public:
  explicit Session(const Scratch& scratch) : scratch_(scratch) {
    ::setenv("ZOLARIA_HOME", scratch.home().c_str(), 1);
    cardlib::testing::RigOptions options;
    options.card_image = scratch.image().string();
    options.record_wire = false;
    options.transport = g_transport;
    rig_ = std::make_unique<DockRig>(options);
    if (!rig_->ok()) Fail("dock rig: " + rig_->error());
    handle_ = dlopen(ZOLCARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) Fail(std::string("dlopen: ") + dlerror());
    x_ = std::make_unique<Exports>(handle_);
    x_->ZolSetMessageBoxHandler(&Boxes::Handle, &boxes_);
    x_->ZolSelectDialogViews(ZOL_VIEWS_NONE);
    songs_ = x_->AllocSongBuffer();
    uint32_t needed = 0, number = 0;
    x_->EnumInterfaces(nullptr, 0, &needed, &number);
    if (x_->EnumInterfaces(&record_, sizeof record_, &needed, &number) != 1 || number != 1) Fail("no dock found");
    if (x_->OpenInterface(&record_) != 1) Fail("dock not opened");
    if (x_->NotifyEvent(&record_, main_.handle()) != 1) Fail("no status monitor");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 0 && std::chrono::steady_clock::now() < until) {
      script_.DeliverPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (x_->ConnectInterface(&record_) != 1) Fail("card not connected");
  }
  ~Session() {
    x_->FreeSongBuffer(songs_);
    x_->DisconnectInterface(&record_);
    x_->NotifyEvent(&record_, 0);
    x_->CloseInterface(&record_);
    x_->ZolSetMessageBoxHandler(nullptr, nullptr);
    x_.reset();
    dlclose(handle_);
    rig_.reset();
  }

  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(91);
  }

  int32_t Add(const std::string& name) {
    ZolSongRecord r = MakeSong(scratch_.songs() / name);
    return x_->AddSongData(&record_, songs_, &r);
  }
  std::vector<std::string> Listed() {
    const ZolSongRecord* list[64] = {};
    uint32_t count = 0;
    std::vector<std::string> names;
    if (x_->GetSongList(songs_, list, 64, &count) != 1) return names;
    for (uint32_t k = 0; k < count; ++k) names.push_back(fs::path(list[k]->source_path).filename().string());
    return names;
  }

  DockRig& rig() { return *rig_; }
  Exports& x() { return *x_; }
  Boxes& boxes() { return boxes_; }
  ZolSongBuffer* songs() { return songs_; }
  ZolInterfaceRecord& record() { return record_; }

 private:
  Scratch scratch_;
  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  std::unique_ptr<DockRig> rig_;
  void* handle_ = nullptr;
  std::unique_ptr<Exports> x_;
  Boxes boxes_;
  ZolSongBuffer* songs_ = nullptr;
  ZolInterfaceRecord record_{};
};

std::string Joined(const std::vector<std::string>& items, char sep) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : std::string(1, sep)) + item;
  return text;
}

// ---------------------------------------------------------------------------------------------
// The steps, each run in a child process.

// A card with two songs on it and its record file.
int PrepareStep(const Scratch& scratch) {
  Session s(scratch);
  s.boxes().yes = 1;  // a fresh card: initialise it
  if (s.x().ReadSongList(&s.record(), s.songs()) != 1) return 10;
  for (size_t k = 0; k < kOld; ++k)
    if (s.Add("old" + std::to_string(k + 1) + ".mp3") != 1) return 11;
  if (s.x().UpdateSongList(&s.record(), s.songs(), 1) != 1) return 12;
  return s.Listed().size() == kOld ? 0 : 13;
}

// Follows the update on the wire and strikes at the case's point. `strike` does the act.
class Tracker {
 public:
  Tracker(const Case& c, const Scratch& scratch, std::function<void()> strike)
      : case_(c), scratch_(scratch), strike_(std::move(strike)) {}

  bool OnRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned, bool result) {
    if (code == dock::IOCTL_DOCK_SET_WRITE_CONDITION || code == dock::IOCTL_DOCK_SET_ERASE_CONDITION) {
      const auto cond = dock::TransferCondition::Decode(in);
      if (cond) {
        AppendLine(scratch_.ranges(), std::to_string(cond->start) + " " + std::to_string(cond->length));
        if (code == dock::IOCTL_DOCK_SET_WRITE_CONDITION && result) Begin(cond->start, cond->length);
      }
    } else if (code == dock::IOCTL_DOCK_GET_WATCH_STATUS && result && sent_ >= length_ && length_ > 0) {
      if (case_.dock == DockFault::CardErrorStatus && phase_ == Phase::Song && out.size() >= 3) {
        out[2] |= dock::CARD_ERROR;
      }
      // The write's last status: the song's end, or the header block written.
      if (phase_ == Phase::Song) Maybe(Where::SongEnd, song_);
      if (phase_ == Phase::Header) Maybe(Where::AfterHeader, 0);
    }
    (void)returned;
    return result;
  }

  std::optional<bool> OnBulk(bool write, size_t, uint32_t*) {
    // Before the first piece written once half the song is in the transport.
    if (write && phase_ == Phase::Song && sent_ >= length_ / 2) Maybe(Where::SongMiddle, song_);
    return std::nullopt;
  }
  // Counted as the transport took them: zoldock takes what fits in its queue, maybe nothing.
  void OnBulkDone(bool write, uint32_t moved) {
    if (write) sent_ += moved;
  }

 private:
  enum class Phase { None, Song, FirstHeader, Animation, Index, Header };

  void Begin(uint32_t start, uint32_t length) {
    sent_ = 0;
    length_ = length;
    if (start == cardlib::kAnimationAreaAddress) {
      phase_ = Phase::Animation;
      Maybe(Where::BeforeAnimation, 0);
    } else if (start == cardlib::kSongIndexAddress) {
      phase_ = Phase::Index;
      Maybe(Where::BeforeIndex, 0);
    } else if (start == 0 && phase_ != Phase::Index) {
      phase_ = Phase::FirstHeader;
      Maybe(Where::BeforeFirstHeader, 0);
    } else if (start == 0) {
      phase_ = Phase::Header;
      Maybe(Where::BeforeHeader, 0);
    } else {
      phase_ = Phase::Song;
      ++song_;
      Maybe(Where::SongStart, song_);
    }
  }
  void Maybe(Where where, int song) {
    if (struck_ || !case_.act || case_.point.where != where || case_.point.song != song) return;
    struck_ = true;
    strike_();
  }

  const Case& case_;
  Scratch scratch_;
  std::function<void()> strike_;
  Phase phase_ = Phase::None;
  int song_ = 0;
  size_t sent_ = 0, length_ = 0;
  bool struck_ = false;
};

// Two songs more, then the update with the case's fault. `kill_pipe` tells the parent when to
// kill this process.
int UpdateStep(const Case& c, const Scratch& scratch, int kill_pipe) {
  Session s(scratch);
  if (s.x().ReadSongList(&s.record(), s.songs()) != 1) return 20;
  if (c.op == Op::Update)
    for (size_t k = 0; k < kPending; ++k)
      if (s.Add("new" + std::to_string(k + 1) + ".mp3") != 1) return 21;
  if (c.op == Op::Move && s.x().MoveSongList(s.songs(), 0, 1) != 1) return 22;
  if (c.op == Op::Character) {
    const fs::path pattern = scratch.songs() / "figure.chr";
    std::vector<char> bytes(128, 0x55);
    bytes[0] = 3;
    std::ofstream(pattern, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ZolCharacterSelection selection{};
    selection.chosen = 1;
    std::strncpy(selection.path, pattern.c_str(), sizeof selection.path - 1);
    if (s.x().SetAnimationData(s.songs(), 1, &selection) != 1) return 23;
  }

  auto strike = [&, kill_pipe] {
    switch (*c.act) {
      case Act::WatchOut: s.rig().model().RemoveWatch(); break;
      case Act::Unplug: s.rig().Unplug(); break;
      case Act::Kill: {
        const char byte = 'k';
        [[maybe_unused]] const ssize_t n = ::write(kill_pipe, &byte, 1);
        for (;;) ::pause();
      }
    }
  };
  Tracker tracker(c, scratch, strike);
  s.rig().SetHook([&](uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned,
                      bool result) { return tracker.OnRequest(code, in, out, returned, result); });
  s.rig().SetBulkHook([&](bool write, size_t size, uint32_t* moved) { return tracker.OnBulk(write, size, moved); });
  s.rig().SetBulkDoneHook([&](bool write, size_t, uint32_t moved, bool) { tracker.OnBulkDone(write, moved); });
  // The dock's faults as the emulated dock's own options name them.
  std::string options;
  switch (c.dock) {
    case DockFault::RefuseWriteCondition: options = "refuse=" + std::to_string(dock::DOCK_REQ_WRITE_CONDITION); break;
    case DockFault::StallBulkOut: options = "stall=0x01"; break;
    case DockFault::ShortTransfer: options = "fail_after=1000"; break;
    default: break;
  }
  dock::emulator::DockSettings faulty;
  if (const auto error = dock::emulator::ApplyEmulatorOptions(options, faulty); !error.empty()) {
    std::fprintf(stderr, "fault_matrix: %s\n", error.c_str());
    return 2;
  }
  s.rig().model().SetFaults(faulty.faults);

  const int32_t result = c.op == Op::Delete ? s.x().DeleteSongData(&s.record(), s.songs(), 0)
                                            : s.x().UpdateSongList(&s.record(), s.songs(), 1);
  if (c.act && c.point.where == Where::AfterSave) strike();
  s.rig().SetHook(nullptr);
  s.rig().SetBulkHook(nullptr);
  s.rig().SetBulkDoneHook(nullptr);
  AppendLine(scratch.report(), "update=" + std::to_string(result));
  AppendLine(scratch.report(), "update_boxes=" + Joined(s.boxes().shown, '|'));
  return 0;
}

// A fresh library reads the list, answering No to any question.
int CheckStep(const Scratch& scratch) {
  Session s(scratch);
  const int32_t read = s.x().ReadSongList(&s.record(), s.songs());
  AppendLine(scratch.report(), "read=" + std::to_string(read));
  AppendLine(scratch.report(), "check_boxes=" + Joined(s.boxes().shown, '|'));
  AppendLine(scratch.report(), "listed=" + Joined(s.Listed(), ','));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: runs the steps, checks what they left.

struct Child {
  int status = 0;
  bool killed = false;
};

Child RunChild(const std::function<int(int)>& step, double timeout_s = 60) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, false};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::_Exit(step(pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  Child child;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    char byte = 0;
    if (::read(pipe_fds[0], &byte, 1) == 1) {
      ::kill(pid, SIGKILL);  // the child waits at its point until it dies
      child.killed = true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      child.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &child.status, 0);
      child.status = -2;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(pipe_fds[0]);
  return child;
}

bool ExitedWell(const Child& c) { return c.status >= 0 && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }
std::string HowEnded(const Child& c) {
  if (c.status == -2) return "timed out";
  if (WIFEXITED(c.status)) return "exit " + std::to_string(WEXITSTATUS(c.status));
  if (WIFSIGNALED(c.status)) return std::string("signal ") + strsignal(WTERMSIG(c.status));
  return "?";
}

std::map<std::string, std::string> ReadReport(const fs::path& path) {
  std::map<std::string, std::string> report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

std::vector<std::pair<uint64_t, uint64_t>> ReadRanges(const fs::path& path) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::ifstream in(path);
  uint64_t start = 0, length = 0;
  while (in >> start >> length) ranges.push_back({start, start + length});
  return ranges;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Lays a small file system under the record file's folder for the disk cases; false with the
// reason when none can be had here.
struct DiskSetup {
  bool mounted = false;
  std::string note;
};

bool g_own_namespace = false;

DiskSetup SetUpDisk(const Case& c, const Scratch& scratch) {
  DiskSetup setup;
  if (c.disk == DiskFault::None) return setup;
  const auto record = FileBytes(scratch.record_file());
  if (c.disk == DiskFault::UnwritableFolder) {
    if (g_own_namespace && ::mount(scratch.data().c_str(), scratch.data().c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, scratch.data().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      setup.mounted = true;
      setup.note = "read-only bind mount";
    } else if (::geteuid() != 0) {
      ::chmod(scratch.data().c_str(), 0555);
      setup.note = "folder mode 0555";
    } else {
      setup.note = "skipped: root ignores folder modes and no mount could be made";
    }
    return setup;
  }
  // A full disk: a small tmpfs holding the record file, the rest filled.
  if (g_own_namespace && ::mount("zolaria-faults", scratch.data().c_str(), "tmpfs", 0, "size=64k,nr_inodes=64") == 0) {
    setup.mounted = true;
    std::ofstream(scratch.record_file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    std::ofstream filler(scratch.data() / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    setup.note = "64 KiB tmpfs, filled";
  } else {
    setup.note = "skipped: no mount namespace for a small file system here";
  }
  return setup;
}

struct Row {
  std::string name, outcome, figures;
  bool ok = true;
  bool skipped = false;
};

Row RunCase(const Case& c, const Scratch& scratch, const fs::path& pristine) {
  Row row;
  row.name = c.name;
  CopyTree(pristine, scratch.root);
  const auto before = FileBytes(scratch.image());
  const auto sidecar = FileBytes(dock::emulator::CardImage::SidecarPath(scratch.image().string()));
  const auto old_record = FileBytes(scratch.record_file());
  const DiskSetup disk = SetUpDisk(c, scratch);
  if (disk.note.rfind("skipped", 0) == 0) {
    row.skipped = true;
    row.outcome = disk.note;
    return row;
  }

  std::vector<std::string> faults;
  const auto started = std::chrono::steady_clock::now();
  const Child update = RunChild([&](int pipe) { return UpdateStep(c, scratch, pipe); });
  if (c.act == Act::Kill && !update.killed) faults.push_back("never reached its point");
  if (!update.killed && !ExitedWell(update)) faults.push_back("update step " + HowEnded(update));

  // The folder as the update left it, before the disk is given back.
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(scratch.data()))
    if (entry.path().filename() != "kavrodat0.id" && entry.path().filename() != "filler")
      stray.push_back(entry.path().filename().string());
  const auto record_after = FileBytes(scratch.record_file());
  if (disk.mounted) {
    ::umount2(scratch.data().c_str(), MNT_DETACH);
    // The check reads what the update left in the file's place.
    std::ofstream(scratch.record_file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(record_after.data()), static_cast<std::streamsize>(record_after.size()));
  }
  if (!disk.mounted) ::chmod(scratch.data().c_str(), 0755);

  const Child check = RunChild([&](int) { return CheckStep(scratch); });
  if (!ExitedWell(check)) faults.push_back("check step " + HowEnded(check));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto report = ReadReport(scratch.report());

  // No byte of the card outside the ranges the update wrote.
  const auto after = FileBytes(scratch.image());
  const auto ranges = ReadRanges(scratch.ranges());
  size_t changed = 0, outside = 0;
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](auto r) { return i >= r.first && i < r.second; });
    if (!inside) ++outside;
  }
  if (before.size() != after.size()) faults.push_back("card image changed size");
  if (outside > 0) faults.push_back(std::to_string(outside) + " bytes changed outside the written ranges");
  if (FileBytes(dock::emulator::CardImage::SidecarPath(scratch.image().string())) != sidecar)
    faults.push_back("card registers changed");

  // The record file: whole, of this card, and alone in its folder.
  const auto record = FileBytes(scratch.record_file());
  std::string record_state = record == old_record ? "old" : "new";
  if (record.size() < cardlib::kRecordFileHeaderSize) {
    faults.push_back("record file of " + std::to_string(record.size()) + " bytes");
  } else {
    const auto header = cardlib::DecodeRecordFileHeader(
        std::span<const uint8_t, cardlib::kRecordFileHeaderSize>(record.data(), cardlib::kRecordFileHeaderSize));
    const size_t whole = cardlib::kRecordFileHeaderSize + header.song_count * cardlib::kRecordFileSongSize;
    if (header.magic != cardlib::kRecordFileMagic || header.version != cardlib::kRecordFileVersion ||
        record.size() != whole)
      faults.push_back("record file half written (" + std::to_string(record.size()) + " of " + std::to_string(whole) +
                       " bytes)");
    record_state += " (" + std::to_string(header.song_count) + " songs)";
    // Every song the file describes holds its file's bytes on the card.
    for (size_t k = 0; k < header.song_count && record.size() == whole; ++k) {
      const auto song = cardlib::DecodeSongRecord(std::span<const uint8_t, cardlib::kSongRecordSize>(
          record.data() + cardlib::kRecordFileHeaderSize + k * cardlib::kSongRecordSize, cardlib::kSongRecordSize));
      const std::string path(song.source_path, strnlen(song.source_path, sizeof song.source_path));
      const auto audio = FileBytes(path);
      const size_t start = header.start[k];
      if (audio.empty() || start + audio.size() > after.size() ||
          !std::equal(audio.begin(), audio.end(), after.begin() + static_cast<std::ptrdiff_t>(start)))
        faults.push_back(fs::path(path).filename().string() + " not on the card as its file holds it");
    }
  }
  if (!stray.empty()) faults.push_back("left beside the record file: " + Joined(stray, ','));

  // The watch's view: every entry its header counts is whole and inside the song data area; and
  // where the next check passes, the card's directory is the one the record file describes.
  if (after.size() >= cardlib::kSongDataAddress) {
    const auto header_block = cardlib::DecodeHeaderBlock(
        std::span<const uint8_t, cardlib::kHeaderBlockSize>(after.data(), cardlib::kHeaderBlockSize));
    for (uint32_t k = 0; k < header_block.song_count && k < cardlib::kMaxSongs; ++k) {
      const auto entry = cardlib::DecodeSongIndexEntry(std::span<const uint8_t, cardlib::kSongIndexEntrySize>(
          after.data() + cardlib::SongIndexEntryAddress(k), cardlib::kSongIndexEntrySize));
      if (entry.start < cardlib::kSongDataAddress || entry.length == 0 || uint64_t{entry.start} + entry.length > after.size())
        faults.push_back("the watch finds entry " + std::to_string(k + 1) + " outside the song data area");
    }
    if (report["read"] == "1" && record.size() >= cardlib::kRecordFileHeaderSize) {
      const auto file_header = cardlib::DecodeRecordFileHeader(
          std::span<const uint8_t, cardlib::kRecordFileHeaderSize>(record.data(), cardlib::kRecordFileHeaderSize));
      bool same = header_block.song_count == file_header.song_count;
      for (uint32_t k = 0; same && k < file_header.song_count && k < cardlib::kMaxSongs; ++k) {
        const auto entry = cardlib::DecodeSongIndexEntry(std::span<const uint8_t, cardlib::kSongIndexEntrySize>(
            after.data() + cardlib::SongIndexEntryAddress(k), cardlib::kSongIndexEntrySize));
        same = entry.start == file_header.start[k];
        const size_t at = cardlib::kRecordFileHeaderSize + file_header.song_count * cardlib::kSongRecordSize +
                          k * cardlib::kAnimationEntrySize;
        same = same && record.size() >= at + cardlib::kAnimationEntrySize &&
               std::equal(record.begin() + static_cast<std::ptrdiff_t>(at),
                          record.begin() + static_cast<std::ptrdiff_t>(at + cardlib::kAnimationEntrySize),
                          after.begin() + cardlib::AnimationEntryAddress(k));
      }
      if (!same) faults.push_back("the check passed over a directory the record file does not describe");
    }
  }

  // Every song that was on the card is listed, or the user was told.
  const std::string told = report["update_boxes"] + "|" + report["check_boxes"];
  const bool loss_told = told.find(kMsg100) != std::string::npos || told.find(kMsg110) != std::string::npos;
  const std::string listed = report["listed"];
  std::vector<std::string> names;
  std::stringstream split(listed);
  for (std::string name; std::getline(split, name, ',');) names.push_back(name);
  for (size_t k = c.op == Op::Delete ? 2 : 1; k <= kOld; ++k) {
    const std::string old = "old" + std::to_string(k) + ".mp3";
    if (std::find(names.begin(), names.end(), old) == names.end() && !loss_told)
      faults.push_back(old + " lost without a word");
  }

  // A failed update says why, except for a record file that could not be saved: that one is
  // told by the next identity check (message 110).
  if (!update.killed && report["update"] == "0" && report["update_boxes"].empty() && c.disk == DiskFault::None)
    faults.push_back("update failed without a word");

  // The identity check's outcome against the prediction.
  std::string outcome;
  if (report["read"] == "1") {
    outcome = "listed " + std::to_string(names.size());
    if (c.predict.kind != Prediction::Listed || names.size() != c.predict.songs)
      faults.push_back("predicted " + (c.predict.kind == Prediction::Listed ? "listed " + std::to_string(c.predict.songs)
                                                                               : std::string("110")));
  } else {
    const bool said110 = report["check_boxes"].find(kMsg110) != std::string::npos;
    const bool said100 = report["check_boxes"].find(kMsg100) != std::string::npos;
    outcome = said110 ? "110" : said100 ? "100" : "refused: " + report["check_boxes"];
    if (c.predict.kind != Prediction::Msg110 || !said110)
      faults.push_back("predicted " + (c.predict.kind == Prediction::Listed ? "listed " + std::to_string(c.predict.songs)
                                                                               : std::string("110")));
  }
  std::string shown = report["update_boxes"];
  for (const auto& [text, number] : std::vector<std::pair<std::string, std::string>>{
           {"Communication with the watch failed.", "111"},
           {"Data writing to the MMC failed.", "130"},
           {"Writing of the animation pattern failed.", "134"},
           {"Writing of the song index failed.", "135"}}) {
    if (shown.find(text) != std::string::npos) outcome = number + "; " + outcome;
  }
  outcome = (update.killed ? std::string("killed") : "update " + report["update"]) + ", " + outcome;

  char figures[200];
  std::snprintf(figures, sizeof figures, "%zu bytes changed in %zu ranges; record file %s; %.2f s%s%s", changed,
                ranges.size(), record_state.c_str(), seconds, disk.note.empty() ? "" : "; ", disk.note.c_str());
  row.outcome = outcome;
  row.figures = figures;
  if (!faults.empty()) {
    row.ok = false;
    row.outcome += "  FAULT: " + Joined(faults, ';');
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    else if (arg == "--keep") keep = true;
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--transport" && i + 1 < argc && (std::strcmp(argv[i + 1], "zolpipe") == 0 ||
                                                       std::strcmp(argv[i + 1], "zoldock") == 0))
      g_transport = std::strcmp(argv[++i], "zoldock") == 0 ? cardlib::testing::RigTransport::Zoldock
                                                           : cardlib::testing::RigTransport::Zolpipe;
    else {
      std::fprintf(stderr, "usage: fault_matrix [--quick] [--only SUBSTRING] [--keep] [--transport zolpipe|zoldock]\n");
      return 2;
    }
  }
  // Mounts made for the disk cases stay inside this program's own mount namespace.
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    g_own_namespace = true;

  zolaria::testing::TempFolder folder;
  Scratch scratch{folder.path() / "case"};
  const fs::path pristine = folder.path() / "pristine";
  fs::create_directories(pristine / "home" / "data");
  {
    auto card = dock::emulator::CardImage::Create((pristine / "card.img").string(), kCardSize);
    if (!card.image) {
      std::fprintf(stderr, "card image: %s\n", card.error.c_str());
      return 1;
    }
  }
  Scratch prepared{pristine};
  const Child prepare = RunChild([&](int) { return PrepareStep(prepared); });
  if (!ExitedWell(prepare)) {
    std::fprintf(stderr, "preparing the card failed: %s\n", HowEnded(prepare).c_str());
    return 1;
  }

  std::vector<Row> rows;
  size_t failed = 0, skipped = 0;
  for (const Case& c : AllCases()) {
    if (quick && !c.quick) continue;
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    rows.push_back(RunCase(c, scratch, pristine));
    if (!rows.back().ok) ++failed;
    if (rows.back().skipped) ++skipped;
  }
  size_t w0 = 4, w1 = 7;
  for (const Row& r : rows) {
    w0 = std::max(w0, r.name.size());
    w1 = std::max(w1, r.outcome.size());
  }
  std::printf("%-*s | %-*s | %s\n", static_cast<int>(w0), "case", static_cast<int>(w1), "outcome", "figures");
  std::printf("%s-|-%s-|-%s\n", std::string(w0, '-').c_str(), std::string(w1, '-').c_str(), std::string(40, '-').c_str());
  for (const Row& r : rows)
    std::printf("%-*s | %-*s | %s\n", static_cast<int>(w0), r.name.c_str(), static_cast<int>(w1), r.outcome.c_str(),
                r.figures.c_str());
  std::printf("\n%zu cases over %s, %zu with a fault, %zu skipped%s\n", rows.size(),
              g_transport == cardlib::testing::RigTransport::Zoldock ? "zoldock" : "zolpipe", failed, skipped,
              g_own_namespace ? "" : " (no mount namespace: disk cases without their own file system)");
  if (keep) {
    std::printf("kept: %s\n", folder.path().c_str());
    std::fflush(stdout);
    std::_Exit(failed == 0 ? 0 : 1);
  }
  return failed == 0 ? 0 : 1;
}
