#pragma once
// The pictures of the lower half of the Zantor_Plus window, made from a channel's table:
// the block map (one small square per erase block, coloured by use) with its caption of
// chip identifiers, and the strip's thumbnails with the audio mark. QImage only; no
// fonts, so they can be made without a GUI application.
#include <QImage>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plus_flash/FAT.h"

namespace zantor::plus {

namespace BlockMapColour {
inline constexpr QRgb kBackground = 0xFFFFFFFF;  // white
inline constexpr QRgb kOutline = 0xFFC0C0C0;     // silver
inline constexpr QRgb kFree = 0xFFFFFFFF;        // white
inline constexpr QRgb kData = 0xFFFF0000;        // red
inline constexpr QRgb kSystem = 0xFF00FF00;      // lime
inline constexpr QRgb kBad = 0xFF0000FF;         // blue
// The strip's selected clip in the map drawn at the window's size: gold, apart from the
// outline and from every other colour.
inline constexpr QRgb kSelected = 0xFFFFCC00;
}  // namespace BlockMapColour

// The block map's default size in the window as designed.
inline constexpr int kBlockMapWidth = 1109;
inline constexpr int kBlockMapHeight = 160;

// Cell pitch of the map: trunc(sqrt((W - 5) (H - 5) / blocks)), the argument in single
// precision; 0 when nothing fits or there are no blocks.
int BlockMapPitch(int width, int height, int blocks);
// Square colour of one block: bad beats system (the table's own blocks) beats data.
QRgb BlockColour(BlockEntry entry);
// W x H, white; each block a (pitch - 1)-pixel square with a silver outline and its colour
// inside, left to right, wrapping before the last 5 columns.
QImage DrawBlockMap(std::span<const BlockEntry> map, int width, int height);

// "Clip 1  2C88044B, 2C88044B": the channel's name, two blanks, its chips' identifiers
// (the four ID bytes as a little-endian 32-bit number) in upper-case hexadecimal. Empty for
// a channel outside 0 .. 3.
std::string BlockMapCaption(int channel, std::span<const std::array<std::uint8_t, 4>> chipIds);

// "Clip 1", "Clip 2", "SuperWipe", "Logo"; empty outside 0 .. 3.
std::string ChannelName(int channel);

// One thumbnail of the clip strip: the directory key (0-based media number), the frame
// count and the 90 x 72 icon (Format_RGB16, the stored 5-6-5 pixels), with the audio mark
// at (1, 1) when the media carries sound.
struct StripEntry {
  int Key = 0;
  int Frames = 0;
  bool Audio = false;
  QImage Icon;
};

// The 16 x 16 audio mark drawn on entries with sound (the window's `ImageAudio`).
QImage DefaultAudioMark();
// Entries of every stored directory entry, in key order.
std::vector<StripEntry> MakeStripEntries(const FAT& fat, const FAT_ICONS& icons, const QImage& audioMark);

}  // namespace zantor::plus
