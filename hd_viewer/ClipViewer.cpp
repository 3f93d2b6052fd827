/*
 * Shows one chip's plane of a read-back clip frame by frame and hands the same decoding to the
 * video export. Show opens the file and builds a ChipPlaneSource on it, SetPosition decodes
 * through that source into the picture, and Close drops both and deletes the file. The source
 * keeps only a reference to the file object, so it must be released before that object is replaced
 * or destroyed.
 */
#include "hd_viewer/ClipViewer.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace zantor::viewer {
namespace {

namespace fs = std::filesystem;

inline constexpr int kLogoPictureSide = 240;
inline constexpr int kPictureWidth = 960;
inline constexpr int kPictureHeight = 540;

std::string ShortFileText(const ReadBackFile& file) {
  if (!file.HeaderRead()) return "Cannot read the clip from \"" + file.Path().string() + "\".";
  return "The read-back file holds " + std::to_string(file.FramesHeld()) + " of " +
         std::to_string(file.Frames()) + " frames; the others show black.";
}

std::string RefusalText(const ReadBackFile& file) {
  if (!file.HeaderRead()) return "The clip could not be read back; no video is saved.";
  return "The clip was not read back in full (" + std::to_string(file.FramesHeld()) + " of " +
         std::to_string(file.Frames()) + " frames); no video is saved.";
}

}  // namespace

// Tag 515 is 2 x 256 + 3, chip 2 and clip 3: the caption counts from 1 and reads "Clip-4  Chip-3",
// while the file name from ReadBackPath counts from 0 and is "3.2".
std::string ViewerCaption(int tag) {
  return "Clip-" + std::to_string(ClipOfTag(tag) + 1) + "  Chip-" + std::to_string(ChipOfTag(tag) + 1);
}

fs::path ReadBackPath(int tag) {
  return WorkFolder() / (std::to_string(ClipOfTag(tag)) + "." + std::to_string(ChipOfTag(tag)));
}

QSize ViewerPictureSize(hd::WhatMedia medium) {
  return medium == hd::WhatMedia::Logo ? QSize(kLogoPictureSide, kLogoPictureSide) : QSize(kPictureWidth, kPictureHeight);
}

// ---- ChipPlaneSource ---------------------------------------------------------------------

ChipPlaneSource::ChipPlaneSource(const ReadBackFile& file, int chip, QSize pictureSize)
    : file_(file),
      format_(PlaneFormat::Of(file.Header().width, file.Header().height, file.Header().kind, chip)),
      pictureSize_(pictureSize),
      record_(std::make_unique<std::array<std::uint8_t, hd::kFrameBytes>>()) {}

void ChipPlaneSource::Picture(int frame, QImage& picture) {
  if (file_.ReadFrame(frame, *record_)) {
    DecodePlane(*record_, format_, plane_);
  } else {
    plane_ = QImage(format_.columns, format_.rows, QImage::Format_RGB32);
    plane_.fill(Qt::black);
  }
  PlaceAtTopLeft(plane_, pictureSize_, picture);
}

void ChipPlaneSource::Sound(int frame, std::span<std::uint8_t, kFrameAudioBytes> stereo) {
  if (file_.ReadAudioPage(frame, audioPage_))
    DecodeFrameAudio(audioPage_, stereo);
  else
    std::fill(stereo.begin(), stereo.end(), std::uint8_t{0});
}

// ---- ClipViewer --------------------------------------------------------------------------

ClipViewer::ClipViewer(platform::Operator& op, int tag, hd::WhatMedia medium, fs::path readBack,
                       ExportCounter& counter)
    : op_(op),
      tag_(tag),
      pictureSize_(ViewerPictureSize(medium)),
      readBackPath_(readBack.empty() ? ReadBackPath(tag) : std::move(readBack)),
      counter_(counter),
      picture_(pictureSize_, QImage::Format_RGB32) {
  // A new QImage holds undefined pixels; this makes Picture() black until Show decodes a frame.
  picture_.fill(Qt::black);
}

ClipViewer::~ClipViewer() = default;

void ClipViewer::Show() {
  // On a repeated Show the old source still refers to the old file, so it goes first.
  source_.reset();
  file_ = std::make_unique<ReadBackFile>(readBackPath_);
  source_ = std::make_unique<ChipPlaneSource>(*file_, ChipOfTag(tag_), pictureSize_);
  if (!file_->Complete()) op_.ShowMessage(ShortFileText(*file_));
  SetPosition(0);
}

int ClipViewer::FrameCount() const { return file_ ? file_->Frames() : 0; }
int ClipViewer::FramesHeld() const { return file_ ? file_->FramesHeld() : 0; }
int ClipViewer::Maximum() const { return FrameCount() - 1; }

const std::string& ClipViewer::Comment() const {
  static const std::string kNone;
  return file_ ? file_->Header().comment : kNone;
}

const QImage& ClipViewer::Plane() const {
  static const QImage kNone;
  return source_ ? source_->Plane() : kNone;
}

void ClipViewer::SetPosition(int frame) {
  // Without frames Maximum() is -1, and std::clamp needs an upper bound not below the lower one,
  // so the bound is raised to 0. With 100 frames, a request for 120 gives 99.
  position_ = std::clamp(frame, 0, std::max(0, Maximum()));
  if (source_) source_->Picture(position_, picture_);
}

ExportResult ClipViewer::SaveVideo() {
  const auto target = op_.ChooseSaveFile(platform::Ask::ExportTarget, kSaveVideoFilter, WorkFolder());
  if (!target) return ExportResult::NotChosen;
  fs::path path = *target;
  // Only a name without an extension is completed: "clip" becomes "clip.avi", while "clip.mov"
  // stays as chosen.
  if (!path.has_extension()) path += ".avi";
  return ExportVideo(path);
}

ExportResult ClipViewer::ExportVideo(const fs::path& target, const ExportOptions& options) {
  if (!file_ || !file_->Complete() || FrameCount() == 0) {
    op_.ShowMessage(file_ ? RefusalText(*file_) : RefusalText(ReadBackFile(readBackPath_)));
    return ExportResult::Refused;
  }
  // The export's own source, so that the picture on show stays where it is.
  ChipPlaneSource source(*file_, ChipOfTag(tag_), pictureSize_);
  // The qualified name is needed because the member function hides the free function of the same
  // name.
  const ExportOutcome outcome = viewer::ExportVideo(source, target, options, op_, counter_);
  lastWav_ = outcome.wav;
  // After a failed export the path of the last saved video stays, whereas the WAV path and the
  // cause are replaced by each export that gets this far.
  if (outcome.result == ExportResult::Saved) lastVideo_ = target;
  lastCause_ = outcome.cause;
  return outcome.result;
}

// Releases the source and the file object before deleting the file. The error code keeps a failed
// removal from throwing, and its value is ignored.
void ClipViewer::Close() {
  source_.reset();
  file_.reset();
  std::error_code ec;
  fs::remove(readBackPath_, ec);
}

}  // namespace zantor::viewer
