#pragma once
// The emulated watch's MMC card: an image file holding exactly the card's bytes (a raw copy of a
// real card is a valid image) and, beside it in IMAGE.card, the card's CID and CSD as key=value
// lines. Reads and writes go straight to the file, nothing is cached: every byte written is in
// the file when the call returns, also for a program that reads the image meanwhile or after
// this one was killed. Sync hands it on to the disk.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dock/emulator/mmc_registers.hpp"
#include "platform/image_file.hpp"
#include "platform/owner_lock.hpp"

namespace dock::emulator {

class CardImage;

// The most bytes a card file may hold: a few short lines, read in one go.
inline constexpr size_t kCardFileLimit = 4096;

struct CardImageResult {
  std::shared_ptr<CardImage> image;  // empty on failure
  std::string error;                 // why, for the user
};

class CardImage {
 public:
  // The file beside an image that holds what the card keeps apart from its bytes.
  static std::string SidecarPath(const std::string& image_path);

  // A new card of `size` bytes, all zero, with the given CID or a random one. Never replaces an
  // existing image or card file.
  static CardImageResult Create(const std::string& path, uint64_t size, std::optional<CardRegister> cid = std::nullopt);
  // The lock file beside an image, held by the program whose dock has the card.
  static std::string LockPath(const std::string& image_path);

  // An existing image. Without a card file one is made (random CID, CSD from the image's size);
  // a card file whose CSD disagrees with the image's size is refused. Held by one program at a
  // time: while another has it open, refused with "the watch is in use by NAME, process N".
  static CardImageResult Open(const std::string& path);

  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  uint32_t size() const { return size_; }
  const CardRegister& cid() const { return cid_; }
  const CardRegister& csd() const { return csd_; }
  const std::string& path() const { return path_; }

  // Whole reads and writes inside the card; false (and nothing touched) when the range leaves
  // the card, false when the file refuses. Safe from several threads at once.
  bool Read(uint64_t offset, std::span<uint8_t> out) const;
  bool Write(uint64_t offset, std::span<const uint8_t> data);
  // Sets `length` bytes from `offset` to `value`.
  bool Fill(uint64_t offset, uint64_t length, uint8_t value);
  // Sets `length` bytes from `offset` to zero, as an erase does, without making a sparse image
  // less sparse: it frees the range's blocks where the file system can, else it writes zeros
  // only where the range holds something else.
  bool Erase(uint64_t offset, uint64_t length);
  // Hands what was written to the storage below.
  bool Sync();

 private:
  CardImage(std::string path, std::unique_ptr<platform::ImageFile> file, uint32_t size, CardRegister cid,
            CardRegister csd);
  static CardImageResult OpenUnlocked(const std::string& path);
  bool InCard(uint64_t offset, uint64_t length) const;

  std::shared_ptr<platform::OwnerLock> owner_;  // first in, last out: held while the file is open
  std::string path_;
  std::unique_ptr<platform::ImageFile> file_;
  uint32_t size_ = 0;
  CardRegister cid_{};
  CardRegister csd_{};
};

}  // namespace dock::emulator
