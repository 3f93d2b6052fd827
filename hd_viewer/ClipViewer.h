#pragma once
// The HD clip viewer without its window (`TViewForm` paints what this holds): it opens the
// read-back file of one clip on one chip, decodes the frame the track bar points at into
// the picture, and saves the clip as an AVI video with its sound ("Save video...", through
// VideoExport.h, from the same decoding as the picture on show).
//
// A read-back file that is missing or shorter than its header says is shown as far as it
// goes (black for the frames it does not hold, said once) and is never exported.
#include <QImage>
#include <QSize>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "hd_clipstore/FrameLayout.h"
#include "hd_viewer/PlaneDecoder.h"
#include "hd_viewer/ReadBackFile.h"
#include "hd_viewer/VideoExport.h"
#include "platform/Operator.h"

namespace zantor::viewer {

inline constexpr std::string_view kSaveVideoFilter = "AVI|*.avi";

// The window's tag: chip × 256 + clip index.
constexpr int ViewerTag(int chip, int clipIndex) { return chip * 256 + clipIndex; }
constexpr int ChipOfTag(int tag) { return tag / 256; }
constexpr int ClipOfTag(int tag) { return tag % 256; }
// "Clip-" index + 1 "  Chip-" chip + 1.
std::string ViewerCaption(int tag);
// The read-back file of the tag: avistream/<clip index>.<chip>.
std::filesystem::path ReadBackPath(int tag);
// 240 × 240 for the Logo medium, else 960 × 540.
QSize ViewerPictureSize(hd::WhatMedia medium);

// One chip's plane of a read-back file as pictures of the viewer's size (the plane at the
// top left, black where it does not reach; black for frames the file does not hold) and
// each frame's sound.
class ChipPlaneSource final : public ExportSource {
 public:
  ChipPlaneSource(const ReadBackFile& file, int chip, QSize pictureSize);
  int Frames() const override { return file_.Frames(); }
  QSize PictureSize() const override { return pictureSize_; }
  void Picture(int frame, QImage& picture) override;
  void Sound(int frame, std::span<std::uint8_t, kFrameAudioBytes> stereo) override;
  const PlaneFormat& Format() const { return format_; }
  // The plane of the frame last pictured.
  const QImage& Plane() const { return plane_; }

 private:
  const ReadBackFile& file_;
  PlaneFormat format_;
  QSize pictureSize_;
  std::unique_ptr<std::array<std::uint8_t, hd::kFrameBytes>> record_;
  std::array<std::uint8_t, hd::kPageBytes> audioPage_{};
  QImage plane_;
};

class ClipViewer {
 public:
  // `readBack` defaults to ReadBackPath(tag).
  ClipViewer(platform::Operator& op, int tag, hd::WhatMedia medium,
             std::filesystem::path readBack = {}, ExportCounter& counter = ProgramExportCounter());
  ~ClipViewer();
  ClipViewer(const ClipViewer&) = delete;
  ClipViewer& operator=(const ClipViewer&) = delete;

  // Opens the file, takes the comment and decodes frame 0. Says once when the file is
  // missing or does not hold every frame of its header.
  void Show();

  int Tag() const { return tag_; }
  std::string Caption() const { return ViewerCaption(tag_); }
  QSize PictureSize() const { return pictureSize_; }
  // Track bar maximum: frame count - 1 (-1 before Show and for a file without frames).
  int Maximum() const;
  int FrameCount() const;
  int FramesHeld() const;
  const std::string& Comment() const;
  int Position() const { return position_; }
  // Decodes the frame (clamped to 0 .. Maximum) into Picture().
  void SetPosition(int frame);
  // PictureSize(), black where the plane does not reach.
  const QImage& Picture() const { return picture_; }
  // The plane of the current frame as decoded.
  const QImage& Plane() const;

  // "Save video...": asks for the file (AVI filter) and exports to it.
  ExportResult SaveVideo();
  // Exports every frame and the clip's sound to `target`, progress through the operator.
  ExportResult ExportVideo(const std::filesystem::path& target, const ExportOptions& options = {});
  // Why the last export failed, in the system's words (empty: no cause known).
  const std::string& LastCause() const { return lastCause_; }
  // The WAV file of the last export (already removed again).
  const std::filesystem::path& LastWavPath() const { return lastWav_; }
  // The AVI file the last export saved; empty until one was saved.
  const std::filesystem::path& LastVideoPath() const { return lastVideo_; }

  // Closing the window: removes the read-back file.
  void Close();

 private:
  platform::Operator& op_;
  int tag_;
  QSize pictureSize_;
  std::filesystem::path readBackPath_;
  ExportCounter& counter_;
  std::unique_ptr<ReadBackFile> file_;
  std::unique_ptr<ChipPlaneSource> source_;
  QImage picture_;
  int position_ = 0;
  std::filesystem::path lastWav_;
  std::filesystem::path lastVideo_;
  std::string lastCause_;
};

}  // namespace zantor::viewer
