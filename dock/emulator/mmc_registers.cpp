/*
 * Turns a card size in bytes into the capacity fields of a CSD and back, and builds, checksums,
 * prints and parses the 16-byte registers. CapacityFieldsFor decides which sizes are possible, and
 * both the neighbour search and the refusal text ask it, so the three agree. Its fields go to
 * MakeCsd, which packs them bit by bit into a zeroed register and adds the CRC last.
 * ReadCsdCapacityFields takes the same bits out again, so the positions in those two functions
 * must change together. The functions share no state.
 */
#include "dock/emulator/mmc_registers.hpp"

#include <cstdio>
#include <random>

namespace dock::emulator {
namespace {

// MMC cards read in blocks of 512 to 2048 bytes.
constexpr uint8_t kMinReadBlLen = 9;
constexpr uint8_t kMaxReadBlLen = 11;
// C_SIZE has 12 bits and holds the unit count minus one, so 1 to 4096 units can be written.
constexpr uint64_t kMaxCSizePlusOne = 4096;

// Register bits [high..low] as the card numbers them (bit 127 is the top bit of byte 0).
void PutBits(CardRegister& reg, unsigned high, unsigned low, uint32_t value) {
  // Each bit is set or cleared, so a field can be written over an earlier value; bits of value
  // beyond the field's width are dropped. A field may cross bytes: bits 73-62 run from bit 1 of
  // byte 6, through byte 7, to bit 6 of byte 8.
  for (unsigned bit = low; bit <= high; ++bit) {
    const unsigned byte = 15 - bit / 8;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if ((value >> (bit - low)) & 1u)
      reg[byte] = static_cast<uint8_t>(reg[byte] | mask);
    else
      reg[byte] = static_cast<uint8_t>(reg[byte] & ~mask);
  }
}

// Covers bytes 0-14, so it must run after the last change to them. The CRC sits in bits 7-1 and
// the lowest bit is the end bit, fixed at 1.
void SealCrc(CardRegister& reg) { reg[15] = static_cast<uint8_t>((Crc7(reg.data(), 15) << 1) | 1u); }

// Adds the largest unit, M or K, that divides the size exactly, so nothing is rounded: 999424
// gives "999424 (976K)", and a size that is no multiple of 1024 is printed alone.
std::string SizeText(uint64_t size) {
  char text[64];
  if (size % (1u << 20) == 0)
    std::snprintf(text, sizeof text, "%llu (%lluM)", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(size >> 20));
  else if (size % 1024 == 0)
    std::snprintf(text, sizeof text, "%llu (%lluK)", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(size >> 10));
  else
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(size));
  return text;
}

}  // namespace

std::optional<CsdCapacityFields> CapacityFieldsFor(uint64_t size) {
  // The upper bound matters on its own: 4096 units of 2^20 bytes would fit the fields, but that is
  // 4 GiB, which a 32-bit capacity reads as 0.
  if (size < kSmallestCardSize || size >= kCardSizeLimit) return std::nullopt;
  // Smallest block length and multiplier first: the largest C_SIZE, as cards usually state it.
  for (uint8_t bl = kMinReadBlLen; bl <= kMaxReadBlLen; ++bl) {
    for (uint8_t mult = 0; mult <= 7; ++mult) {
      // The unit runs from 2^11 to 2^20 bytes. For 32 MiB with block length 2^9, multipliers 0 and
      // 1 need 16384 and 8192 units, too many; multiplier 2 needs 4096, so the result is {9, 4095,
      // 2}.
      const unsigned shift = bl + mult + 2u;
      const uint64_t unit = uint64_t{1} << shift;
      if (size % unit != 0) continue;
      const uint64_t count = size / unit;
      if (count >= 1 && count <= kMaxCSizePlusOne)
        return CsdCapacityFields{bl, static_cast<uint16_t>(count - 1), mult};
    }
  }
  return std::nullopt;
}

NearestCardSizes NearestValidCardSizes(uint64_t size) {
  // Sizes out of range have their nearest neighbours at the ends of the range.
  const uint64_t at = size < kSmallestCardSize ? kSmallestCardSize
                      : size >= kCardSizeLimit ? kCardSizeLimit - 1
                                               : size;
  NearestCardSizes nearest;
  // Every valid size is a multiple of 2^k (k = 11..20) with at most 4096 units.
  for (unsigned shift = kMinReadBlLen + 2u; shift <= kMaxReadBlLen + 9u; ++shift) {
    const uint64_t unit = uint64_t{1} << shift;
    // Neither candidate need be valid: down can fall under the smallest card and up can reach 4
    // GiB, so each goes through CapacityFieldsFor. For 1000000 and a unit of 2048 they are 999424
    // and 1001472.
    const uint64_t down = at / unit * unit;
    const uint64_t up = down == at ? at : down + unit;
    for (uint64_t candidate : {down, up}) {
      if (!CapacityFieldsFor(candidate)) continue;
      // A valid size is its own neighbour on both sides, since both comparisons admit equality.
      if (candidate <= at && (!nearest.below || candidate > *nearest.below)) nearest.below = candidate;
      if (candidate >= at && (!nearest.above || candidate < *nearest.above)) nearest.above = candidate;
    }
  }
  // The search ran from the clamped value, which would count on both sides if it were itself
  // valid. The side beyond the range is therefore emptied.
  if (size < kSmallestCardSize) nearest.below.reset();
  if (size >= kCardSizeLimit) nearest.above.reset();
  return nearest;
}

std::string CardSizeProblem(uint64_t size) {
  if (CapacityFieldsFor(size)) return {};
  std::string why;
  if (size < kSmallestCardSize)
    why = "a card needs at least 16896 bytes (0x4200) for its directory";
  else if (size >= kCardSizeLimit)
    why = "a card's capacity must stay below 4 GiB";
  else
    why = "no card's CSD states that capacity";
  const auto nearest = NearestValidCardSizes(size);
  std::string text = "card size " + std::to_string(size) + " is not possible: " + why;
  if (nearest.below || nearest.above) {
    text += "; nearest possible sizes: ";
    if (nearest.below) text += SizeText(*nearest.below);
    if (nearest.below && nearest.above) text += " and ";
    if (nearest.above) text += SizeText(*nearest.above);
  }
  return text;
}

CardRegister MakeCsd(const CsdCapacityFields& fields) {
  // Bits that no call below writes stay zero.
  CardRegister csd{};
  PutBits(csd, 127, 126, 1);     // CSD_STRUCTURE: version 1.1
  PutBits(csd, 125, 122, 3);     // SPEC_VERS: MMC 3.1
  PutBits(csd, 119, 112, 0x26);  // TAAC
  PutBits(csd, 111, 104, 0x01);  // NSAC
  PutBits(csd, 103, 96, 0x2A);   // TRAN_SPEED: 20 Mbit/s
  PutBits(csd, 95, 84, 0x0F5);   // CCC
  PutBits(csd, 83, 80, fields.read_bl_len);
  PutBits(csd, 79, 79, 1);       // READ_BL_PARTIAL
  PutBits(csd, 73, 62, fields.c_size);
  PutBits(csd, 61, 59, 5);       // VDD_R_CURR_MIN
  PutBits(csd, 58, 56, 5);       // VDD_R_CURR_MAX
  PutBits(csd, 55, 53, 5);       // VDD_W_CURR_MIN
  PutBits(csd, 52, 50, 5);       // VDD_W_CURR_MAX
  PutBits(csd, 49, 47, fields.c_size_mult);
  PutBits(csd, 46, 42, 0x1F);    // ERASE_GRP_SIZE
  PutBits(csd, 41, 37, 0x1F);    // ERASE_GRP_MULT
  PutBits(csd, 28, 26, 4);       // R2W_FACTOR
  PutBits(csd, 25, 22, 9);       // WRITE_BL_LEN: 512
  SealCrc(csd);
  return csd;
}

CsdCapacityFields ReadCsdCapacityFields(const CardRegister& b) {
  CsdCapacityFields f;
  f.read_bl_len = static_cast<uint8_t>(b[5] & 0x0F);
  // C_SIZE is split 2, 8 and 2 bits over three bytes: 4095 is 3 * 1024 + 255 * 4 + 3.
  f.c_size = static_cast<uint16_t>((b[6] & 0x03) * 1024 + b[7] * 4 + (b[8] >> 6));
  // The multiplier's top two bits end byte 9 and its lowest bit starts byte 10.
  f.c_size_mult = static_cast<uint8_t>((b[9] & 0x03) * 2 + (b[10] >> 7));
  return f;
}

uint32_t CsdCapacity(const CardRegister& csd) {
  // The cast keeps the low 32 bits, so fields that state 4 GiB or more wrap; compare capacity()
  // itself where that matters.
  return static_cast<uint32_t>(ReadCsdCapacityFields(csd).capacity());
}

CardRegister MakeRandomCid() {
  std::random_device device;
  std::mt19937 generator(device());
  // The distribution is over int because the standard does not allow it for 8-bit types.
  std::uniform_int_distribution<int> byte(0, 255);
  CardRegister cid{};
  for (size_t i = 0; i < 15; ++i) cid[i] = static_cast<uint8_t>(byte(generator));
  SealCrc(cid);
  return cid;
}

uint8_t Crc7(const uint8_t* bytes, size_t count) {
  unsigned crc = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned value = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // After the shift, bit 7 is the bit leaving the 7-bit remainder. If it differs from the next
      // message bit, the polynomial x^7 + x^3 + 1 is applied through its low terms, 0x09.
      if (((value & 0x80u) ^ (crc & 0x80u)) != 0) crc ^= 0x09u;
      value <<= 1;
    }
  }
  // Bits shifted out above bit 6 pile up during the loop and are dropped here.
  return static_cast<uint8_t>(crc & 0x7Fu);
}

std::string RegisterHex(const CardRegister& reg) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : reg) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::optional<CardRegister> ParseRegisterHex(std::string_view text) {
  // The exact length keeps 2 * i + 1 within the text below, and leaves no room for a prefix or
  // separators.
  if (text.size() != 32) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  CardRegister reg{};
  for (size_t i = 0; i < 16; ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    reg[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return reg;
}

}  // namespace dock::emulator
