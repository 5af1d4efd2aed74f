#include "platform/confined_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

namespace platform {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether closing worked (writes can fail only here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

ConfinedResult Result(ConfinedStatus status, std::string message, int error_code = 0) {
  return {status, error_code, std::move(message)};
}

ConfinedResult FromErrno(const char* verb, const fs::path& path, int err) {
  const auto status = err == ENOENT ? ConfinedStatus::Missing : err == ENOTDIR ? ConfinedStatus::NotAFolder
                                                                               : ConfinedStatus::Failed;
  return Result(status, std::string("cannot ") + verb + " " + path.string() + ": " + std::strerror(err), err);
}

ConfinedResult LinkRefused(const fs::path& path, const fs::path& root) {
  return Result(ConfinedStatus::Link, path.string() + " is a symbolic link; it is not followed, since it may lead "
                                          "outside " + root.string(),
                ELOOP);
}

// The names of `relative`, or nullopt when it is not a plain path below the root.
std::optional<std::vector<std::string>> Names(const fs::path& relative) {
  if (relative.has_root_path()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

struct Opened {
  Fd folder;
  fs::path path;  // root / the names opened, for messages
};

// Opens the root and then each of `count` first names of `names` as folders, none followed.
std::optional<Opened> OpenFolders(const fs::path& root, const std::vector<std::string>& names, size_t count,
                                  const char* verb, ConfinedResult& result) {
  Opened at{Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root};
  if (!at.folder.valid()) {
    const int err = errno;
    result = err == ENOTDIR ? Result(ConfinedStatus::NotAFolder, root.string() + " is not a folder", err)
                            : FromErrno(verb, root, err);
    return std::nullopt;
  }
  for (size_t i = 0; i < count; ++i) {
    at.path /= names[i];
    Fd next(::openat(at.folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(at.folder.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          result = LinkRefused(at.path, root);
          return std::nullopt;
        }
        if (!S_ISDIR(st.st_mode)) {
          result = Result(ConfinedStatus::NotAFolder, at.path.string() + " is not a folder", ENOTDIR);
          return std::nullopt;
        }
      }
      result = FromErrno(verb, at.path, err);
      return std::nullopt;
    }
    at.folder = std::move(next);
  }
  return at;
}

std::string LimitText(size_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  return std::to_string(limit) + " bytes";
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The kind of what `name` is in `folder`, not following a link; nullopt with errno when it is not there.
std::optional<struct stat> StatEntry(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

ConfinedResult Kind(const struct stat& st, const fs::path& path, const fs::path& root) {
  if (S_ISLNK(st.st_mode)) return LinkRefused(path, root);
  if (S_ISDIR(st.st_mode)) return Result(ConfinedStatus::IsAFolder, path.string() + " is a folder, not a file");
  if (!S_ISREG(st.st_mode)) return Result(ConfinedStatus::NotAFile, path.string() + " is not a regular file");
  return {};
}

}  // namespace

ConfinedResult ReadFileBelow(const fs::path& root, const fs::path& relative, size_t limit, std::string& contents) {
  contents.clear();
  const auto names = Names(relative);
  if (!names || names->empty()) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size() - 1, "read", result);
  if (!at) return result;
  const fs::path path = at->path / names->back();
  // Looked at before opening: opening a FIFO or a device could block or act on it.
  const auto before = StatEntry(at->folder.get(), names->back());
  if (!before) return FromErrno("read", path, errno);
  if (auto kind = Kind(*before, path, root); !kind.ok()) return kind;

  Fd file(::openat(at->folder.get(), names->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return errno == ELOOP ? LinkRefused(path, root) : FromErrno("read", path, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return FromErrno("read", path, errno);
  if (auto kind = Kind(st, path, root); !kind.ok()) return kind;  // swapped since it was looked at
  const auto too_large = [&] {
    return Result(ConfinedStatus::TooLarge, path.string() + " is larger than " + LimitText(limit), EFBIG);
  };
  if (static_cast<unsigned long long>(st.st_size) > limit) return too_large();

  std::string text;
  text.resize(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew is noticed
  size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > limit) return too_large();
      text.resize(std::min(limit + 1, used + std::max<size_t>(used / 2, 4096)));
    }
    const ssize_t n = ::read(file.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno("read", path, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > limit) return too_large();
  text.resize(used);
  contents = std::move(text);
  return {};
}

ConfinedResult ListFolderBelow(const fs::path& root, const fs::path& relative, std::vector<FolderEntry>& entries) {
  entries.clear();
  const auto names = Names(relative);
  if (!names) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size(), "list", result);
  if (!at) return result;
  // The stream takes a descriptor of its own; `at` keeps the one it stats entries through.
  DIR* dir = ::fdopendir(::dup(at->folder.get()));
  if (dir == nullptr) return FromErrno("list", at->path, errno);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      if (const auto st = StatEntry(at->folder.get(), name)) {
        type = S_ISLNK(st->st_mode) ? DT_LNK : S_ISDIR(st->st_mode) ? DT_DIR : S_ISREG(st->st_mode) ? DT_REG : DT_FIFO;
      }
    }
    if (type == DT_REG) kind = EntryKind::File;
    if (type == DT_DIR) kind = EntryKind::Folder;
    if (type == DT_LNK) kind = EntryKind::Link;
    entries.push_back({name, kind});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return FromErrno("list", at->path, err);
  return {};
}

ConfinedResult RemoveFileBelow(const fs::path& root, const fs::path& relative) {
  const auto names = Names(relative);
  if (!names || names->empty()) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size() - 1, "delete", result);
  if (!at) return result;
  const fs::path path = at->path / names->back();
  const auto st = StatEntry(at->folder.get(), names->back());
  if (!st) return FromErrno("delete", path, errno);
  if (S_ISDIR(st->st_mode)) return Result(ConfinedStatus::IsAFolder, path.string() + " is a folder, not a file");
  if (::unlinkat(at->folder.get(), names->back().c_str(), 0) != 0) return FromErrno("delete", path, errno);
  return {};
}

ConfinedResult ReplaceFileBelow(const fs::path& root, const fs::path& relative,
                                std::span<const std::string_view> pieces, bool refuse_read_only) {
  const auto names = Names(relative);
  if (!names || names->empty()) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size() - 1, "write", result);
  if (!at) return result;
  const int folder = at->folder.get();
  const std::string& name = names->back();
  const fs::path path = at->path / name;

  mode_t mode = 0644;
  std::optional<struct stat> existing = StatEntry(folder, name);
  if (!existing && errno != ENOENT) return FromErrno("write", path, errno);
  if (existing) {
    if (auto kind = Kind(*existing, path, root); !kind.ok()) return kind;
    // The owner's write permission is the file's read-only attribute, for root too.
    if (refuse_read_only && (existing->st_mode & S_IWUSR) == 0)
      return Result(ConfinedStatus::ReadOnly, path.string() + " is read-only", EACCES);
    mode = existing->st_mode & 07777;
  }

  std::random_device random;
  std::string temp;
  Fd out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x", random() & 0xFFFFFFu);
    temp = name + suffix;
    out = Fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid() && errno != EEXIST) break;
  }
  if (!out.valid()) {
    const int e = errno;
    return Result(ConfinedStatus::Failed,
                  "cannot create a temporary file in " + at->path.string() + ": " + std::strerror(e), e);
  }

  int err = 0;
  for (const auto piece : pieces)
    if (err == 0 && !WriteAll(out.get(), piece)) err = errno;
  if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
  if (err == 0 && existing && ::fchown(out.get(), existing->st_uid, existing->st_gid) != 0) {
    // Only root can hand the file back to its owner; anyone else owns what they write.
  }
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (!out.Close() && err == 0) err = errno;
  // renameat replaces the entry itself: had the file become a link meanwhile, the link goes.
  if (err == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return Result(ConfinedStatus::Failed, "cannot write " + path.string() + ": " + std::strerror(err), err);
  }
  ::fsync(folder);
  return {};
}

}  // namespace platform
