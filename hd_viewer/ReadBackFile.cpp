#include "hd_viewer/ReadBackFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/LittleEndian.h"

namespace zantor::viewer {
namespace {

// Reads exactly the span at the offset; false on a short read or an error.
bool ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReadBackHeader ReadBackHeader::Parse(std::span<const std::uint8_t, kReadBackHeaderBytes> bytes) {
  ReadBackHeader h;
  h.index = GetU32LE(bytes, kHeaderIndexOffset);
  h.width = GetU16LE(bytes, kHeaderWidthOffset);
  h.height = GetU16LE(bytes, kHeaderHeightOffset);
  h.frames = GetU16LE(bytes, kHeaderFramesOffset);
  h.kind = bytes[kHeaderKindOffset];
  h.audio = bytes[kHeaderAudioOffset];
  const auto comment = bytes.subspan(kHeaderCommentOffset, kHeaderCommentBytes);
  const auto end = std::find(comment.begin(), comment.end(), std::uint8_t{0});
  h.comment.assign(comment.begin(), end);
  return h;
}

ReadBackFile::ReadBackFile(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::array<std::uint8_t, kReadBackHeaderBytes> bytes{};
  if (!ReadAt(fd_, bytes, 0)) return;
  header_ = ReadBackHeader::Parse(bytes);
  headerRead_ = true;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole = (size - kReadBackHeaderBytes) / hd::kFrameBytes;
  framesHeld_ = static_cast<int>(std::min<std::uint64_t>(whole, static_cast<std::uint64_t>(header_.frames)));
}

ReadBackFile::~ReadBackFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadBackFile::ReadFrame(int frame, std::span<std::uint8_t, hd::kFrameBytes> record) const {
  if (frame < 0 || frame >= framesHeld_) return false;
  return ReadAt(fd_, record, FrameRecordOffset(frame));
}

bool ReadBackFile::ReadAudioPage(int frame, std::span<std::uint8_t, hd::kPageBytes> page) const {
  if (frame < 0 || frame >= framesHeld_) return false;
  return ReadAt(fd_, page, FrameRecordOffset(frame) + hd::FramePageOffset(hd::kAudioPage));
}

}  // namespace zantor::viewer
