#pragma once
// The audio file writer of the viewer's export (unit `Avi`): writes PCM into a WAV file
// and reports every failure by a result code of the AVIFile family, latching the first
// failed file operation so that later writes are refused.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "media/WaveFormat.h"

namespace zantor::viewer {

// Result codes.
inline constexpr std::uint32_t kAviOk = 0;
inline constexpr std::uint32_t kAviErrBadFormat = 0x80044066;
inline constexpr std::uint32_t kAviErrBadParam = 0x8004406A;
inline constexpr std::uint32_t kAviErrBadHandle = 0x8004406C;
inline constexpr std::uint32_t kAviErrFileWrite = 0x8004406E;
inline constexpr std::uint32_t kAviErrError = 0x800440C7;

// One open audio file.
class AudioFile {
 public:
  // Creates (or truncates) the file. Nothing when it cannot be created. Without a format
  // the record's format is all zero, and every AddAudio is refused as a bad format.
  static std::unique_ptr<AudioFile> Create(const std::filesystem::path& path,
                                           std::optional<WaveFormat> format);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  const WaveFormat& Format() const { return format_; }
  // Sample values written so far (for stereo, twice the sample frames).
  std::uint64_t SamplesWritten() const { return samplesWritten_; }
  bool ErrorSet() const { return error_; }

 private:
  friend std::uint32_t AddAudio(AudioFile* file, std::span<const std::uint8_t> data);
  friend std::uint32_t CloseAudioFile(std::unique_ptr<AudioFile> file);
  AudioFile(int fd, WaveFormat format) : fd_(fd), format_(format) {}
  std::uint32_t StartStream();
  std::uint32_t Append(std::span<const std::uint8_t> data);
  std::uint32_t Finish();

  int fd_;  // owned
  WaveFormat format_;
  bool streamStarted_ = false;
  std::uint64_t samplesWritten_ = 0;
  std::uint64_t dataBytes_ = 0;
  bool error_ = false;
};

// Appends whole samples. kAviErrBadHandle without a file; kAviErrBadParam for no data or
// a length that is not a whole number of samples; kAviErrError once an earlier write has
// failed; kAviErrBadFormat for a format with no channels or no sample size; otherwise
// kAviOk or the code of the failed file operation (which latches the error).
std::uint32_t AddAudio(AudioFile* file, std::span<const std::uint8_t> data);

// Completes the file (sizes in its headers) and closes it: kAviOk, kAviErrBadHandle
// without a file, or the code of the failed file operation.
std::uint32_t CloseAudioFile(std::unique_ptr<AudioFile> file);

}  // namespace zantor::viewer
