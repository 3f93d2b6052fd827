#pragma once
// Shrinks a failing sequence: removes chunks of steps (halves, then quarters, down to
// single steps) as long as what is left still fails, trying at most `maxTries` candidates
// (each try replays a sequence against a fresh device).
#include <functional>
#include <vector>

namespace zantor::soak {

struct ShrinkStats {
  int tries = 0;
  bool exhausted = false;  // stopped at the limit of tries
};

template <class T>
std::vector<T> Shrink(std::vector<T> failing, const std::function<bool(const std::vector<T>&)>& fails, int maxTries,
                      ShrinkStats* stats = nullptr) {
  ShrinkStats local;
  ShrinkStats& s = stats ? *stats : local;
  std::size_t chunks = 2;
  while (failing.size() >= 2) {
    chunks = std::min(chunks, failing.size());
    bool removed = false;
    const std::size_t size = failing.size();
    // Later chunks first: a failure needs its steps up to the failing one, rarely the
    // last ones before it.
    for (std::size_t c = chunks; c-- > 0;) {
      const std::size_t begin = c * size / chunks, end = (c + 1) * size / chunks;
      std::vector<T> candidate(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(begin));
      candidate.insert(candidate.end(), failing.begin() + static_cast<std::ptrdiff_t>(end), failing.end());
      if (candidate.empty()) continue;
      if (s.tries >= maxTries) {
        s.exhausted = true;
        return failing;
      }
      ++s.tries;
      if (fails(candidate)) {
        failing = std::move(candidate);
        chunks = std::max<std::size_t>(chunks - 1, 2);
        removed = true;
        break;
      }
    }
    if (removed) continue;
    if (chunks >= failing.size()) break;  // single steps tried: nothing more goes
    chunks = std::min(chunks * 2, failing.size());
  }
  return failing;
}

}  // namespace zantor::soak
