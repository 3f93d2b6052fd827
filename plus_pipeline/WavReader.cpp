#include "plus_pipeline/WavReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/LittleEndian.h"

namespace zantor {
namespace {

using FourCC = std::array<char, 4>;
using Le16 = std::array<std::uint8_t, 2>;
using Le32 = std::array<std::uint8_t, 4>;

// "RIFF", the size of what follows, "WAVE".
struct [[gnu::packed]] RiffHeader {
  FourCC riff;
  Le32 size;
  FourCC wave;
};
static_assert(sizeof(RiffHeader) == 12);

// Every chunk: identifier and body size; an odd-sized body is followed by one pad byte.
struct [[gnu::packed]] ChunkHeader {
  FourCC id;
  Le32 size;
};
static_assert(sizeof(ChunkHeader) == 8);

// The "fmt " body: 16 bytes every format has, then the extension of the extensible format.
struct [[gnu::packed]] FormatBody {
  Le16 formatTag;
  Le16 channels;
  Le32 samplesPerSec;
  Le32 avgBytesPerSec;
  Le16 blockAlign;
  Le16 bitsPerSample;
  Le16 extensionSize;
  Le16 validBitsPerSample;
  Le32 channelMask;
  std::array<std::uint8_t, 16> subFormat;
};
static_assert(sizeof(FormatBody) == 40);
static_assert(std::is_trivially_copyable_v<FormatBody>);

constexpr std::size_t kFormatBasicBytes = 16;
constexpr std::size_t kExtensionBytes = 22;
constexpr std::size_t kFactMaxBytes = 4;
constexpr std::size_t kMaxBytesPerSample = 4;

constexpr FourCC kRiffId{'R', 'I', 'F', 'F'};
constexpr FourCC kWaveId{'W', 'A', 'V', 'E'};
constexpr FourCC kFormatId{'f', 'm', 't', ' '};
constexpr FourCC kFactId{'f', 'a', 'c', 't'};
constexpr FourCC kDataId{'d', 'a', 't', 'a'};

// A sub-format GUID holds the format tag in its first two bytes, then always these.
constexpr std::array<std::uint8_t, 14> kSubFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool IsTakenTag(std::uint16_t tag) {
  return tag == kWavPcm || tag == kWavIeeeFloat || tag == kWavALaw || tag == kWavMuLaw;
}

template <typename T>
bool ReadRecord(std::istream& in, T& record) {
  std::array<char, sizeof(T)> bytes{};
  if (!in.read(bytes.data(), bytes.size())) return false;
  record = std::bit_cast<T>(bytes);
  return true;
}

}  // namespace

WavFile::WavFile(std::unique_ptr<std::istream> stream) : stream_(std::move(stream)) { ParseHeader(); }

WavFile::~WavFile() = default;

void WavFile::Fail(std::int32_t error) {
  error_ = error;
  formatTag_ = 0;
  channels_ = 0;
  sampleRate_ = 0;
  blockAlign_ = 0;
  bitsPerSample_ = 0;
  dataStart_ = 0;
  dataSize_ = 0;
}

void WavFile::ParseHeader() {
  if (!stream_ || !stream_->seekg(0, std::ios::end)) return Fail(kWavFileError);
  const std::streamoff end = stream_->tellg();
  if (end < 0 || !stream_->seekg(0, std::ios::beg)) return Fail(kWavFileError);
  fileSize_ = static_cast<std::uint64_t>(end);

  RiffHeader riff{};
  if (fileSize_ < sizeof riff) return Fail(kWavFormatError);
  if (!ReadRecord(*stream_, riff)) return Fail(kWavFileError);
  if (riff.riff != kRiffId || riff.wave != kWaveId) return Fail(kWavFormatError);

  // Walk the chunks up to "data"; each must lie inside the file, so a size field can never
  // send a read or an allocation past its end. The RIFF size itself is not trusted.
  bool haveFormat = false;
  std::uint64_t position = sizeof riff;
  for (;;) {
    ChunkHeader chunk{};
    if (position > fileSize_ || fileSize_ - position < sizeof chunk) {
      // No data chunk: nothing to read, but the format is valid.
      if (!haveFormat) return Fail(kWavFormatError);
      return;
    }
    if (!stream_->seekg(static_cast<std::streamoff>(position)) || !ReadRecord(*stream_, chunk))
      return Fail(kWavFileError);
    const std::uint64_t bodyStart = position + sizeof chunk;
    const std::uint64_t bodySize = GetU32LE(chunk.size, 0);
    if (chunk.id == kDataId) {
      if (!haveFormat) return Fail(kWavFormatError);
      dataStart_ = bodyStart;
      // A file cut short, or a streaming writer's size (0xFFFFFFFF) never filled in: the
      // samples run to the file's end.
      dataSize_ = std::min(bodySize, fileSize_ - bodyStart);
      return;  // the stream stands at the first sample
    }
    if (bodySize > fileSize_ - bodyStart) return Fail(kWavFormatError);

    if (chunk.id == kFormatId) {
      if (haveFormat || bodySize < kFormatBasicBytes || bodySize > sizeof(FormatBody)) return Fail(kWavFormatError);
      std::array<std::uint8_t, sizeof(FormatBody)> body{};
      if (!stream_->read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(bodySize)))
        return Fail(kWavFileError);
      if (!ParseFormat(std::span(body).first(bodySize))) return Fail(kWavFormatError);
      haveFormat = true;
    } else if (chunk.id == kFactId && bodySize > kFactMaxBytes) {
      return Fail(kWavFormatError);
    }
    position = bodyStart + bodySize + (bodySize & 1);
  }
}

bool WavFile::ParseFormat(std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, sizeof(FormatBody)> bytes{};
  std::copy(body.begin(), body.end(), bytes.begin());
  const auto format = std::bit_cast<FormatBody>(bytes);

  std::uint16_t tag = GetU16LE(format.formatTag, 0);
  if (tag == kWavExtensible) {
    if (body.size() < sizeof(FormatBody) || GetU16LE(format.extensionSize, 0) < kExtensionBytes) return false;
    if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), format.subFormat.begin() + 2)) return false;
    tag = GetU16LE(format.subFormat, 0);
  }
  if (!IsTakenTag(tag)) return false;

  // A frame must split into whole samples of 1 to 4 bytes, one per channel.
  const std::uint16_t channels = GetU16LE(format.channels, 0);
  const std::uint16_t blockAlign = GetU16LE(format.blockAlign, 0);
  if (channels == 0 || blockAlign == 0 || blockAlign % channels != 0) return false;
  if (blockAlign / channels > kMaxBytesPerSample) return false;

  formatTag_ = tag;
  channels_ = channels;
  sampleRate_ = GetU32LE(format.samplesPerSec, 0);
  blockAlign_ = blockAlign;
  bitsPerSample_ = GetU16LE(format.bitsPerSample, 0);
  return true;
}

std::size_t WavFile::ContainerBytes() const {
  constexpr std::array<std::size_t, kMaxBytesPerSample + 1> kContainer{0, 1, 2, 4, 4};
  return kContainer[BytesPerSample()];
}

std::size_t WavFile::WavRead(std::span<const std::span<std::byte>> channelArrays, std::size_t count) {
  if (channels_ == 0 || channelArrays.size() < static_cast<std::size_t>(channels_)) return 0;
  const std::size_t sampleBytes = BytesPerSample();
  const std::size_t containerBytes = ContainerBytes();

  std::uint64_t frames = dataSize_ / blockAlign_ - dataRead_ / blockAlign_;
  frames = std::min<std::uint64_t>(frames, count);
  for (int k = 0; k < channels_; ++k) frames = std::min<std::uint64_t>(frames, channelArrays[k].size() / containerBytes);
  if (frames == 0) return 0;

  const std::size_t bytes = static_cast<std::size_t>(frames) * blockAlign_;
  if (buffer_.size() < bytes) {
    try {
      buffer_.resize(bytes);
    } catch (const std::bad_alloc&) {
      error_ = kWavOutOfMemory;
      return 0;
    }
  }
  stream_->read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(bytes));
  const auto got = static_cast<std::size_t>(stream_->gcount());
  dataRead_ += got;
  if (stream_->bad()) {
    error_ = kWavFileError;
    return 0;
  }

  // Only whole frames are handed out; a 3-byte sample fills its 4-byte element with the
  // sign of its top byte.
  const std::size_t delivered = got / blockAlign_;
  for (std::size_t j = 0; j < delivered; ++j) {
    const std::uint8_t* frame = buffer_.data() + j * blockAlign_;
    for (int k = 0; k < channels_; ++k) {
      const std::uint8_t* sample = frame + static_cast<std::size_t>(k) * sampleBytes;
      std::byte* element = channelArrays[k].data() + j * containerBytes;
      std::memcpy(element, sample, sampleBytes);
      if (containerBytes > sampleBytes)
        std::memset(element + sampleBytes, (sample[sampleBytes - 1] & 0x80) ? 0xFF : 0x00, containerBytes - sampleBytes);
    }
  }
  return delivered;
}

std::unique_ptr<WavFile> WavOpen(std::unique_ptr<std::istream> stream) {
  try {
    return std::make_unique<WavFile>(std::move(stream));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<WavFile> WavOpen(const std::filesystem::path& path) {
  try {
    // Only a regular file has a size to check the chunk sizes against.
    std::unique_ptr<std::istream> stream;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
      if (file->is_open()) stream = std::move(file);
    }
    return WavOpen(std::move(stream));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void WavClose(std::unique_ptr<WavFile> reader) { reader.reset(); }

}  // namespace zantor
