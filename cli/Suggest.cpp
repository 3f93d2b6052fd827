/*
 * Ranks known names by edit distance to a typed word and gives back the closest, or nothing when
 * even that one is too far off.
 */
#include "cli/Suggest.h"

#include <algorithm>
#include <cctype>

namespace zantor::cli {

int EditDistance(std::string_view from, std::string_view to) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  const std::size_t n = from.size(), m = to.size();
  // Three rows suffice for the swap of neighbours.
  std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = lower(from[i - 1]) == lower(to[j - 1]);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      // A swap of neighbours counts as one edit, not two: "lsit" to "list" gives 1.
      if (i > 1 && j > 1 && lower(from[i - 1]) == lower(to[j - 2]) && lower(from[i - 2]) == lower(to[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  // The swaps have just moved the finished row into `previous`; with an empty `from` it is still
  // the first row, so the result is m.
  return previous[m];
}

std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  int bestDistance = 0;
  for (const std::string& c : candidates) {
    const int d = EditDistance(typed, c);
    if (!best || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // Typed lengths up to 5 allow 1 edit, 6 allows 2. The distance must also stay below the typed
  // length, so "h" does not suggest "hd".
  const int allowed = std::max<int>(1, static_cast<int>(std::max(typed.size(), std::size_t{3})) / 3);
  if (!best || bestDistance > allowed || bestDistance >= static_cast<int>(typed.size())) return std::nullopt;
  return best;
}

}  // namespace zantor::cli
