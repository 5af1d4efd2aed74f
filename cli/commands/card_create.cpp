// zolaria card create IMAGE [--size SIZE] [--cid HEX]: a new, blank card image for the emulated
// dock, with its CID and CSD in IMAGE.card beside it. An existing file is never replaced.
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_registry.hpp"
#include "dock/emulator/card_image.hpp"
#include "platform/file_space.hpp"

namespace cli {
namespace {

namespace emu = dock::emulator;

// Bytes, or a whole number of kibibytes (K), mebibytes (M) or gibibytes (G).
std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = 1ull << 10;
    if (last == 'M' || last == 'm') unit = 1ull << 20;
    if (last == 'G' || last == 'g') unit = 1ull << 30;
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > (~uint64_t{0}) / unit) return std::nullopt;
  return value * unit;
}

std::string SizeWords(uint64_t size) {
  if (size % (1ull << 30) == 0) return std::to_string(size) + " bytes (" + std::to_string(size >> 30) + "G)";
  if (size % (1ull << 20) == 0) return std::to_string(size) + " bytes (" + std::to_string(size >> 20) + "M)";
  if (size % 1024 == 0) return std::to_string(size) + " bytes (" + std::to_string(size >> 10) + "K)";
  return std::to_string(size) + " bytes";
}

// The card file names its image on a line of its own; a line break in the name would end that
// line early and leave a card that can never be opened again.
bool NameFitsTheCardFile(const std::string& image) { return image.find_first_of("\r\n") == std::string::npos; }

struct Options {
  std::vector<std::string> images;
  std::optional<std::string> size_text, cid_text;
};

int RunCardCreate(CommandContext& ctx, const Options& options) {
  if (options.images.empty()) return ctx.UsageError("which card image?");
  if (options.images.size() > 1) return ctx.UsageError("one card image at a time");
  const std::string& image = options.images.front();
  const auto& size_text = options.size_text;
  const auto& cid_text = options.cid_text;
  if (!NameFitsTheCardFile(image))
    return ctx.UsageError("a card image name cannot hold a line break (its card file keeps the name on one line)");

  uint64_t size = emu::kDefaultCardSize;
  if (size_text) {
    auto parsed = ParseSize(*size_text);
    if (!parsed) return ctx.UsageError("bad size '" + *size_text + "' (bytes, or a number with K, M or G)");
    size = *parsed;
  }
  std::optional<emu::CardRegister> cid;
  if (cid_text) {
    cid = emu::ParseRegisterHex(*cid_text);
    if (!cid) return ctx.UsageError("bad CID '" + *cid_text + "' (32 hexadecimal digits)");
  }

  auto made = emu::CardImage::Create(image, size, cid);
  if (!made.image) return ctx.Fail(made.error);
  // A full disk shows now rather than at the first download onto the card.
  std::string error;
  if (!platform::ReserveFileSpace(image, size, &error)) {
    made.image.reset();
    std::error_code ec;
    std::filesystem::remove(image, ec);
    std::filesystem::remove(emu::CardImage::SidecarPath(image), ec);
    return ctx.Fail(error + "; no card image was made");
  }
  const auto& card = *made.image;
  const auto fields = emu::ReadCsdCapacityFields(card.csd());
  ctx.out << "created card image " << image << "\n"
          << "  size      " << SizeWords(card.size()) << ", blank (not formatted)\n"
          << "  capacity  " << emu::CsdCapacity(card.csd()) << " bytes as the CSD states it (READ_BL_LEN "
          << int{fields.read_bl_len} << ", C_SIZE " << fields.c_size << ", C_SIZE_MULT " << int{fields.c_size_mult}
          << ")\n"
          << "  CID       " << emu::RegisterHex(card.cid()) << (cid ? "\n" : " (random)\n")
          << "  CSD       " << emu::RegisterHex(card.csd()) << "\n"
          << "  card file " << emu::CardImage::SidecarPath(image) << "\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& take) {
  auto options = std::make_shared<Options>();
  take.Arguments("IMAGE", options->images, "the new card image; IMAGE.card beside it gets the card's registers");
  take.Value("--size", "SIZE", options->size_text, "the card's size: bytes, or a number with K, M or G (default 32M)");
  take.Value("--cid", "HEX", options->cid_text, "the card's CID register as 32 hexadecimal digits (default: random)");
  return [options](CommandContext& ctx) { return RunCardCreate(ctx, *options); };
}

const CommandRegistrar registrar({"card create", "card create IMAGE [--size SIZE] [--cid HEX]",
                                  "a new, blank card image for the emulated dock; never replaces a file", Define});

}  // namespace
}  // namespace cli
