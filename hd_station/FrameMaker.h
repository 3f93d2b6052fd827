#pragma once
// Makes the pages of one frame of one chip from its source, and does so one frame ahead on
// a helper thread while the station writes the frame before it, so that decoding and
// conversion stay off the device's critical path. The bytes made are the same as made in
// line: each frame is converted into a buffer of its own, nothing is shared with the
// writing thread but the finished buffer, and the helper never waits for the writer (it
// only takes the next job), so a stop can always join it.
#include <QImage>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "hd_clipstore/FrameLayout.h"

namespace zantor {
class MediaController;
}

namespace zantor::hd {

// Everything that decides a chip's frame pages.
struct FrameRecipe {
  int chip = 0;
  WhatMedia medium = WhatMedia::Clip1;
  int frames = 0;          // clip frames (Frames)
  bool wrap = false;       // source index taken modulo the source length
  bool timecode = false;   // stamp the frame index (fill chips only)
  bool audio = false;      // the fill source's audio is used
  QSize fillSize;          // the fill source's picture size (logo thumbnails)
};

// One chip's conversion: seek, grab, fit, stamp, convert, audio page, thumbnail.
class FrameMaker {
 public:
  // `reader` (may be null: no source) belongs to the station and is used only through
  // this object while the chip write runs.
  FrameMaker(const FrameRecipe& recipe, MediaController* reader);

  // Fills the frame buffer (kFrameBufferBytes; pages 0 .. 72 renewed) for frame n. False
  // when a frame inside the source could not be read; frames past the end of a
  // non-wrapping source show the source's last picture with silence.
  bool Make(int n, std::span<std::uint8_t> buffer);
  // The thumbnail slot made from frame frames / 2 (valid after that frame was made).
  const std::vector<std::uint8_t>& ThumbnailSlot() const { return thumbnail_; }
  bool HasThumbnail() const { return hasThumbnail_; }
  // The source frame index that frame n shows.
  int SourceIndex(int n) const;

 private:
  FrameRecipe recipe_;
  const ChipRole& role_;
  MediaController* reader_;
  std::int64_t sourceLength_ = 0;
  std::int64_t caught_ = -1;  // source index of the grabbed picture
  QImage grabbed_;
  QImage working_;
  std::vector<std::uint8_t> audio_;
  std::vector<std::uint8_t> thumbnail_;
  bool hasThumbnail_ = false;
};

// Runs a FrameMaker on a helper thread, one frame ahead.
class FramePipeline {
 public:
  explicit FramePipeline(FrameMaker& maker);
  ~FramePipeline();  // joins the helper after its current frame
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Starts making frame n (ignored while another frame is being made or waits untaken).
  void Request(int n);
  // Frame n's pages: requests it when it was not, and waits. False when its source frame
  // could not be read. The buffer stays valid until the next Take.
  bool Take(int n, std::span<const std::uint8_t>& pages);

 private:
  void Run();

  FrameMaker& maker_;
  std::vector<std::uint8_t> ready_;   // the frame handed out
  std::vector<std::uint8_t> making_;  // the frame the helper fills
  std::mutex mutex_;
  std::condition_variable changed_;
  int requested_ = -1;  // frame asked of the helper, -1 none
  int made_ = -1;       // frame finished in making_, -1 none
  bool madeOk_ = false;
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace zantor::hd
