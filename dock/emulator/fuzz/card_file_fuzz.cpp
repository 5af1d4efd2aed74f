// Fuzz target for the card file beside a card image (IMAGE.card: cid= and csd= lines). The first
// byte picks the image's size, the rest is the card file; the image is opened as the emulator
// opens it. An accepted card file must give the registers its lines state, be kept as it was
// (a CSD only ever appended, and only while the file stays within its limit), and open again to
// the same card; a refused one is left untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/mmc_registers.hpp"

namespace {

using namespace dock::emulator;

// Sparse files, so even the large ones cost nothing; the last is no card's size.
constexpr std::array<uint64_t, 5> kSizes = {32768, 1ull << 20, kDefaultCardSize, 128ull << 20, 0x4200};

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "card file invariant broken: %s\n", what);
  std::abort();
}

// One folder per process, removed at exit (each input's files are removed after it).
class TempFolder {
 public:
  TempFolder() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path_ = std::string(base) + "/card_file_fuzz.XXXXXX";
    Check(::mkdtemp(path_.data()) != nullptr, "temporary folder");
  }
  ~TempFolder() { ::rmdir(path_.c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Folder() {
  static const TempFolder folder;
  return folder.path();
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  Check(static_cast<bool>(out), "writing the card file");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The card file as its lines read: nullopt where a line is malformed or no cid is given.
struct Expected {
  CardRegister cid{};
  std::optional<CardRegister> csd;
};
std::optional<Expected> ReadLines(std::string_view text) {
  std::optional<CardRegister> cid, csd;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    if (key != "cid" && key != "csd") continue;
    const auto reg = ParseRegisterHex(line.substr(eq + 1));
    if (!reg) return std::nullopt;
    (key == "cid" ? cid : csd) = *reg;
  }
  if (!cid) return std::nullopt;
  return Expected{*cid, csd};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t image_size = kSizes[data[0] % kSizes.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string image = Folder() + "/card.img";
  const std::string card_file = CardImage::SidecarPath(image);
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(image_size)) == 0, "making the image");
  ::close(fd);
  WriteFile(card_file, text);

  const auto expected = ReadLines(text);
  const bool size_possible = CapacityFieldsFor(image_size).has_value();
  const bool size_agrees = expected && (!expected->csd || ReadCsdCapacityFields(*expected->csd).capacity() == image_size);
  // A CSD is joined only while the file stays within the limit, so it can be read again.
  const size_t csd_line = (text.empty() || text.back() == '\n' ? 0 : 1) + std::string_view("csd=").size() + 32 + 1;
  const bool joins = text.size() <= kCardFileLimit && (!expected || expected->csd || text.size() + csd_line <= kCardFileLimit);
  const CardImageResult opened = CardImage::Open(image);
  Check((opened.image != nullptr) == (opened.error.empty()), "an image or a reason");
  Check((opened.image != nullptr) == (size_possible && size_agrees && joins),
        "accepted exactly when the lines are sound and a CSD joined to them fits");

  const std::string after = ReadFile(card_file);
  if (!opened.image) {
    Check(after == text, "a refused card file is left as it was");
  } else {
    const CardImage& card = *opened.image;
    Check(card.size() == image_size, "the image's size");
    Check(card.cid() == expected->cid, "the cid the file states");
    Check(ReadCsdCapacityFields(card.csd()).capacity() == image_size, "the CSD states the size");
    if (expected->csd) {
      Check(card.csd() == *expected->csd, "the csd the file states");
      Check(after == text, "a complete card file is left as it was");
    } else {
      Check(after.starts_with(text) && after.size() > text.size(), "a CSD is only appended");
      Check(after.ends_with("csd=" + RegisterHex(card.csd()) + "\n"), "the appended line");
    }
    std::array<uint8_t, 512> block{};
    Check(card.Read(0, block) && !card.Read(image_size - 1, block), "reads stay inside the card");

    const CardImageResult again = CardImage::Open(image);
    Check(again.image && again.image->cid() == card.cid() && again.image->csd() == card.csd(),
          "the card opens again the same");
    Check(ReadFile(card_file) == after, "opening again changes nothing");
  }
  ::unlink(card_file.c_str());
  ::unlink(image.c_str());
  return 0;
}
