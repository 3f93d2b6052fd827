#pragma once
// The read-back file that the HD main window writes for the viewer: a 72-byte header (the
// directory index, then bytes 4 .. 71 of the clip's DirectoryEntry) followed by one frame
// record of 73 pages per frame, exactly as the pages came from the flash.
//
// The file is read a frame at a time, never held whole. A file that is missing, shorter
// than its header or shorter than its header's frame count says is still opened: the
// frames it holds in full can be read, the others cannot (FramesHeld() < Frames()).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "hd_clipstore/FrameLayout.h"

namespace zantor::viewer {

// Header fields, little-endian.
inline constexpr std::size_t kReadBackHeaderBytes = 72;
inline constexpr std::size_t kHeaderIndexOffset = 0;  // u32 directory index (not used here)
inline constexpr std::size_t kHeaderWidthOffset = hd::kEntryWidthOffset;    // u16
inline constexpr std::size_t kHeaderHeightOffset = hd::kEntryHeightOffset;  // u16
inline constexpr std::size_t kHeaderFramesOffset = hd::kEntryFramesOffset;  // u16
inline constexpr std::size_t kHeaderKindOffset = hd::kEntryKindOffset;      // u8
inline constexpr std::size_t kHeaderAudioOffset = hd::kEntryAudioOffset;    // u8
inline constexpr std::size_t kHeaderCommentOffset = hd::kEntryCommentOffset;
inline constexpr std::size_t kHeaderCommentBytes = hd::kEntryCommentBytes;
static_assert(hd::kDirectoryEntryBytes == kReadBackHeaderBytes);

// Kind byte of a logo: its lines are stored as plain bytes; every other kind is delta coded.
inline constexpr std::uint8_t kPlainLinesKind = static_cast<std::uint8_t>(hd::MediaKind::Logo);

struct ReadBackHeader {
  std::uint32_t index = 0;
  int width = 0;   // of the stored clip (1920); the viewer shows half of it
  int height = 0;  // (1080); the viewer shows half of it
  int frames = 0;
  std::uint8_t kind = 0;
  std::uint8_t audio = 0;
  std::string comment;  // up to the first zero byte of its 50

  // Parses the first 72 bytes; the comment ends at its first zero or after 50 bytes.
  static ReadBackHeader Parse(std::span<const std::uint8_t, kReadBackHeaderBytes> bytes);
};

// Byte offset of frame i's record in the file.
constexpr std::uint64_t FrameRecordOffset(int frame) {
  return kReadBackHeaderBytes + static_cast<std::uint64_t>(frame) * hd::kFrameBytes;
}

class ReadBackFile {
 public:
  // Opens the file and reads its header. Never fails: a missing or unreadable file, or one
  // shorter than 72 bytes, opens with no header (HeaderRead() false, no frames).
  explicit ReadBackFile(std::filesystem::path path);
  ~ReadBackFile();
  ReadBackFile(const ReadBackFile&) = delete;
  ReadBackFile& operator=(const ReadBackFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  bool HeaderRead() const { return headerRead_; }
  const ReadBackHeader& Header() const { return header_; }
  // Frame count of the header (0 without one).
  int Frames() const { return header_.frames; }
  // Frames 0 .. FramesHeld() - 1 are in the file in full.
  int FramesHeld() const { return framesHeld_; }
  bool Complete() const { return headerRead_ && framesHeld_ == header_.frames; }

  // Reads frame i's 73 pages into `record` (598016 bytes). False, record untouched, when
  // the frame is not held in full or reading fails.
  bool ReadFrame(int frame, std::span<std::uint8_t, hd::kFrameBytes> record) const;
  // Reads only the frame's audio page (the first 8192 bytes of its record); same rules.
  bool ReadAudioPage(int frame, std::span<std::uint8_t, hd::kPageBytes> page) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;  // owned
  bool headerRead_ = false;
  ReadBackHeader header_;
  int framesHeld_ = 0;
};

}  // namespace zantor::viewer
