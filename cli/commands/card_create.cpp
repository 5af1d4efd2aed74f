// zolaria card create IMAGE [--size SIZE] [--cid HEX]: a new, blank card image for the emulated
// dock, with its CID and CSD in IMAGE.card beside it. An existing file is never replaced.
#include <charconv>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_registry.hpp"
#include "dock/emulator/card_image.hpp"

namespace cli {
namespace {

namespace emu = dock::emulator;

constexpr const char* kUsage = "  card create IMAGE [--size SIZE] [--cid HEX]\n";

// Bytes, or a whole number of kibibytes (K) or mebibytes (M).
std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = 1ull << 10;
    if (last == 'M' || last == 'm') unit = 1ull << 20;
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
  if (size % (1ull << 20) == 0) return std::to_string(size) + " bytes (" + std::to_string(size >> 20) + "M)";
  if (size % 1024 == 0) return std::to_string(size) + " bytes (" + std::to_string(size >> 10) + "K)";
  return std::to_string(size) + " bytes";
}

int Usage(CommandContext& ctx, const std::string& problem) {
  ctx.err << "zolaria card create: " << problem << "\nusage:\n" << kUsage;
  return kExitUsage;
}

int RunCardCreate(CommandContext& ctx) {
  std::optional<std::string> image;
  std::optional<std::string> size_text, cid_text;
  for (size_t i = 0; i < ctx.args.size(); ++i) {
    const std::string& arg = ctx.args[i];
    auto take = [&](const char* name, std::optional<std::string>& into) -> bool {
      const std::string flag = name;
      if (arg == flag) {
        if (i + 1 >= ctx.args.size()) return false;
        into = ctx.args[++i];
        return true;
      }
      into = arg.substr(flag.size() + 1);
      return true;
    };
    if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
      if (!take("--size", size_text)) return Usage(ctx, "--size needs a value");
    } else if (arg == "--cid" || arg.rfind("--cid=", 0) == 0) {
      if (!take("--cid", cid_text)) return Usage(ctx, "--cid needs a value");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(ctx, "unknown option '" + arg + "'");
    } else if (image) {
      return Usage(ctx, "one card image at a time");
    } else {
      image = arg;
    }
  }
  if (!image) return Usage(ctx, "which card image?");

  uint64_t size = emu::kDefaultCardSize;
  if (size_text) {
    auto parsed = ParseSize(*size_text);
    if (!parsed) return Usage(ctx, "bad size '" + *size_text + "' (bytes, or a number with K or M)");
    size = *parsed;
  }
  std::optional<emu::CardRegister> cid;
  if (cid_text) {
    cid = emu::ParseRegisterHex(*cid_text);
    if (!cid) return Usage(ctx, "bad CID '" + *cid_text + "' (32 hexadecimal digits)");
  }

  auto made = emu::CardImage::Create(*image, size, cid);
  if (!made.image) {
    ctx.err << "zolaria card create: " << made.error << "\n";
    return kExitFailure;
  }
  const auto& card = *made.image;
  const auto fields = emu::ReadCsdCapacityFields(card.csd());
  ctx.out << "created card image " << *image << "\n"
          << "  size      " << SizeWords(card.size()) << ", blank (not formatted)\n"
          << "  capacity  " << emu::CsdCapacity(card.csd()) << " bytes as the CSD states it (READ_BL_LEN "
          << int{fields.read_bl_len} << ", C_SIZE " << fields.c_size << ", C_SIZE_MULT " << int{fields.c_size_mult}
          << ")\n"
          << "  CID       " << emu::RegisterHex(card.cid()) << (cid ? "\n" : " (random)\n")
          << "  CSD       " << emu::RegisterHex(card.csd()) << "\n"
          << "  card file " << emu::CardImage::SidecarPath(*image) << "\n";
  return kExitOk;
}

const CommandRegistrar registrar({"card create", kUsage, RunCardCreate});

}  // namespace
}  // namespace cli
