#include "dock/emulator/card_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/replace_file.hpp"

namespace dock::emulator {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string SidecarText(const std::string& image_path, const CardRegister& cid, const CardRegister& csd) {
  return "# Zolaria emulated card: the registers of the card whose bytes are in " + image_path + "\n" +
         "cid=" + RegisterHex(cid) + "\n" + "csd=" + RegisterHex(csd) + "\n";
}

// A card file holds two register lines and perhaps a few more; anything larger is not one.

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `path` holding `text`, whole or not at all: written beside it, handed to the disk, then
// linked into place, which fails where a file already is, so a card file made meanwhile by
// another program is never replaced. Empty on success, else why.
std::string CreateWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("cannot create card file", path);
  bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (written) {
    written = ::link(temporary.c_str(), path.c_str()) == 0;
    saved = errno;
  }
  ::unlink(temporary.c_str());
  if (!written) {
    errno = saved;
    return SystemError(saved == EEXIST ? "cannot create card file" : "cannot write card file", path);
  }
  // The new name itself reaches the disk with its folder.
  if (const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Makes the card file; fails when it exists.
std::string CreateSidecar(const std::string& sidecar, const std::string& text) { return CreateWhole(sidecar, text); }

enum class SmallRead { Read, Missing, Failed };

// Reads a small text file without ever blocking or reading more than `limit` bytes: a FIFO, a
// device or a folder in its place is refused with a message naming it. Every read of the card
// file goes through here.
SmallRead ReadSmallFile(const std::string& path, size_t limit, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SmallRead::Missing;
    error = SystemError("cannot read card file", path);
    return SmallRead::Failed;
  }
  struct stat st{};
  std::string problem;
  if (::fstat(fd, &st) != 0)
    problem = SystemError("cannot read card file", path);
  else if (S_ISDIR(st.st_mode))
    problem = path + " is a folder; the card file beside an image must be a text file";
  else if (!S_ISREG(st.st_mode))
    problem = path + " is not a regular file; the card file beside an image must be a text file";
  else if (static_cast<uint64_t>(st.st_size) > limit)
    problem = path + " holds " + std::to_string(st.st_size) + " bytes; a card file holds a few short lines (at most " +
              std::to_string(limit) + " bytes)";
  if (problem.empty()) {
    // One byte more than allowed tells a file that grew since it was looked at.
    text.assign(limit + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = SystemError("cannot read card file", path);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (problem.empty() && got > limit)
      problem = path + " holds more than " + std::to_string(limit) + " bytes; a card file holds a few short lines";
    text.resize(got);
  }
  ::close(fd);
  if (problem.empty()) return SmallRead::Read;
  error = problem;
  text.clear();
  return SmallRead::Failed;
}

struct SidecarContents {
  std::optional<CardRegister> cid;
  std::optional<CardRegister> csd;
  bool ends_with_newline = true;
};

// Reads IMAGE.card; empty result with `missing` set when it does not exist.
std::optional<SidecarContents> ReadSidecar(const std::string& sidecar, bool& missing, std::string& text,
                                           std::string& error) {
  const SmallRead read = ReadSmallFile(sidecar, kCardFileLimit, text, error);
  missing = read == SmallRead::Missing;
  if (read != SmallRead::Read) return std::nullopt;
  SidecarContents contents;
  contents.ends_with_newline = text.empty() || text.back() == '\n';
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      error = sidecar + " line " + std::to_string(number) + ": expected key=value";
      return std::nullopt;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "cid" || key == "csd") {
      auto reg = ParseRegisterHex(value);
      if (!reg) {
        error = sidecar + " line " + std::to_string(number) + ": " + key + " must be 32 hexadecimal digits";
        return std::nullopt;
      }
      (key == "cid" ? contents.cid : contents.csd) = *reg;
    }
    // Other keys belong to later versions; they are kept as they are.
  }
  if (!contents.cid) {
    error = sidecar + ": no cid line";
    return std::nullopt;
  }
  return contents;
}

}  // namespace

std::string CardImage::SidecarPath(const std::string& image_path) { return image_path + ".card"; }

CardImage::CardImage(std::string path, int fd, uint32_t size, CardRegister cid, CardRegister csd)
    : path_(std::move(path)), fd_(fd), size_(size), cid_(cid), csd_(csd) {}

CardImage::~CardImage() {
  if (fd_ >= 0) {
    ::fdatasync(fd_);
    ::close(fd_);
  }
}

CardImageResult CardImage::Create(const std::string& path, uint64_t size, std::optional<CardRegister> cid) {
  if (auto problem = CardSizeProblem(size); !problem.empty()) return {nullptr, problem};
  const std::string sidecar = SidecarPath(path);
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0)
    return {nullptr, path + " already exists; a card image is never overwritten (remove it first to replace it)"};
  if (::lstat(sidecar.c_str(), &st) == 0)
    return {nullptr, sidecar + " already exists; it holds another card's registers (remove it first)"};

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {nullptr, path + " already exists; a card image is never overwritten"};
    return {nullptr, SystemError("cannot create card image", path)};
  }
  auto fail = [&](std::string error) {
    ::close(fd);
    ::unlink(path.c_str());
    return CardImageResult{nullptr, std::move(error)};
  };
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(SystemError("cannot size card image", path));
  const CardRegister card_cid = cid ? *cid : MakeRandomCid();
  const CardRegister csd = MakeCsd(*CapacityFieldsFor(size));
  if (auto error = CreateSidecar(sidecar, SidecarText(path, card_cid, csd)); !error.empty()) return fail(error);
  return {std::shared_ptr<CardImage>(new CardImage(path, fd, static_cast<uint32_t>(size), card_cid, csd)), {}};
}

CardImageResult CardImage::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return {nullptr, "card image " + path + " not found (make one with: zolaria card create " + path + ")"};
    return {nullptr, SystemError("cannot open card image", path)};
  }
  auto fail = [&](std::string error) {
    ::close(fd);
    return CardImageResult{nullptr, std::move(error)};
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(SystemError("cannot examine card image", path));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file; the emulated dock needs a card image file");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (auto problem = CardSizeProblem(size); !problem.empty())
    return fail(path + " cannot be a card image: " + problem);
  const CardRegister derived_csd = MakeCsd(*CapacityFieldsFor(size));

  const std::string sidecar = SidecarPath(path);
  bool missing = false;
  std::string text;
  std::string error;
  auto contents = ReadSidecar(sidecar, missing, text, error);
  if (!contents && !missing) return fail(error);
  if (missing) {
    const CardRegister cid = MakeRandomCid();
    if (auto created = CreateSidecar(sidecar, SidecarText(path, cid, derived_csd)); !created.empty())
      return fail(created);
    return {std::shared_ptr<CardImage>(new CardImage(path, fd, static_cast<uint32_t>(size), cid, derived_csd)), {}};
  }
  if (contents->csd) {
    // Compared whole: a CSD stating 4 GiB or more must not pass by wrapping round to the size.
    const uint64_t stated = ReadCsdCapacityFields(*contents->csd).capacity();
    if (stated != size)
      return fail(path + " holds " + std::to_string(size) + " bytes but the CSD in " + sidecar + " states " +
                  std::to_string(stated));
    return {std::shared_ptr<CardImage>(new CardImage(path, fd, static_cast<uint32_t>(size), *contents->cid, *contents->csd)),
            {}};
  }
  // A card file with a CID only (written by hand): the CSD joins it, the rest kept as it was,
  // and the file is replaced whole.
  const std::string line = std::string(contents->ends_with_newline ? "" : "\n") + "csd=" + RegisterHex(derived_csd) + "\n";
  // Joined past the limit the card file could never be read again, so the card never opened again.
  if (text.size() + line.size() > kCardFileLimit)
    return fail("cannot add the CSD to the card file " + sidecar + ": with its line the file would hold " +
                std::to_string(text.size() + line.size()) + " bytes, more than a card file holds (at most " +
                std::to_string(kCardFileLimit) + " bytes); shorten the file");
  if (auto written = platform::ReplaceFile(sidecar, text + line); !written.ok)
    return fail("cannot add the CSD to the card file: " + written.error);
  return {std::shared_ptr<CardImage>(new CardImage(path, fd, static_cast<uint32_t>(size), *contents->cid, derived_csd)), {}};
}

bool CardImage::InCard(uint64_t offset, uint64_t length) const {
  return offset <= size_ && length <= size_ - offset;
}

bool CardImage::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!InCard(offset, out.size())) return false;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CardImage::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!InCard(offset, data.size())) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CardImage::Fill(uint64_t offset, uint64_t length, uint8_t value) {
  if (!InCard(offset, length)) return false;
  const std::vector<uint8_t> block(64 * 1024, value);
  while (length > 0) {
    const size_t n = length < block.size() ? static_cast<size_t>(length) : block.size();
    if (!Write(offset, std::span(block.data(), n))) return false;
    offset += n;
    length -= n;
  }
  return true;
}

bool CardImage::Erase(uint64_t offset, uint64_t length) {
  if (!InCard(offset, length)) return false;
  if (length == 0) return true;
  // Freed blocks read back as zero; the file system zeroes the partial blocks at the edges.
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) == 0)
    return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  std::vector<uint8_t> block(64 * 1024);
  const std::vector<uint8_t> zeros(block.size(), 0);
  while (length > 0) {
    const size_t n = length < block.size() ? static_cast<size_t>(length) : block.size();
    const auto piece = std::span(block.data(), n);
    if (!Read(offset, piece)) return false;
    if (!std::equal(piece.begin(), piece.end(), zeros.begin()) && !Write(offset, std::span(zeros.data(), n)))
      return false;
    offset += n;
    length -= n;
  }
  return true;
}

bool CardImage::Sync() { return ::fdatasync(fd_) == 0; }

}  // namespace dock::emulator
