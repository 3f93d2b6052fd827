#pragma once
// Helpers for the reader suites: running the outside tools that write the fixtures, and
// building small TGA and WAV files byte by byte for the cases no tool writes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LittleEndian.h"

namespace zantor::testing {

using Bytes = std::vector<std::uint8_t>;

inline bool RunTool(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) Append(b, p);
  return b;
}

// The largest single operator new request since ResetLargestAllocation (defined with the
// counting operator new in AllocationLimitTest.cpp).
void ResetLargestAllocation();
std::size_t LargestAllocation();

// --- TGA -------------------------------------------------------------------------------

struct TgaHeaderFields {
  std::uint8_t idLength = 0;
  std::uint8_t colorMapType = 0;
  std::uint8_t imageType = 2;
  std::uint16_t colorMapFirst = 0;
  std::uint16_t colorMapLength = 0;
  std::uint8_t colorMapDepth = 0;
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::uint8_t pixelDepth = 24;
  std::uint8_t descriptor = 0x20;
};

// An 18-byte header followed by `body` (id, colour map and pixel data as the case needs).
inline Bytes TgaFile(const TgaHeaderFields& h, const Bytes& body = {}) {
  Bytes b(18, 0);
  b[0] = h.idLength;
  b[1] = h.colorMapType;
  b[2] = h.imageType;
  PutU16LE(b, 3, h.colorMapFirst);
  PutU16LE(b, 5, h.colorMapLength);
  b[7] = h.colorMapDepth;
  PutU16LE(b, 12, h.width);
  PutU16LE(b, 14, h.height);
  b[16] = h.pixelDepth;
  b[17] = h.descriptor;
  Append(b, body);
  return b;
}

// --- WAV -------------------------------------------------------------------------------

// A chunk whose size field says `size` whatever the body holds; no pad byte.
inline Bytes ChunkClaiming(std::string_view id, std::uint32_t size, const Bytes& body) {
  Bytes b(id.begin(), id.end());
  b.resize(8);
  PutU32LE(b, 4, size);
  Append(b, body);
  return b;
}

// A well-formed chunk: true size, and the pad byte after an odd-sized body.
inline Bytes Chunk(std::string_view id, const Bytes& body) {
  Bytes b = ChunkClaiming(id, static_cast<std::uint32_t>(body.size()), body);
  if (body.size() % 2) b.push_back(0);
  return b;
}

// "RIFF", the true size, "WAVE", then the chunks.
inline Bytes RiffWave(const std::vector<Bytes>& chunks) {
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) Append(b, c);
  PutU32LE(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

// The 16-byte format body.
inline Bytes FormatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                        std::uint16_t blockAlign) {
  Bytes b(16, 0);
  PutU16LE(b, 0, tag);
  PutU16LE(b, 2, channels);
  PutU32LE(b, 4, rate);
  PutU32LE(b, 8, rate * blockAlign);
  PutU16LE(b, 12, blockAlign);
  PutU16LE(b, 14, bits);
  return b;
}

inline Bytes Pcm16StereoFormat() { return FormatBody(1, 2, 48000, 16, 4); }

}  // namespace zantor::testing
