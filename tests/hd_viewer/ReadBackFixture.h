#pragma once
// Read-back files made by hand: a 72-byte header and frame records whose lines and audio
// pages the test chooses. Offsets are written out here (header fields, 481-byte slots of
// 15 per picture page after the audio page), not taken from the code under test.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace zantor::testing {

inline constexpr std::size_t kPage = 8192;
inline constexpr std::size_t kRecord = 73 * kPage;  // 598016

struct ReadBackClip {
  int width = 1920;
  int height = 1080;
  int frames = 1;
  std::uint8_t kind = 0;
  std::string comment = "test clip";
  std::vector<std::vector<std::uint8_t>> records;  // one per frame, kRecord bytes each

  explicit ReadBackClip(int frameCount, std::uint8_t clipKind = 0) : frames(frameCount), kind(clipKind) {
    records.assign(static_cast<std::size_t>(frameCount), std::vector<std::uint8_t>(kRecord, 0));
  }

  // The 481 bytes after stored row n's lead byte: its 480 line bytes and the byte after.
  std::span<std::uint8_t> Line(int frame, int row) {
    const std::size_t at = kPage * (1 + row / 15) + 481u * (row % 15) + 1;
    return std::span<std::uint8_t>(records[frame]).subspan(at, 481);
  }
  void SetLine(int frame, int row, std::uint8_t value) {
    auto line = Line(frame, row);
    std::fill(line.begin(), line.begin() + 480, value);
  }
  // Audio page sample i of a frame (signed 16-bit little-endian at byte 2i).
  void SetSample(int frame, int i, std::int16_t value) {
    auto& r = records[frame];
    r[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    r[2 * i + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(value) >> 8) & 0xFF);
  }

  std::vector<std::uint8_t> Header(std::uint32_t index = 3) const {
    std::vector<std::uint8_t> h(72, 0);
    auto put16 = [&](std::size_t at, int v) {
      h[at] = static_cast<std::uint8_t>(v & 0xFF);
      h[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    };
    h[0] = static_cast<std::uint8_t>(index);
    put16(4, width);
    put16(6, height);
    put16(8, frames);
    h[10] = kind;
    h[11] = 1;
    std::memcpy(h.data() + 22, comment.data(), std::min<std::size_t>(comment.size(), 50));
    return h;
  }

  // Writes header and records, cut to `bytes` when given.
  void Write(const std::filesystem::path& path, std::size_t bytes = SIZE_MAX) const {
    std::vector<std::uint8_t> all = Header();
    for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
    if (bytes < all.size()) all.resize(bytes);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                static_cast<std::streamsize>(all.size()));
  }
};

}  // namespace zantor::testing
