#pragma once
// Channel (Plus) and medium (HD) names as the windows show them, read without regard to
// case, blanks, '-' and '_': "Clip 1", "clip1", "SuperWipe", "super wipe", "Logo".
#include <optional>
#include <string>
#include <string_view>

namespace zantor::cli {

enum class Generation { Hd, Plus };

// 0 Clip 1, 1 Clip 2, 2 SuperWipe / Super wipe, 3 Logo; nothing for another name.
std::optional<int> ParseSlotName(std::string_view name);
// As the generation's window writes it ("Super wipe" on HD, "SuperWipe" on Plus).
std::string SlotName(Generation generation, int slot);
// "clip 1, clip 2, superwipe, logo" for usage messages.
std::string SlotNameList();
std::string_view GenerationName(Generation generation);

}  // namespace zantor::cli
