#pragma once
// The data replies a session saw lately, known by a fingerprint of their bytes. A reply the
// device sent twice, one copy held back on the way, comes long after its twin, and a later
// read of the same shape may take it for its own: only its bytes give it away.
// Bounded: the oldest fingerprint goes once `capacity` are kept. Two replies of other bytes
// with one fingerprint only cost a needless check.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zantor {

class RecentReplies {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RecentReplies(std::size_t capacity) : capacity_(capacity) {}

  // Whether `bytes` equal a datagram remembered no longer than `window` ago; remembers them.
  bool SeenWithin(std::span<const std::uint8_t> bytes, Clock::time_point now, Clock::duration window) {
    const std::size_t print = Print(bytes);
    const auto found = seen_.find(print);
    const bool lately = found != seen_.end() && now - found->second.last <= window;
    Keep(print, now);
    return lately;
  }
  void Remember(std::span<const std::uint8_t> bytes, Clock::time_point now) { Keep(Print(bytes), now); }

 private:
  struct Seen {
    int count = 0;  // times among ring_
    Clock::time_point last{};
  };

  static std::size_t Print(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }
  void Keep(std::size_t print, Clock::time_point now) {
    if (capacity_ == 0) return;
    if (ring_.size() < capacity_) {
      ring_.push_back(print);
    } else {
      std::size_t& oldest = ring_[next_];
      if (const auto it = seen_.find(oldest); it != seen_.end() && --it->second.count == 0) seen_.erase(it);
      oldest = print;
      next_ = (next_ + 1) % ring_.size();
    }
    Seen& s = seen_[print];
    ++s.count;
    s.last = now;
  }

  std::size_t capacity_;
  std::vector<std::size_t> ring_;  // oldest overwritten first
  std::size_t next_ = 0;
  std::unordered_map<std::size_t, Seen> seen_;
};

}  // namespace zantor
