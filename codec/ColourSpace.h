#pragma once
// The colour arithmetic of both device generations: one pixel pair in red, green, blue
// becomes two luma samples and one Cr, Cb pair, in integer arithmetic the device's own
// decoder was matched to. The generations differ only in the range every sample is
// limited to (YCbCrLimits); each keeps its limits next to its conversion.
#include <cstdint>

namespace zantor {

struct Rgb {
  std::uint8_t r, g, b;
};
struct YCbCrPair {
  std::uint8_t cr, y0, cb, y1;
  bool operator==(const YCbCrPair&) const = default;
};

// Range every component sample is limited to, both ends included.
struct YCbCrLimits {
  int low;
  int high;
  constexpr int Clamp(int v) const { return v < low ? low : (v > high ? high : v); }
};

// The per-pixel terms; `>>` on a negative sum is an arithmetic shift.
constexpr int LumaOf(int r, int g, int b) { return ((r * 77) >> 8) + ((g * 75) >> 7) + ((b * 29) >> 8); }
constexpr int CrTerm(int r, int g, int b) { return ((r * 131) >> 8) - ((g * 55) >> 7) - ((b * 21) >> 8); }
constexpr int CbTerm(int r, int g, int b) { return -((r * 11) >> 6) - ((g * 87) >> 8) + ((b * 131) >> 8); }
// Cr or Cb of a pair from the two pixels' terms, before limiting.
constexpr int PairChroma(int term0, int term1) { return ((term0 + term1) >> 1) + 128; }

// Luma of each pixel, one Cr and one Cb for the pair, each limited to `limits`.
constexpr YCbCrPair RgbPairToYCbCr(Rgb p0, Rgb p1, YCbCrLimits limits) {
  const int cr = PairChroma(CrTerm(p0.r, p0.g, p0.b), CrTerm(p1.r, p1.g, p1.b));
  const int cb = PairChroma(CbTerm(p0.r, p0.g, p0.b), CbTerm(p1.r, p1.g, p1.b));
  return {static_cast<std::uint8_t>(limits.Clamp(cr)), static_cast<std::uint8_t>(limits.Clamp(LumaOf(p0.r, p0.g, p0.b))),
          static_cast<std::uint8_t>(limits.Clamp(cb)), static_cast<std::uint8_t>(limits.Clamp(LumaOf(p1.r, p1.g, p1.b)))};
}

}  // namespace zantor
