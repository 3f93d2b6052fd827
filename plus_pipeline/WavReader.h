#pragma once
// Reader of RIFF/WAVE sound files, for the sound that comes with a TGA sequence. WavOpen
// parses the header once; the reader then reports the format and hands out sample frames
// split into one array per channel.
//
// Takes PCM, IEEE float, A-law and µ-law, plain or in the extensible format, with samples
// of 1 to 4 bytes. Chunks between the format and the data chunk (fact, LIST, ...) are
// skipped, odd-sized chunks with their pad byte. Every chunk size is checked against the
// file before it is read; a data chunk that claims more than the file holds is a format
// error. Depends only on the standard library and platform/LittleEndian.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <vector>

namespace zantor {

// `Error` of a reader.
enum WavError : std::int32_t {
  kWavNoError = 0,
  kWavFormatError = 1,  // not a WAVE file this reader takes
  kWavWrongMode = 2,    // never set: the reader only reads
  kWavOutOfMemory = 3,
  kWavFileError = 4,  // cannot open, read or position the file
};

// WAVE format tags.
inline constexpr std::uint16_t kWavPcm = 1;
inline constexpr std::uint16_t kWavIeeeFloat = 3;
inline constexpr std::uint16_t kWavALaw = 6;
inline constexpr std::uint16_t kWavMuLaw = 7;
inline constexpr std::uint16_t kWavExtensible = 0xFFFE;

// An open WAVE file. Owns the file and its read buffer; one thread at a time.
class WavFile {
 public:
  // Parses the header of the whole seekable `stream` (none: a file error); see WavOpen.
  explicit WavFile(std::unique_ptr<std::istream> stream);
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  std::int32_t Error() const { return error_; }
  // The format chunk's fields; all 0 when the file could not be opened or parsed.
  int Channels() const { return channels_; }
  std::uint32_t SampleRate() const { return sampleRate_; }
  int BitsPerSample() const { return bitsPerSample_; }
  // The format tag; for the extensible format the tag of its sub-format.
  std::uint16_t FormatTag() const { return formatTag_; }
  // Bytes of one element of a channel array: 1, 2, 4, 4 for samples of 1, 2, 3, 4 bytes;
  // 0 when not open.
  std::size_t ContainerBytes() const;
  // Bytes of sample data, a whole number of frames or not.
  std::uint64_t DataSize() const { return dataSize_; }

  // Reads up to `count` sample frames from the current position. Element j of
  // channelArrays[k] (ContainerBytes() each) receives sample j of channel k, sign-extended
  // from 3 to 4 bytes; elements past the frames delivered keep their values. Needs one array
  // per channel; no more frames are read than the smallest array holds. Returns the frames
  // delivered: 0 at the end of the data, and 0 with Error() set on a read failure.
  std::size_t WavRead(std::span<const std::span<std::byte>> channelArrays, std::size_t count);

 private:
  void ParseHeader();
  bool ParseFormat(std::span<const std::uint8_t> body);
  void Fail(std::int32_t error);
  std::size_t BytesPerSample() const { return channels_ > 0 ? blockAlign_ / static_cast<std::size_t>(channels_) : 0; }

  std::unique_ptr<std::istream> stream_;
  std::int32_t error_ = kWavNoError;
  std::uint64_t fileSize_ = 0;
  std::uint16_t formatTag_ = 0;
  int channels_ = 0;
  std::uint32_t sampleRate_ = 0;
  std::uint16_t blockAlign_ = 0;
  int bitsPerSample_ = 0;
  std::uint64_t dataStart_ = 0;  // file offset of the first sample
  std::uint64_t dataSize_ = 0;
  std::uint64_t dataRead_ = 0;  // bytes of the data chunk consumed so far
  std::vector<std::uint8_t> buffer_;
};

// Opens and parses the file at `path`. Returns a reader whose Error() tells whether that
// worked, or none when there is no memory for the reader.
std::unique_ptr<WavFile> WavOpen(const std::filesystem::path& path);
// The same for a whole seekable stream, which the reader takes over.
std::unique_ptr<WavFile> WavOpen(std::unique_ptr<std::istream> stream);
// Closes the file and frees the reader (letting the pointer go does the same).
void WavClose(std::unique_ptr<WavFile> reader);

}  // namespace zantor
