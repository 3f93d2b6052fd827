/*
 * Writes PCM samples into a WAV file through a POSIX descriptor, placing its writes by explicit
 * offset. The first block that AddAudio accepts is preceded by a header with zero sizes, and later
 * blocks land after the bytes counted in dataBytes_. CloseAudioFile then rewrites the same 46
 * header bytes with the final sizes. Destroying the object without that call only releases the
 * descriptor, so the sizes stay at zero.
 */
#include "hd_viewer/AudioFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "platform/LittleEndian.h"

namespace zantor::viewer {
namespace {

// RIFF WAVE layout: "RIFF" size "WAVE", "fmt " 18 <format>, "data" size <samples>.
inline constexpr std::size_t kRiffSizeAt = 4;
inline constexpr std::size_t kFmtChunkAt = 12;
inline constexpr std::size_t kFmtBodyAt = 20;
inline constexpr std::size_t kDataChunkAt = kFmtBodyAt + WaveFormat::kSize;  // 38
inline constexpr std::size_t kDataSizeAt = kDataChunkAt + 4;
inline constexpr std::size_t kHeaderBytes = kDataChunkAt + 8;  // 46
// The RIFF size field must hold the whole file less 8 bytes.
inline constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - (kHeaderBytes - 8);

// pwrite may take fewer bytes than asked, so the loop resumes at `offset + done`. An interrupted
// call is repeated; a result of 0 counts as failure, since it would otherwise loop forever.
bool WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PutTag(std::span<std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(tag[i]);
}

std::array<std::uint8_t, kHeaderBytes> Header(const WaveFormat& format, std::uint64_t dataBytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  PutTag(h, 0, "RIFF");
  // With 1000 data bytes the field holds 38 + 1000 = 1038, for a file of 1046 bytes. The limit
  // checked in Append keeps the sum within 32 bits.
  PutU32LE(h, kRiffSizeAt, static_cast<std::uint32_t>(kHeaderBytes - 8 + dataBytes));
  PutTag(h, 8, "WAVE");
  PutTag(h, kFmtChunkAt, "fmt ");
  PutU32LE(h, kFmtChunkAt + 4, WaveFormat::kSize);
  const auto fmt = format.Bytes();
  std::copy(fmt.begin(), fmt.end(), h.begin() + kFmtBodyAt);
  PutTag(h, kDataChunkAt, "data");
  PutU32LE(h, kDataSizeAt, static_cast<std::uint32_t>(dataBytes));
  return h;
}

}  // namespace

std::unique_ptr<AudioFile> AudioFile::Create(const std::filesystem::path& path, std::optional<WaveFormat> format) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AudioFile>(new AudioFile(fd, format.value_or(WaveFormat{})));
}

AudioFile::~AudioFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint32_t AudioFile::StartStream() {
  if (!WriteAt(fd_, Header(format_, 0), 0)) return kAviErrFileWrite;
  streamStarted_ = true;
  return kAviOk;
}

std::uint32_t AudioFile::Append(std::span<const std::uint8_t> data) {
  // Tested before writing, so a block refused for size leaves the file and the count unchanged.
  if (dataBytes_ + data.size() > kMaxDataBytes) return kAviErrFileWrite;
  if (!WriteAt(fd_, data, kHeaderBytes + dataBytes_)) return kAviErrFileWrite;
  // Counted only once the whole block is on file. After a failed write the header from Finish
  // covers just the blocks before it.
  dataBytes_ += data.size();
  return kAviOk;
}

std::uint32_t AudioFile::Finish() {
  // A file nobody wrote to still gets a header, so that it reads as an empty WAV.
  if (!WriteAt(fd_, Header(format_, dataBytes_), 0)) return kAviErrFileWrite;
  const int rc = ::close(fd_);
  // Cleared even when close reports an error, so that the destructor does not close the same
  // number again.
  fd_ = -1;
  return rc == 0 ? kAviOk : kAviErrFileWrite;
}

std::uint32_t AddAudio(AudioFile* file, std::span<const std::uint8_t> data) {
  if (file == nullptr) return kAviErrBadHandle;
  if (data.data() == nullptr || data.empty()) return kAviErrBadParam;
  if (file->error_) return kAviErrError;
  const WaveFormat& f = file->format_;
  // A format without a sample size would divide by zero below; it is as bad as no channels.
  if (f.channels == 0 || f.bitsPerSample == 0 || f.blockAlign == 0) return kAviErrBadFormat;
  const std::uint64_t samples = data.size() * 8 / f.bitsPerSample;
  // Detects a trailing part of a sample: at 16 bits, 5 bytes give 2 samples, which make 4 bytes,
  // so the block is refused.
  if (samples * f.bitsPerSample / 8 != data.size()) return kAviErrBadParam;
  if (!file->streamStarted_) {
    if (const std::uint32_t rc = file->StartStream(); rc != kAviOk) {
      file->error_ = true;
      return rc;
    }
  }
  if (const std::uint32_t rc = file->Append(data); rc != kAviOk) {
    file->error_ = true;
    return rc;
  }
  file->samplesWritten_ += samples;
  return kAviOk;
}

std::uint32_t CloseAudioFile(std::unique_ptr<AudioFile> file) {
  if (!file) return kAviErrBadHandle;
  // When the header write fails, Finish returns with the descriptor still open; the destructor
  // closes it as `file` goes out of scope.
  return file->Finish();
}

}  // namespace zantor::viewer
