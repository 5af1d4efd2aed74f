#pragma once
// The channel's byte FIFO of fixed capacity (8192 bytes to the dock, 4096 from it). Put stores
// what fits and says how much; take and peek copy out what is there; drop consumes without
// copying. Both positions wrap at the end of the buffer. Not locked: the device's spin lock
// guards it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dock::driver {

inline constexpr size_t kTransmitQueueSize = 8192;
inline constexpr size_t kReceiveQueueSize = 4096;

class RingQueue {
 public:
  explicit RingQueue(size_t capacity) : buffer_(capacity) {}
  size_t Put(std::span<const uint8_t> data);
  size_t Take(std::span<uint8_t> out);
  size_t Peek(std::span<uint8_t> out) const;
  size_t Drop(size_t n);
  size_t count() const { return count_; }
  size_t capacity() const { return buffer_.size(); }
  size_t free() const { return buffer_.size() - count_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
};

}  // namespace dock::driver
