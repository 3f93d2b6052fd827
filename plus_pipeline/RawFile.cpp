/*
 * Reads and writes raw files front to back: a header, a thumbnail, then one record per frame
 * holding audio, Y, Cr, Cb, alpha and wipe, where a field the header does not call for takes no
 * bytes. The header alone fixes the record size, so the reader validates it and the stream's
 * length before sizing its buffers. The writer expects Create, thumbnail rows, frame fields in
 * record order, then Close, and keeps the first system error it meets.
 */
#include "plus_pipeline/RawFile.h"

#include <cerrno>

#include "plus_flash/Channels.h"
#include "plus_flash/FramePage.h"

#include <array>
#include <fstream>
#include <system_error>

namespace zantor::plus {
namespace {

bool IsFlag(std::int32_t value) { return value == 0 || value == 1; }

// Bytes left in the stream from its start; nothing when it cannot be positioned.
std::optional<std::uint64_t> StreamSize(std::istream& in) {
  // Leaves the stream rewound, so the header read that follows starts at byte 0. tellg gives -1 on
  // failure, hence the sign test.
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (!in || end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

}  // namespace

// The range checks come before the casts to size_t, where a negative height would turn into a huge
// size.
std::optional<RawFrameLayout> RawFrameLayoutOf(const ClipHeader& header) {
  if (header.LayerMode < LayerMode::Fill || header.LayerMode > LayerMode::FillAlphaWipe) return std::nullopt;
  if (!IsFlag(header.Coded) || !IsFlag(header.Audio)) return std::nullopt;
  if (header.PlaneWidth < 2 || header.PlaneWidth > RawFile::kMaxPlaneWidth || header.PlaneWidth % 2 != 0)
    return std::nullopt;
  if (header.PlaneHeight < 1 || header.PlaneHeight > RawFile::kMaxPlaneHeight) return std::nullopt;

  // The planes as the conversion stores them: Y and keys PlaneWidth samples a row, Cr and
  // Cb half of that; coded planes half those bytes.
  const std::size_t rows = static_cast<std::size_t>(header.PlaneHeight);
  const std::size_t width = static_cast<std::size_t>(header.PlaneWidth);
  const std::size_t divisor = header.Coded == 1 ? 2 : 1;
  RawFrameLayout layout;
  layout.Audio = header.Audio == 1 ? RawFile::kAudioBytes : 0;
  // Coded 1920 x 1080: Y takes 1920 * 1080 / 2 = 1036800 bytes, Cr and Cb 960 * 1080 / 2 = 518400
  // each.
  layout.Y = width * rows / divisor;
  layout.Chroma = width / 2 * rows / divisor;
  const KeyPlanes keys = KeyPlanesOf(header.LayerMode);
  if (keys.Alpha) layout.Alpha = layout.Y;
  if (keys.Wipe) layout.Wipe = layout.Y;
  return layout;
}

// Stricter than RawFrameLayoutOf: FillAlpha must be uncoded and the other modes coded, with
// exactly the row count and row bytes the frame page takes.
bool PlanesFitLayerMode(const ClipHeader& header) {
  const auto layout = RawFrameLayoutOf(header);
  if (!layout) return false;
  const bool coded = header.LayerMode != LayerMode::FillAlpha;
  if ((header.Coded == 1) != coded || header.PlaneHeight != FramePage::kStoredRows) return false;
  const auto rows = static_cast<std::size_t>(FramePage::kStoredRows);
  return layout->Y == FramePage::RowBytes(header.LayerMode, FramePage::Layer::Luma) * rows &&
         layout->Chroma == FramePage::RowBytes(header.LayerMode, FramePage::Layer::Chroma) * rows;
}

int RawFileReader::Open(const std::filesystem::path& path) {
  // The error_code overload reports a failed lookup as false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    *this = RawFileReader();
    return kRawCannotOpen;
  }
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!file->is_open()) {
    *this = RawFileReader();
    return kRawCannotOpen;
  }
  return Open(std::move(file));
}

int RawFileReader::Open(std::unique_ptr<std::istream> stream) {
  *this = RawFileReader();
  if (!stream || !*stream) return kRawCannotOpen;
  stream_ = std::move(stream);
  const auto size = StreamSize(*stream_);
  if (!size) return kRawCannotOpen;

  std::array<std::uint8_t, RawFile::kHeaderBytes> bytes{};
  if (*size < bytes.size() || !ReadExactly(bytes)) return kRawBadMagic;
  const auto header = ClipHeader::Parse(bytes);
  if (!header) return kRawBadMagic;
  header_ = *header;

  const auto layout = RawFrameLayoutOf(header_);
  // Frames must be positive here, because the length check below casts it to unsigned.
  if (!layout || header_.Frames < 1) return kRawBadHeader;
  layout_ = *layout;
  // Every record the header announces must be in the file; divided, so that no product
  // can overflow.
  if (*size < RawFile::kFramesAt ||
      (*size - RawFile::kFramesAt) / layout_.RecordBytes() < static_cast<std::uint64_t>(header_.Frames))
    return kRawTooShort;

  audio_.resize(layout_.Audio);
  y_.resize(layout_.Y);
  cr_.resize(layout_.Chroma);
  cb_.resize(layout_.Chroma);
  alpha_.resize(layout_.Alpha);
  wipe_.resize(layout_.Wipe);
  // Set last, so a header or length that fails a check never enables ReadThumbnail or ReadFrame.
  ready_ = true;
  return kRawOk;
}

bool RawFileReader::ReadExactly(std::span<std::uint8_t> into) {
  if (into.empty()) return true;
  stream_->read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
  return stream_->gcount() == static_cast<std::streamsize>(into.size());
}

// Works once and only before the first frame, since it reads from wherever the stream stands,
// which after Open is just behind the header.
bool RawFileReader::ReadThumbnail(std::span<std::uint8_t, RawFile::kThumbnailBytes> thumbnail) {
  if (!ready_ || thumbnailRead_ || framesRead_ != 0) return false;
  thumbnailRead_ = ReadExactly(thumbnail);
  return thumbnailRead_;
}

bool RawFileReader::ReadFrame() {
  if (!ready_ || framesRead_ >= header_.Frames) return false;
  if (!thumbnailRead_) {
    // Frames follow the thumbnail; skip it when the caller did not want it.
    stream_->seekg(static_cast<std::streamoff>(RawFile::kFramesAt), std::ios::beg);
    if (!*stream_) return false;
    thumbnailRead_ = true;
  }
  for (auto* field : {&audio_, &y_, &cr_, &cb_, &alpha_, &wipe_}) {
    // After a short read the stream stands inside a record and the buffers mix two frames, so
    // clearing ready_ refuses further reads.
    if (!ReadExactly(*field)) {
      ready_ = false;
      return false;
    }
  }
  ++framesRead_;
  return true;
}

bool RawFileWriter::Create(const std::filesystem::path& path, const ClipHeader& header) {
  errno = 0;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) {
    NoteError();
    return false;
  }
  return Create(std::move(file), header);
}

bool RawFileWriter::Create(std::unique_ptr<std::ostream> stream, const ClipHeader& header) {
  stream_ = std::move(stream);
  if (!stream_) return false;
  return WriteField(header.ToBytes());
}

bool RawFileWriter::WriteThumbnailRow(std::span<const std::uint8_t> row) { return WriteField(row); }

bool RawFileWriter::WriteField(std::span<const std::uint8_t> bytes) {
  if (!stream_) return false;
  if (bytes.empty()) return true;
  // Cleared first, so that NoteError cannot pick up a stale value from an unrelated call. Once the
  // stream has failed, later writes do nothing and return false.
  errno = 0;
  stream_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!*stream_) NoteError();
  return static_cast<bool>(*stream_);
}

void RawFileWriter::NoteError() {
  // The stream keeps no cause; the failed system call left it in errno just now.
  if (error_ == 0) error_ = errno;
}

// Buffered bytes may reach the disk only here, so a full disk can show up first in this result.
// Earlier write failures also make it false, as the stream's error state persists.
bool RawFileWriter::Close() {
  if (!stream_) return false;
  errno = 0;
  stream_->flush();
  if (!*stream_) NoteError();
  // Only a file stream has a close that can fail; other streams are just flushed.
  if (auto* file = dynamic_cast<std::ofstream*>(stream_.get())) {
    errno = 0;
    file->close();
    if (!*file) NoteError();
  }
  // Taken before reset destroys the stream; a second Close returns false.
  const bool ok = static_cast<bool>(*stream_);
  stream_.reset();
  return ok;
}

}  // namespace zantor::plus
