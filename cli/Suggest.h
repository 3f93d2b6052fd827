#pragma once
// "Did you mean": the known name nearest to what was typed, for a mistyped command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantor::cli {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one text to the
// other, without regard to case.
int EditDistance(std::string_view from, std::string_view to);

// The candidate nearest to `typed`, when it is near enough to be what was meant (at most
// a third of its letters wrong, at least one right).
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace zantor::cli
