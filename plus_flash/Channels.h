#pragma once
// What each channel of the newer device carries, in one table that every layer reads: its
// name, the layer mode its media must have, its chips in layer order (fill luma, fill
// chroma, alpha key, wipe key), the register that cues its clips, and what ChannelFits
// answers for media of another layer mode.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "plus_flash/ClipHeader.h"

namespace zantor::plus {

// The key planes a layer mode carries besides the fill.
struct KeyPlanes {
  bool Alpha = false;
  bool Wipe = false;
};
constexpr KeyPlanes KeyPlanesOf(std::int32_t layerMode) {
  return {layerMode == LayerMode::FillAlpha || layerMode == LayerMode::FillAlphaWipe,
          layerMode == LayerMode::FillAlphaWipe};
}

struct ChannelKind {
  std::string_view Name;
  std::int32_t LayerMode;
  std::array<int, 4> ChipList;
  std::size_t ChipCount;
  std::uint16_t CueRegister;
  int Refusal;  // -1 "Clip 1" / "Clip 2", -2 "SuperWipe", -3 "Logo"

  constexpr std::span<const int> Chips() const { return std::span<const int>(ChipList).first(ChipCount); }
  constexpr int FirstChip() const { return ChipList[0]; }
  constexpr bool CarriesAlpha() const { return KeyPlanesOf(LayerMode).Alpha; }
  constexpr bool CarriesWipe() const { return KeyPlanesOf(LayerMode).Wipe; }
};

inline constexpr int kChannelCount = 4;

// "Logo" is cued at 816, not 812.
inline constexpr std::array<ChannelKind, kChannelCount> kChannels{{
    {"Clip 1", LayerMode::Fill, {0, 1}, 2, 800, -1},
    {"Clip 2", LayerMode::Fill, {2, 3}, 2, 804, -1},
    {"SuperWipe", LayerMode::FillAlphaWipe, {4, 5, 6, 7}, 4, 808, -2},
    {"Logo", LayerMode::FillAlpha, {8, 9, 10}, 3, 816, -3},
}};

// The channel's row; null outside 0 .. 3.
constexpr const ChannelKind* ChannelOf(int channel) {
  return channel >= 0 && channel < kChannelCount ? &kChannels[static_cast<std::size_t>(channel)] : nullptr;
}

}  // namespace zantor::plus
