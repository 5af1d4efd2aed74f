#include "dock/driver/ring_queue.hpp"

#include <algorithm>

namespace dock::driver {

size_t RingQueue::Put(std::span<const uint8_t> data) {
  const size_t n = std::min(data.size(), free());
  const size_t first = std::min(n, buffer_.size() - write_);
  std::copy_n(data.begin(), first, buffer_.begin() + static_cast<std::ptrdiff_t>(write_));
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first), n - first, buffer_.begin());
  write_ = (write_ + n) % buffer_.size();
  count_ += n;
  return n;
}

size_t RingQueue::Peek(std::span<uint8_t> out) const {
  const size_t n = std::min(out.size(), count_);
  const size_t first = std::min(n, buffer_.size() - read_);
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(read_), first, out.begin());
  std::copy_n(buffer_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  return n;
}

size_t RingQueue::Drop(size_t n) {
  n = std::min(n, count_);
  read_ = (read_ + n) % buffer_.size();
  count_ -= n;
  return n;
}

size_t RingQueue::Take(std::span<uint8_t> out) { return Drop(Peek(out)); }

}  // namespace dock::driver
