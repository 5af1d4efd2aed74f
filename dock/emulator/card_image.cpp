#include "dock/emulator/card_image.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/bounded_file.hpp"
#include "platform/replace_file.hpp"

namespace dock::emulator {
namespace {

// The first line starts with '#', so ReadSidecar skips it; the other two are the keys it looks
// for.
std::string SidecarText(const std::string& image_path, const CardRegister& cid, const CardRegister& csd) {
  return "# Zolaria emulated card: the registers of the card whose bytes are in " + image_path + "\n" +
         "cid=" + RegisterHex(cid) + "\n" + "csd=" + RegisterHex(csd) + "\n";
}

// Makes the card file, whole or not at all; fails when something has its name already, so a
// card file made meanwhile by another program is never replaced. Empty on success, else why.
std::string CreateSidecar(const std::string& sidecar, const std::string& text) {
  const auto made = platform::CreateNewFile(sidecar, text);
  return made.ok ? std::string() : "cannot create card file " + made.error;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as existing. A status
  // that cannot be read counts as absent, and the exclusive create that follows then decides.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Missing is kept apart from Failed because Open answers the first by making a card file and the
// second by giving up.
enum class SmallRead { Read, Missing, Failed };

// Reads the card file without ever blocking or reading more than `limit` bytes: a FIFO, a
// device or a folder in its place is refused with a message naming it.
SmallRead ReadSmallFile(const std::string& path, size_t limit, std::string& text, std::string& error) {
  const auto read = platform::ReadBoundedFile(path, platform::FileRule{"card file", limit, platform::kRegularFile});
  switch (read.fault) {
    case platform::FileFault::None:
      text.assign(read.bytes.begin(), read.bytes.end());
      return SmallRead::Read;
    case platform::FileFault::NotFound:
      return SmallRead::Missing;
    case platform::FileFault::Folder:
      error = path + " is a folder; the card file beside an image must be a text file";
      break;
    case platform::FileFault::WrongKind:
      error = path + " is not a regular file; the card file beside an image must be a text file";
      break;
    default:
      error = read.error;  // names the file; too large ones with the limit
      break;
  }
  text.clear();
  return SmallRead::Failed;
}

// A cid is required by the time ReadSidecar returns this; a csd may be absent, and Open then
// derives one.
struct SidecarContents {
  std::optional<CardRegister> cid;
  std::optional<CardRegister> csd;
  bool ends_with_newline = true;
};

// Reads IMAGE.card; empty result with `missing` set when it does not exist.
std::optional<SidecarContents> ReadSidecar(const std::string& sidecar, bool& missing, std::string& text,
                                           std::string& error) {
  // An empty result therefore has two meanings: with `missing` false, `error` says what went
  // wrong.
  const SmallRead read = ReadSmallFile(sidecar, kCardFileLimit, text, error);
  missing = read == SmallRead::Missing;
  if (read != SmallRead::Read) return std::nullopt;
  SidecarContents contents;
  // An empty text counts as ended, so a line joined to it needs no newline in front.
  contents.ends_with_newline = text.empty() || text.back() == '\n';
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // getline strips only the '\n', so a file with CRLF line ends would otherwise leave a '\r' in
    // the value and spoil the register.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      error = sidecar + " line " + std::to_string(number) + ": expected key=value";
      return std::nullopt;
    }
    // Nothing is trimmed: "cid =..." has the key "cid " with a space, and is passed over as an
    // unknown key.
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "cid" || key == "csd") {
      // A malformed register ends the whole read, while a repeated key simply replaces the earlier
      // value.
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

// Checks nothing itself: size, registers and file must already have been settled by Create or
// Open.
CardImage::CardImage(std::string path, std::unique_ptr<platform::ImageFile> file, uint32_t size, CardRegister cid,
                     CardRegister csd)
    : path_(std::move(path)), file_(std::move(file)), size_(size), cid_(cid), csd_(csd) {}

CardImage::~CardImage() {
  // The outcome is dropped here; a caller who needs to know it calls Sync first.
  if (file_) file_->Flush();
}

CardImageResult CardImage::Create(const std::string& path, uint64_t size, std::optional<CardRegister> cid) {
  // Must come first: the dereference of CapacityFieldsFor and the narrowing to 32 bits below both
  // rely on a size that passed this check.
  if (auto problem = CardSizeProblem(size); !problem.empty()) return {nullptr, problem};
  const std::string sidecar = SidecarPath(path);
  // These two tests give the clear messages early; a file that appears after them is still caught
  // when the image or the card file is created.
  if (Exists(path))
    return {nullptr, path + " already exists; a card image is never overwritten (remove it first to replace it)"};
  if (Exists(sidecar))
    return {nullptr, sidecar + " already exists; it holds another card's registers (remove it first)"};

  auto made = platform::ImageFile::Create(path, size);
  if (!made.file) {
    if (made.fault == platform::ImageFileFault::Exists)
      return {nullptr, path + " already exists; a card image is never overwritten"};
    return {nullptr, "cannot create card image " + path + ": " + made.reason};
  }
  const CardRegister card_cid = cid ? *cid : MakeRandomCid();
  const CardRegister csd = MakeCsd(*CapacityFieldsFor(size));
  if (auto error = CreateSidecar(sidecar, SidecarText(path, card_cid, csd)); !error.empty()) {
    // The file is closed before it is removed, since some platforms do not delete an open file.
    // The image was made by this very call, so no older card is lost, and the path is free for
    // another try.
    made.file.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {nullptr, error};
  }
  return {std::shared_ptr<CardImage>(new CardImage(path, std::move(made.file), static_cast<uint32_t>(size), card_cid, csd)),
          {}};
}

std::string CardImage::LockPath(const std::string& image_path) { return image_path + ".lock"; }

CardImageResult CardImage::Open(const std::string& path) {
  // One dock on a card at a time, as a real watch sits in one dock: a second program is told who
  // holds it and touches nothing.
  // A folder where no lock file can be made leaves the image unguarded rather than unusable.
  std::shared_ptr<platform::OwnerLock> owner;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    std::string holder, lock_error;
    owner = platform::OwnerLock::TryTake(LockPath(path), holder, lock_error);
    if (!owner && !holder.empty()) return {nullptr, "the watch is in use by " + holder + " (" + path + ")"};
  }
  CardImageResult result = OpenUnlocked(path);
  if (result.image) result.image->owner_ = std::move(owner);
  return result;
}

CardImageResult CardImage::OpenUnlocked(const std::string& path) {
  auto opened = platform::ImageFile::Open(path);
  switch (opened.fault) {
    case platform::ImageFileFault::None: break;
    case platform::ImageFileFault::NotFound:
      return {nullptr, "card image " + path + " not found (make one with: zolaria card create " + path + ")"};
    case platform::ImageFileFault::NotRegular:
      return {nullptr, path + " is not a regular file; the emulated dock needs a card image file"};
    default:
      return {nullptr, "cannot open card image " + path + ": " + opened.reason};
  }
  const uint64_t size = opened.file->size();
  if (auto problem = CardSizeProblem(size); !problem.empty())
    return {nullptr, path + " cannot be a card image: " + problem};
  const CardRegister derived_csd = MakeCsd(*CapacityFieldsFor(size));
  auto image = [&](const CardRegister& cid, const CardRegister& csd) {
    return CardImageResult{
        std::shared_ptr<CardImage>(new CardImage(path, std::move(opened.file), static_cast<uint32_t>(size), cid, csd)),
        {}};
  };

  const std::string sidecar = SidecarPath(path);
  bool missing = false;
  std::string text;
  std::string error;
  auto contents = ReadSidecar(sidecar, missing, text, error);
  if (!contents && !missing) return {nullptr, error};
  if (missing) {
    const CardRegister cid = MakeRandomCid();
    if (auto created = CreateSidecar(sidecar, SidecarText(path, cid, derived_csd)); !created.empty())
      return {nullptr, created};
    return image(cid, derived_csd);
  }
  if (contents->csd) {
    // Compared whole: a CSD stating 4 GiB or more must not pass by wrapping round to the size.
    const uint64_t stated = ReadCsdCapacityFields(*contents->csd).capacity();
    if (stated != size)
      return {nullptr, path + " holds " + std::to_string(size) + " bytes but the CSD in " + sidecar + " states " +
                           std::to_string(stated)};
    return image(*contents->cid, *contents->csd);
  }
  // A card file with a CID only (written by hand): the CSD joins it, the rest kept as it was,
  // and the file is replaced whole.
  const std::string line = std::string(contents->ends_with_newline ? "" : "\n") + "csd=" + RegisterHex(derived_csd) + "\n";
  // Joined past the limit the card file could never be read again, so the card never opened again.
  if (text.size() + line.size() > kCardFileLimit)
    return {nullptr, "cannot add the CSD to the card file " + sidecar + ": with its line the file would hold " +
                         std::to_string(text.size() + line.size()) + " bytes, more than a card file holds (at most " +
                         std::to_string(kCardFileLimit) + " bytes); shorten the file"};
  if (auto written = platform::ReplaceFile(sidecar, text + line); !written.ok)
    return {nullptr, "cannot add the CSD to the card file: " + written.error};
  return image(*contents->cid, derived_csd);
}

bool CardImage::InCard(uint64_t offset, uint64_t length) const {
  // Subtracting avoids the overflow that offset + length could have, and the first test keeps the
  // subtraction from going below zero. With size_ 1000, offset 900 takes length 100 but not 101,
  // and offset 1000 takes only length 0.
  return offset <= size_ && length <= size_ - offset;
}

bool CardImage::Read(uint64_t offset, std::span<uint8_t> out) const {
  return InCard(offset, out.size()) && file_->Read(offset, out);
}

bool CardImage::Write(uint64_t offset, std::span<const uint8_t> data) {
  return InCard(offset, data.size()) && file_->Write(offset, data);
}

bool CardImage::Fill(uint64_t offset, uint64_t length, uint8_t value) {
  // The whole range is tested before the loop, so a range that leaves the card changes nothing; a
  // write that fails midway leaves the earlier pieces filled.
  if (!InCard(offset, length)) return false;
  const std::vector<uint8_t> block(64 * 1024, value);
  while (length > 0) {
    // A length of 150000 goes out as 65536, 65536 and 18928 bytes.
    const size_t n = length < block.size() ? static_cast<size_t>(length) : block.size();
    if (!Write(offset, std::span(block.data(), n))) return false;
    offset += n;
    length -= n;
  }
  return true;
}

bool CardImage::Erase(uint64_t offset, uint64_t length) {
  if (!InCard(offset, length)) return false;
  // An empty range is done already, so the file is not asked to free zero bytes.
  if (length == 0) return true;
  // Freed blocks read back as zero; the file system zeroes the partial blocks at the edges.
  switch (file_->Free(offset, length)) {
    case platform::ImageFile::Freed::Yes: return true;
    case platform::ImageFile::Freed::Failed: return false;
    // Only this outcome goes on to the loop below; a failed free is reported and not retried by
    // writing zeros.
    case platform::ImageFile::Freed::NotSupported: break;
  }
  std::vector<uint8_t> block(64 * 1024);
  const std::vector<uint8_t> zeros(block.size(), 0);
  while (length > 0) {
    const size_t n = length < block.size() ? static_cast<size_t>(length) : block.size();
    const auto piece = std::span(block.data(), n);
    if (!Read(offset, piece)) return false;
    // A piece that is all zero is left alone, which keeps holes in a sparse image; a single other
    // byte makes the whole piece, up to 64 KiB, be written.
    if (!std::equal(piece.begin(), piece.end(), zeros.begin()) && !Write(offset, std::span(zeros.data(), n)))
      return false;
    offset += n;
    length -= n;
  }
  return true;
}

// Unlike the flush in the destructor, this one tells the caller whether it worked.
bool CardImage::Sync() { return file_->Flush(); }

}  // namespace dock::emulator
