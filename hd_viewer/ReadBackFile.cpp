/*
 * Reads a clip's header and single frame records on demand through one descriptor that the object
 * owns. The constructor sets the count of complete frames last, after its checks have passed, and
 * both frame readers test their index against that count, so a failed open leaves them returning
 * false.
 */
#include "hd_viewer/ReadBackFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "hd_clipstore/ChipLayout.h"

namespace zantor::viewer {
namespace {

// Reads exactly the span at the offset; false on a short read or an error.
bool ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  // pread may deliver less than asked, so the loop goes on behind the bytes already in place. An
  // interrupted call is repeated at the same point; 0 means the end of the file and counts as
  // failure.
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
  // The header is the clip's directory entry with the index in place of FirstPage.
  const hd::DirectoryEntry entry = hd::DirectoryEntry::FromBytes(bytes);
  ReadBackHeader h;
  h.index = entry.FirstPage;
  h.width = entry.Width;
  h.height = entry.Height;
  h.frames = entry.Frames;
  h.kind = entry.Kind;
  h.audio = entry.Audio;
  h.comment = entry.CommentText();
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
  // The division drops a cut last record: the header and two and a half records give 2. The
  // header's count is the upper limit, so data behind the last announced frame is ignored.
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
