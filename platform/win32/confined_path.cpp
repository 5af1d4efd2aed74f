#include "platform/confined_path.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/last_error.hpp"
#include "platform/last_error.hpp"
#include "platform/profile.hpp"
#include "platform/win32/system.hpp"

// Each folder on the way is opened as a handle that does not follow a reparse point (a symbolic
// link, a junction, a mount point) and that refuses to share deletion: while the handles are
// held, no folder on the way can be renamed, removed or swapped for a link, so the path to the
// file is the one that was checked.
namespace platform {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

constexpr DWORD kErrorDirectory = 267;    // the name is not a folder's
constexpr DWORD kErrorFileTooLarge = 223;

ConfinedResult Result(ConfinedStatus status, std::string message, DWORD error_code = 0) {
  return {status, static_cast<int>(error_code), std::move(message)};
}

ConfinedResult FromError(const char* verb, const fs::path& path, DWORD error) {
  const auto status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ConfinedStatus::Missing
                      : error == kErrorDirectory                                      ? ConfinedStatus::NotAFolder
                                                                                      : ConfinedStatus::Failed;
  return Result(status, std::string("cannot ") + verb + " " + path.string() + ": " + win32::ErrorText(error), error);
}

ConfinedResult LinkRefused(const fs::path& path, const fs::path& root) {
  return Result(ConfinedStatus::Link,
                path.string() + " is a symbolic link; it is not followed, since it may lead outside " + root.string(),
                ERROR_ACCESS_DENIED);
}

std::optional<std::vector<std::string>> Names(const fs::path& relative) {
  if (relative.has_root_path() || relative.has_root_name()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

// An entry opened by handle without following it, its attributes from the handle itself.
struct Entry {
  Handle handle;
  BY_HANDLE_FILE_INFORMATION info{};
  bool link() const { return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool folder() const { return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

std::optional<Entry> OpenEntry(const fs::path& path, DWORD access, DWORD share, bool follow, DWORD& error) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open only with it
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Entry entry{Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr)), {}};
  if (!entry.handle.valid() || !::GetFileInformationByHandle(entry.handle.get(), &entry.info)) {
    error = ::GetLastError();
    return std::nullopt;
  }
  return entry;
}

struct Opened {
  std::vector<Handle> folders;  // held: the way cannot change while they are
  fs::path path;
};

std::optional<Opened> OpenFolders(const fs::path& root, const std::vector<std::string>& names, size_t count,
                                  const char* verb, ConfinedResult& result) {
  constexpr DWORD kPinned = FILE_SHARE_READ | FILE_SHARE_WRITE;  // no FILE_SHARE_DELETE
  Opened at{{}, root};
  DWORD error = 0;
  auto top = OpenEntry(root, FILE_READ_ATTRIBUTES, kPinned, true, error);
  if (!top) {
    result = FromError(verb, root, error);
    return std::nullopt;
  }
  if (!top->folder()) {
    result = Result(ConfinedStatus::NotAFolder, root.string() + " is not a folder", kErrorDirectory);
    return std::nullopt;
  }
  at.folders.push_back(std::move(top->handle));
  for (size_t i = 0; i < count; ++i) {
    at.path /= names[i];
    auto next = OpenEntry(at.path, FILE_READ_ATTRIBUTES, kPinned, false, error);
    if (!next) {
      result = FromError(verb, at.path, error);
      return std::nullopt;
    }
    if (next->link()) {
      result = LinkRefused(at.path, root);
      return std::nullopt;
    }
    if (!next->folder()) {
      result = Result(ConfinedStatus::NotAFolder, at.path.string() + " is not a folder", kErrorDirectory);
      return std::nullopt;
    }
    at.folders.push_back(std::move(next->handle));
  }
  return at;
}

std::string LimitText(size_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  return std::to_string(limit) + " bytes";
}

ConfinedResult Kind(const Entry& entry, const fs::path& path, const fs::path& root) {
  if (entry.link()) return LinkRefused(path, root);
  if (entry.folder()) return Result(ConfinedStatus::IsAFolder, path.string() + " is a folder, not a file");
  if (::GetFileType(entry.handle.get()) != FILE_TYPE_DISK)
    return Result(ConfinedStatus::NotAFile, path.string() + " is not a regular file");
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
  DWORD error = 0;
  auto file = OpenEntry(path, GENERIC_READ, win32::kShareAll, false, error);
  if (!file) return FromError("read", path, error);
  if (auto kind = Kind(*file, path, root); !kind.ok()) return kind;
  const uint64_t size = (uint64_t{file->info.nFileSizeHigh} << 32) | file->info.nFileSizeLow;
  const auto too_large = [&] {
    return Result(ConfinedStatus::TooLarge, path.string() + " is larger than " + LimitText(limit), kErrorFileTooLarge);
  };
  if (size > limit) return too_large();
  std::string text;
  text.resize(static_cast<size_t>(size) + 1);  // one more: a file that grew is noticed
  size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > limit) return too_large();
      text.resize(std::min(limit + 1, used + std::max<size_t>(used / 2, 4096)));
    }
    const int64_t n = win32::ReadAt(file->handle.get(), used, text.data() + used, text.size() - used);
    if (n < 0) return FromError("read", path, ::GetLastError());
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
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (at->path / L"*").wstring();
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == Handle::kInvalid()) return FromError("list", at->path, ::GetLastError());
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind kind = EntryKind::File;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) kind = EntryKind::Link;
    else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) kind = EntryKind::Folder;
    else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) kind = EntryKind::Other;
    entries.push_back({fs::path(name).string(), kind});
  } while (::FindNextFileW(search, &found));
  const DWORD end = ::GetLastError();
  ::FindClose(search);
  if (end != ERROR_NO_MORE_FILES) return FromError("list", at->path, end);
  return {};
}

ConfinedResult RemoveFileBelow(const fs::path& root, const fs::path& relative) {
  const auto names = Names(relative);
  if (!names || names->empty()) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size() - 1, "delete", result);
  if (!at) return result;
  const fs::path path = at->path / names->back();
  DWORD error = 0;
  // The entry itself: a link is deleted, not what it leads to.
  auto file = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES, win32::kShareAll, false, error);
  if (!file) return FromError("delete", path, error);
  if (file->folder() && !file->link()) return Result(ConfinedStatus::IsAFolder, path.string() + " is a folder, not a file");
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(file->handle.get(), FileDispositionInfo, &gone, sizeof gone))
    return FromError("delete", path, ::GetLastError());
  return {};
}

ConfinedResult ReplaceFileBelow(const fs::path& root, const fs::path& relative,
                                std::span<const std::string_view> pieces, bool refuse_read_only) {
  const auto names = Names(relative);
  if (!names || names->empty()) return Result(ConfinedStatus::BadName, relative.string() + " is not a path below " + root.string());
  ConfinedResult result;
  auto at = OpenFolders(root, *names, names->size() - 1, "write", result);
  if (!at) return result;
  const std::string& name = names->back();
  const fs::path path = at->path / name;

  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  DWORD error = 0;
  if (auto existing = OpenEntry(path, FILE_READ_ATTRIBUTES, win32::kShareAll, false, error)) {
    if (auto kind = Kind(*existing, path, root); !kind.ok()) return kind;
    const bool read_only = (existing->info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (refuse_read_only && read_only) return Result(ConfinedStatus::ReadOnly, path.string() + " is read-only", ERROR_ACCESS_DENIED);
    attributes = existing->info.dwFileAttributes &
                 (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else if (error != ERROR_FILE_NOT_FOUND) {
    return FromError("write", path, error);
  }

  std::random_device random;
  fs::path temp;
  Handle out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x", random() & 0xFFFFFFu);
    temp = at->path / (name + suffix);
    out = Handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!out.valid()) {
    const DWORD e = ::GetLastError();
    return Result(ConfinedStatus::Failed, "cannot create a temporary file in " + at->path.string() + ": " + win32::ErrorText(e), e);
  }
  DWORD err = 0;
  uint64_t offset = 0;
  for (const auto piece : pieces) {
    if (err != 0) break;
    const int64_t n = win32::WriteAt(out.get(), offset, piece.data(), piece.size());
    if (n < 0 || static_cast<uint64_t>(n) != piece.size()) err = n < 0 ? ::GetLastError() : ERROR_HANDLE_DISK_FULL;
    offset += piece.size();
  }
  if (err == 0 && !::FlushFileBuffers(out.get())) err = ::GetLastError();
  out.Reset();
  // A read-only file can only be replaced once it is writable; the new one gets its attributes.
  if (err == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The entry itself is replaced: had the file become a link meanwhile, the link goes.
  if (err == 0 && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = ::GetLastError();
  if (err != 0) {
    ::DeleteFileW(temp.c_str());
    return Result(ConfinedStatus::Failed, "cannot write " + path.string() + ": " + win32::ErrorText(err), err);
  }
  if (attributes != FILE_ATTRIBUTE_NORMAL) ::SetFileAttributesW(path.c_str(), attributes);
  return {};
}

}  // namespace platform
