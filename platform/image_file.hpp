#pragma once
// A file of fixed size read and written in place, at any offset and from several threads at
// once: the emulated watch's card image. Every byte written is in the file when the call
// returns, for every other program and also after this one is killed; only Flush waits for the
// disk. Where the system allows, the file is mapped into memory, so that a write costs no
// system call. Before the first write into a hole the file's space under it is reserved (in
// steps of kImageSpaceStep), so that a full disk fails that write rather than the program.
// What a mapping cannot survive is the file cut short by another program while it is open: the
// next access of the part cut off ends this program, as it would any program mapping it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace platform {

inline constexpr uint64_t kImageSpaceStep = 64 * 1024;

enum class ImageFileFault {
  None,
  NotFound,    // no such file, or a folder on the way is missing
  Exists,      // Create: something has that name already
  NotRegular,  // a folder, device, FIFO or socket
  Failed,      // the system refused; `reason` says why
};

class ImageFile;

struct ImageFileOpened {
  std::unique_ptr<ImageFile> file;  // empty on failure
  ImageFileFault fault = ImageFileFault::None;
  std::string reason;  // the system's words for a failure
};

class ImageFile {
 public:
  // An existing regular file, for reading and writing.
  static ImageFileOpened Open(const std::filesystem::path& path);
  // A new file of `size` zero bytes that takes no disk space yet. Never replaces anything, not
  // even a dangling link; a file made but not sized is removed again.
  static ImageFileOpened Create(const std::filesystem::path& path, uint64_t size);

  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // The size when opened; the file is never grown or cut.
  uint64_t size() const { return size_; }
  bool mapped() const { return map_ != nullptr; }

  // Whole reads and writes inside the file; false (nothing touched) when the range leaves it,
  // false when the system refuses (a write also when its space cannot be reserved).
  bool Read(uint64_t offset, std::span<uint8_t> out) const;
  bool Write(uint64_t offset, std::span<const uint8_t> data);

  enum class Freed { Yes, NotSupported, Failed };
  // The range reads as zero afterwards and the disk blocks wholly inside it are given back.
  Freed Free(uint64_t offset, uint64_t length);

  // Hands everything written to the disk.
  bool Flush();

 private:
  struct Space;
  ImageFile(int fd, uint64_t size);
  bool InFile(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool Reserve(uint64_t offset, uint64_t length);
  void Touched(uint64_t bytes) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t* map_ = nullptr;
  std::unique_ptr<Space> space_;
};

}  // namespace platform
