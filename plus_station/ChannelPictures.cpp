/*
 * Draws a channel's block map and thumbnails and builds the caption text, keeping no state between
 * calls. The map's cell pitch is worked out first from picture size and block count, then the
 * squares are laid out row by row with it. Thumbnails are copied from the stored icons, and the
 * audio mark is painted over those with sound.
 */
#include "plus_station/ChannelPictures.h"

#include <QPainter>

#include <cmath>
#include <cstdio>

#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"

namespace zantor::plus {
namespace {

constexpr int kMapMargin = 5;

}  // namespace

int BlockMapPitch(int width, int height, int blocks) {
  if (blocks <= 0 || width <= kMapMargin || height <= kMapMargin) return 0;
  // For 1109 x 160 and 4096 blocks: 1104 * 155 / 4096 is about 41.8, its root about 6.46, so the
  // pitch is 6.
  const float area = static_cast<float>(width - kMapMargin) * static_cast<float>(height - kMapMargin) /
                     static_cast<float>(blocks);
  return static_cast<int>(std::sqrt(area));
}

QRgb BlockColour(BlockEntry entry) {
  if (entry.Bad()) return BlockMapColour::kBad;
  if (entry.System()) return BlockMapColour::kSystem;
  if (entry.Allocated()) return BlockMapColour::kData;
  // Free has the same white as the background, so a free block shows only by its outline.
  return BlockMapColour::kFree;
}

QImage DrawBlockMap(std::span<const BlockEntry> map, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(BlockMapColour::kBackground);
  const int s = BlockMapPitch(width, height, static_cast<int>(map.size()));
  // A pitch of 0 would never advance; the picture then stays blank.
  if (s < 1) return picture;
  // Clips to the picture, since a square may start before the margin and reach past the edge: at
  // 105 x 105 with 2 blocks the pitch is 70, and the second square would run from column 70 to
  // 138.
  const auto put = [&](int x, int y, QRgb colour) {
    if (x >= 0 && y >= 0 && x < width && y < height) reinterpret_cast<QRgb*>(picture.scanLine(y))[x] = colour;
  };
  int x = 0;
  int y = 0;
  for (const BlockEntry entry : map) {
    // The class library's rectangle (x, y) - (x + s - 1, y + s - 1) covers s - 1 pixels each
    // way: the outline on its border, the colour inside.
    const QRgb colour = BlockColour(entry);
    for (int dy = 0; dy < s - 1; ++dy)
      for (int dx = 0; dx < s - 1; ++dx) {
        // Pitch 6 gives a 5 x 5 square with 3 x 3 pixels of colour. The colour first shows at
        // pitch 4; pitches 2 and 3 are all outline, and pitch 1 draws nothing.
        const bool border = dx == 0 || dy == 0 || dx == s - 2 || dy == s - 2;
        put(x + dx, y + dy, border ? BlockMapColour::kOutline : colour);
      }
    x += s;
    if (x >= width - kMapMargin) {
      x = 0;
      y += s;
    }
  }
  return picture;
}

std::string ChannelName(int channel) {
  const ChannelKind* kind = ChannelOf(channel);
  return kind ? std::string(kind->Name) : std::string();
}

std::string BlockMapCaption(int channel, std::span<const std::array<std::uint8_t, 4>> chipIds) {
  const auto chips = TFlash::ChannelChips(channel);
  if (chips.empty()) return {};
  std::string caption = ChannelName(channel) + " ";
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const auto chip = static_cast<std::size_t>(chips[i]);
    // A chip without an entry in chipIds is shown as 0. The bytes 4B 04 88 2C read as 2C88044B.
    const std::uint32_t id = chip < chipIds.size() ? GetU32LE(chipIds[chip], 0) : 0;
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
    caption += (i == 0 ? " " : ", ");
    caption += text;
  }
  return caption;
}

QImage DefaultAudioMark() {
  QImage mark(16, 16, QImage::Format_RGB16);
  mark.fill(QColor(255, 255, 255));
  QPainter painter(&mark);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0));
  // A loudspeaker: the box and the cone.
  painter.drawRect(2, 5, 4, 6);
  // The cone starts at column 6, right beside the box, which fills columns 2 to 5.
  const QPoint cone[] = {{6, 5}, {11, 1}, {11, 14}, {6, 10}};
  painter.drawPolygon(cone, 4);
  return mark;
}

std::vector<StripEntry> MakeStripEntries(const FAT& fat, const FAT_ICONS& icons, const QImage& audioMark) {
  std::vector<StripEntry> entries;
  const auto directory = fat.Directory();
  const int rowBytes = icons.IconWidth() * 2;
  for (int i = 0; i < fat.EntryCount(); ++i) {
    const FatEntry& entry = directory[static_cast<std::size_t>(i)];
    // Entries without a first page are left out, so keys can have gaps: the key stays the
    // directory index, not the position in the strip.
    if (entry.FirstPage() == 0) continue;
    QImage icon(icons.IconWidth(), icons.IconHeight(), QImage::Format_RGB16);
    const auto bytes = icons.Item(i);
    // Copied row by row because QImage aligns its rows to 4 bytes, while the stored rows follow
    // each other directly, 180 bytes each at 90 pixels.
    for (int row = 0; row < icons.IconHeight(); ++row) {
      const auto at = static_cast<std::size_t>(row) * static_cast<std::size_t>(rowBytes);
      if (at + static_cast<std::size_t>(rowBytes) <= bytes.size())
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), rowBytes, icon.scanLine(row));
    }
    const bool audio = entry.Audio() != 0;
    // The painter must end with this block, before the icon is moved into its entry. A null mark
    // leaves the icon plain but the entry's audio flag set.
    if (audio && !audioMark.isNull()) {
      QPainter painter(&icon);
      painter.drawImage(1, 1, audioMark);
    }
    entries.push_back({i, entry.Frames(), audio, std::move(icon)});
  }
  return entries;
}

}  // namespace zantor::plus
