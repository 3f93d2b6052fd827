#pragma once
// `AudioFormat` of a media reader: the 18-byte PCM wave format record (all fields
// little-endian, in this order) that describes the audio a reader hands out.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/LittleEndian.h"

namespace zantor {

struct WaveFormat {
  static constexpr std::size_t kSize = 18;
  static constexpr std::uint16_t kFormatPcm = 1;

  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;

  // Interleaved signed 16-bit PCM with the given rate and channel count.
  static WaveFormat Pcm16(std::uint32_t samplesPerSec, std::uint16_t channels) {
    WaveFormat f;
    f.formatTag = kFormatPcm;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    f.blockAlign = static_cast<std::uint16_t>(channels * 2);
    f.avgBytesPerSec = samplesPerSec * f.blockAlign;
    f.bitsPerSample = 16;
    return f;
  }

  std::array<std::uint8_t, kSize> Bytes() const {
    std::array<std::uint8_t, kSize> b{};
    PutU16LE(b, kFormatTagAt, formatTag);
    PutU16LE(b, kChannelsAt, channels);
    PutU32LE(b, kSamplesPerSecAt, samplesPerSec);
    PutU32LE(b, kAvgBytesPerSecAt, avgBytesPerSec);
    PutU16LE(b, kBlockAlignAt, blockAlign);
    PutU16LE(b, kBitsPerSampleAt, bitsPerSample);
    PutU16LE(b, kExtraSizeAt, extraSize);
    return b;
  }

  bool operator==(const WaveFormat&) const = default;

 private:
  static constexpr std::size_t kFormatTagAt = 0;
  static constexpr std::size_t kChannelsAt = 2;
  static constexpr std::size_t kSamplesPerSecAt = 4;
  static constexpr std::size_t kAvgBytesPerSecAt = 8;
  static constexpr std::size_t kBlockAlignAt = 12;
  static constexpr std::size_t kBitsPerSampleAt = 14;
  static constexpr std::size_t kExtraSizeAt = 16;
};

}  // namespace zantor
