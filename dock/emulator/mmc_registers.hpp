#pragma once
// The emulated card's MMC registers: a CSD whose capacity fields give the card's size back, and
// a CID. Both are kept as the card sends them: byte 0 holds register bits 127-120.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dock::emulator {

using CardRegister = std::array<uint8_t, 16>;

inline constexpr uint64_t kDefaultCardSize = 32ull << 20;
inline constexpr uint64_t kSmallestCardSize = 0x4200;       // header, song index, animation area
inline constexpr uint64_t kCardSizeLimit = 1ull << 32;      // capacity is read as a 32-bit value

// The capacity fields of a version 1 CSD.
struct CsdCapacityFields {
  uint8_t read_bl_len = 0;   // 4 bits: block length 2^n
  uint16_t c_size = 0;       // 12 bits
  uint8_t c_size_mult = 0;   // 3 bits
  uint64_t capacity() const {
    return (uint64_t{c_size} + 1) << (c_size_mult + 2 + read_bl_len);
  }
};

// How a card of `size` bytes writes its capacity, or empty when no CSD holds that size (block
// lengths 512, 1024 and 2048 as MMC cards use them, below 4 GiB, at least kSmallestCardSize).
std::optional<CsdCapacityFields> CapacityFieldsFor(uint64_t size);

// The nearest sizes a CSD can hold on either side of `size` (empty where none exists).
struct NearestCardSizes {
  std::optional<uint64_t> below;
  std::optional<uint64_t> above;
};
NearestCardSizes NearestValidCardSizes(uint64_t size);

// Why `size` cannot be a card's size, naming the nearest sizes that can; empty when it can.
std::string CardSizeProblem(uint64_t size);

// A version 1.x MMC CSD for a card of that capacity (a 3.x card, 512-byte write blocks, CRC set).
CardRegister MakeCsd(const CsdCapacityFields& fields);
// The capacity fields as read from a CSD, and the capacity they give as a 32-bit value.
CsdCapacityFields ReadCsdCapacityFields(const CardRegister& csd);
uint32_t CsdCapacity(const CardRegister& csd);

// A CID with random contents and a valid CRC in its last byte.
CardRegister MakeRandomCid();

// The CRC7 of MMC registers over `bytes`, as it sits in bits 7-1 of the last byte.
uint8_t Crc7(const uint8_t* bytes, size_t count);

// 32 hexadecimal digits, upper case.
std::string RegisterHex(const CardRegister& reg);
// Exactly 32 hexadecimal digits (either case); empty otherwise.
std::optional<CardRegister> ParseRegisterHex(std::string_view text);

}  // namespace dock::emulator
