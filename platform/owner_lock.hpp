#pragma once
// One program at a time: a lock file beside what it guards (a card image), held while the
// program holds the thing and naming the holder for any other program that asks. The lock goes
// with the process, also when it is killed; a lock file a killed program left names nobody once
// taken again, and the last holder's release removes it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class OwnerLock {
 public:
  ~OwnerLock();
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Takes the lock at `path` without waiting; a program that holds it already shares its hold.
  // When another program holds it, null with `holder` naming it ("zolsync, process 1234", or
  // "another program" before it has written its name); when the lock file cannot be made, null
  // with `holder` empty and `error` saying why.
  static std::shared_ptr<OwnerLock> TryTake(const std::filesystem::path& path, std::string& holder, std::string& error);
  // A lock on a folder itself, for the files in it: no file is made, so none is left behind;
  // `holder` is "another program" while one holds it. A folder that cannot be opened gives null
  // with `holder` empty.
  static std::shared_ptr<OwnerLock> TryTakeFolder(const std::filesystem::path& folder, std::string& holder);

 private:
  OwnerLock(std::filesystem::path path, int fd, bool file) : path_(std::move(path)), fd_(fd), file_(file) {}
  std::filesystem::path path_;
  int fd_;
  bool file_;
};

// This program's name as the lock files give it ("zolaria", "zolsync").
std::string ThisProgramName();

}  // namespace platform
