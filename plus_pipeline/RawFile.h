#pragma once
// Raw media files: one converted media write kept on disk so that it can be written into
// a channel later without its sources. Little-endian, no padding:
//
//   header     68 bytes     the ClipHeader of the write, Frames and PlaneWidth adjusted
//   thumbnail  12960 bytes  72 rows of 90 pixels, 16-bit 5-6-5, rows from the top
//   frames     Frames records of: audio (7680 bytes, when Audio is 1), Y, Cr, Cb, alpha key
//              (layer modes 1 and 2), wipe key (layer mode 2), each plane as stored (the
//              codes when Coded is 1)
//
// RawFileReader checks the header and every size against the file before it allocates or
// reads anything, so a damaged or hostile file fails with a result and never makes a large
// allocation or reads past its end. Depends only on the standard library, ClipHeader and
// platform/LittleEndian.h (the fuzz build compiles it on its own).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_flash/FramePage.h"

namespace zantor::plus {

namespace RawFile {
inline constexpr std::size_t kHeaderBytes = ClipHeader::kSize;
inline constexpr int kThumbnailWidth = 90;
inline constexpr int kThumbnailHeight = 72;
inline constexpr std::size_t kThumbnailRowBytes = kThumbnailWidth * 2;
inline constexpr std::size_t kThumbnailBytes = kThumbnailRowBytes * kThumbnailHeight;  // 12960
inline constexpr std::size_t kAudioBytes = FramePage::kAudioBytes;  // one frame's audio page data
inline constexpr std::size_t kFramesAt = kHeaderBytes + kThumbnailBytes;
// The largest plane a write carries.
inline constexpr int kMaxPlaneWidth = 1920;
inline constexpr int kMaxPlaneHeight = 1080;
}  // namespace RawFile

// Bytes of each field of one frame record (0 for a field the record does not carry).
struct RawFrameLayout {
  std::size_t Audio = 0;
  std::size_t Y = 0;
  std::size_t Chroma = 0;  // Cr and Cb each
  std::size_t Alpha = 0;
  std::size_t Wipe = 0;

  std::size_t RecordBytes() const { return Audio + Y + 2 * Chroma + Alpha + Wipe; }
  bool operator==(const RawFrameLayout&) const = default;
};

// The record layout a header describes; nothing when its LayerMode is not 0 .. 2, Coded or
// Audio not 0 or 1, or its PlaneWidth is not even and 2 .. 1920 or PlaneHeight not 1 .. 1080.
std::optional<RawFrameLayout> RawFrameLayoutOf(const ClipHeader& header);
// True when the header's planes are those its layer mode stores row for row: coded unless
// it is FillAlpha, a plane row as long as the frame writer's row of that layer mode, and
// every stored row present. A file made otherwise would be stored as scrambled rows.
bool PlanesFitLayerMode(const ClipHeader& header);

// RawFileReader::Open results.
enum RawResult : int {
  kRawOk = 0,
  kRawCannotOpen = 1,  // missing, unreadable or not a regular file
  kRawBadMagic = 2,    // shorter than a header, or not starting with FF 11 AA 55
  kRawBadHeader = 3,   // a layer mode, flag or plane size no write makes; Frames below 1
  kRawTooShort = 4,    // the file ends before the thumbnail and the frames the header announces
};

// Reads one raw file from its start: header, thumbnail, then each frame in order into
// buffers it owns (allocated once, after the checks). One thread at a time.
class RawFileReader {
 public:
  RawFileReader() = default;

  // Reads the header and checks it and the file's size. After kRawBadHeader or
  // kRawTooShort the header is still available (the caller may look at its LayerMode).
  int Open(const std::filesystem::path& path);
  // The same for a whole seekable stream, which the reader takes over.
  int Open(std::unique_ptr<std::istream> stream);

  // Valid after any result other than kRawCannotOpen and kRawBadMagic.
  const ClipHeader& Header() const { return header_; }
  const RawFrameLayout& Layout() const { return layout_; }

  // Reads the thumbnail; only right after a successful Open.
  bool ReadThumbnail(std::span<std::uint8_t, RawFile::kThumbnailBytes> thumbnail);
  // Reads the next frame record into Audio(), Y(), ... False after the last frame, on a
  // read failure, or when the file was not opened successfully.
  bool ReadFrame();
  int FramesRead() const { return framesRead_; }

  // The fields of the frame read last; empty when the record does not carry them.
  std::span<const std::uint8_t> Audio() const { return audio_; }
  std::span<const std::uint8_t> Y() const { return y_; }
  std::span<const std::uint8_t> Cr() const { return cr_; }
  std::span<const std::uint8_t> Cb() const { return cb_; }
  std::span<const std::uint8_t> Alpha() const { return alpha_; }
  std::span<const std::uint8_t> Wipe() const { return wipe_; }

 private:
  bool ReadExactly(std::span<std::uint8_t> into);

  std::unique_ptr<std::istream> stream_;
  ClipHeader header_{};
  RawFrameLayout layout_{};
  bool ready_ = false;
  bool thumbnailRead_ = false;
  int framesRead_ = 0;
  std::vector<std::uint8_t> audio_, y_, cr_, cb_, alpha_, wipe_;
};

// Writes a raw file field by field; every call reports a short write by false. The stream
// is owned; Close flushes it.
class RawFileWriter {
 public:
  // Creates (replaces) the file and writes the header; false when that fails.
  bool Create(const std::filesystem::path& path, const ClipHeader& header);
  // For tests and tools: the header into any stream, which the writer takes over.
  bool Create(std::unique_ptr<std::ostream> stream, const ClipHeader& header);
  bool WriteThumbnailRow(std::span<const std::uint8_t> row);
  bool WriteField(std::span<const std::uint8_t> bytes);
  bool Close();
  // The errno of the first failed create, write or flush (0: none or unknown).
  int SystemError() const { return error_; }

 private:
  void NoteError();
  std::unique_ptr<std::ostream> stream_;
  int error_ = 0;
};

}  // namespace zantor::plus
