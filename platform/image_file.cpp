#include "platform/image_file.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform {
namespace {

// A mapped image that another program cuts short raises SIGBUS at the first access past its new
// end. A copy into or out of the map runs with a way out: the handler jumps back and the copy
// fails as a transfer would. SIGBUS anywhere else goes to the handler that was there before.
thread_local sigjmp_buf* volatile t_copy_jump = nullptr;  // volatile: the handler reads it
struct sigaction g_previous_bus {};

void OnBus(int signal, siginfo_t* info, void* context) {
  if (t_copy_jump != nullptr) siglongjmp(*t_copy_jump, 1);
  if ((g_previous_bus.sa_flags & SA_SIGINFO) != 0 && g_previous_bus.sa_sigaction != nullptr) {
    g_previous_bus.sa_sigaction(signal, info, context);
    return;
  }
  ::sigaction(SIGBUS, &g_previous_bus, nullptr);
  ::raise(SIGBUS);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBus;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(SIGBUS, &action, &g_previous_bus);
  });
}

// False when the file under the map ended before the copy did.
bool GuardedCopy(void* to, const void* from, size_t n) {
  InstallBusHandler();
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    t_copy_jump = nullptr;
    return false;
  }
  t_copy_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy_jump = nullptr;
  return true;
}

ImageFileOpened Refused(ImageFileFault fault, int error = 0) {
  return {nullptr, fault, error != 0 ? std::strerror(error) : ""};
}

ImageFileFault FaultOfOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ImageFileFault::NotFound;
    case EEXIST:
      return ImageFileFault::Exists;
    case EISDIR:
    case ENXIO:  // a socket, or a device without a driver
      return ImageFileFault::NotRegular;
    default:
      return ImageFileFault::Failed;
  }
}

int Fallocate(int fd, int mode, uint64_t offset, uint64_t length) {
  int result = 0;
  do {
    result = ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

// Which steps of the file have their space reserved. A write holds `use` shared for as long as
// it copies, so that a Free of its steps cannot slip between the reservation and the copy.
struct ImageFile::Space {
  explicit Space(uint64_t size) : steps((size + kImageSpaceStep - 1) / kImageSpaceStep), words((steps + 63) / 64) {}

  bool reserved(uint64_t step) const { return (words[step / 64].load(std::memory_order_acquire) >> (step % 64)) & 1; }
  void Mark(uint64_t step) { words[step / 64].fetch_or(uint64_t{1} << (step % 64), std::memory_order_release); }
  void Forget(uint64_t step) { words[step / 64].fetch_and(~(uint64_t{1} << (step % 64)), std::memory_order_release); }

  uint64_t steps;
  std::vector<std::atomic<uint64_t>> words;
  std::shared_mutex use;
  std::mutex reserving;
  // The file system cannot reserve space: writes then go through the system, which reports a
  // full disk itself.
  std::atomic<bool> unreservable{false};
  // Bytes read or written through the mapping; see Touched.
  std::atomic<uint64_t> touched{0};
};

namespace {
// Pages of a mapping count as the program's own memory, though they are only the file's cache:
// every so many bytes read or written through it, the program lets go of the pages it holds (the
// file keeps them, written or not), so that filling a large card does not look like a program
// growing by the card's size.
constexpr uint64_t kMappedBytesHeld = 1u << 20;
}  // namespace

void ImageFile::Touched(uint64_t bytes) const {
  const uint64_t before = space_->touched.fetch_add(bytes, std::memory_order_relaxed);
  if (before / kMappedBytesHeld != (before + bytes) / kMappedBytesHeld)
    ::madvise(map_, static_cast<size_t>(size_), MADV_DONTNEED);
}

ImageFile::ImageFile(int fd, uint64_t size) : fd_(fd), size_(size), space_(std::make_unique<Space>(size)) {
  // A 32-bit process keeps its address space for other things; it reads and writes by offset.
  if (sizeof(void*) >= 8 && size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) map_ = static_cast<uint8_t*>(map);
  }
}

ImageFile::~ImageFile() {
  if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(size_));
  if (fd_ >= 0) ::close(fd_);
}

ImageFileOpened ImageFile::Open(const std::filesystem::path& path) {
  // Not blocking: a FIFO in the image's place opens at once, to be refused below.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Refused(FaultOfOpen(error), error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Refused(ImageFileFault::Failed, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refused(ImageFileFault::NotRegular);
  }
  return {std::unique_ptr<ImageFile>(new ImageFile(fd, static_cast<uint64_t>(st.st_size))), ImageFileFault::None, {}};
}

ImageFileOpened ImageFile::Create(const std::filesystem::path& path, uint64_t size) {
  // O_EXCL also refuses a link, dangling or not, in the name's place.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    return Refused(FaultOfOpen(error), error);
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Refused(ImageFileFault::Failed, error);
  }
  return {std::unique_ptr<ImageFile>(new ImageFile(fd, size)), ImageFileFault::None, {}};
}

bool ImageFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!InFile(offset, out.size())) return false;
  if (map_ != nullptr) {
    if (!out.empty() && !GuardedCopy(out.data(), map_ + offset, out.size())) return false;
    Touched(out.size());
    return true;
  }
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// With `use` held shared. Reserves the steps of the range not reserved yet, runs of them in one
// call each; a step once reserved stays so until a Free touches it.
bool ImageFile::Reserve(uint64_t offset, uint64_t length) {
  Space& s = *space_;
  const uint64_t first = offset / kImageSpaceStep;
  const uint64_t last = (offset + length - 1) / kImageSpaceStep;
  for (uint64_t step = first; step <= last; ++step) {
    if (s.reserved(step)) continue;
    std::lock_guard guard(s.reserving);
    uint64_t end = step;
    while (end <= last && !s.reserved(end)) ++end;
    const uint64_t from = step * kImageSpaceStep;
    const uint64_t to = std::min(end * kImageSpaceStep, size_);
    if (const int error = Fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, to - from); error != 0) {
      if (error == EOPNOTSUPP || error == ENOSYS) {
        s.unreservable = true;
        return true;
      }
      errno = error;
      return false;
    }
    for (uint64_t k = step; k < end; ++k) s.Mark(k);
    step = end;
  }
  return true;
}

bool ImageFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!InFile(offset, data.size())) return false;
  if (data.empty()) return true;
  if (map_ != nullptr && !space_->unreservable.load(std::memory_order_relaxed)) {
    std::shared_lock use(space_->use);
    if (!Reserve(offset, data.size())) return false;
    if (!space_->unreservable.load(std::memory_order_relaxed)) {
      if (!GuardedCopy(map_ + offset, data.data(), data.size())) return false;
      Touched(data.size());
      return true;
    }
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ImageFile::Freed ImageFile::Free(uint64_t offset, uint64_t length) {
  if (!InFile(offset, length)) return Freed::Failed;
  if (length == 0) return Freed::Yes;
  std::unique_lock use(space_->use);
  // The file system zeroes the partial blocks at the edges itself.
  const int error = Fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
  if (error == EOPNOTSUPP || error == ENOSYS) return Freed::NotSupported;
  if (error != 0) return Freed::Failed;
  const uint64_t last = (offset + length - 1) / kImageSpaceStep;
  for (uint64_t step = offset / kImageSpaceStep; step <= last; ++step) space_->Forget(step);
  return Freed::Yes;
}

// The mapping shares the file's cache, so this hands on what was written through it as well.
bool ImageFile::Flush() { return ::fdatasync(fd_) == 0; }

}  // namespace platform
