/*
 * Turns source frames into a chip's page buffers and passes those buffers from a helper thread to
 * the writing thread. FrameMaker keeps the last grabbed picture and builds each frame's pages from
 * it. FramePipeline handles one job at a time: a request sets requested_, Run fills making_ and
 * sets made_, and Take swaps the buffers and clears made_, which frees the helper for the next
 * job.
 */
#include "hd_station/FrameMaker.h"

#include <algorithm>

#include "hd_clipstore/FrameConversion.h"
#include "media/MediaController.h"
#include "platform/Thread.h"

namespace zantor::hd {

FrameMaker::FrameMaker(const FrameRecipe& recipe, MediaController* reader)
    : recipe_(recipe),
      role_(kChipRoles.at(static_cast<std::size_t>(recipe.chip))),
      reader_(reader),
      sourceLength_(reader != nullptr ? reader->FrameCount() : 0),
      audio_(kStereoFrameBytes, 0),
      thumbnail_(kThumbnailSlotBytes, 0) {}

// With a source of 100 frames, n = 250 gives 50 when wrapping and 99 when not. The early return
// also keeps the modulo from dividing by zero.
int FrameMaker::SourceIndex(int n) const {
  if (sourceLength_ <= 0) return 0;
  if (recipe_.wrap) return static_cast<int>(n % sourceLength_);
  return static_cast<int>(std::min<std::int64_t>(n, sourceLength_ - 1));
}

bool FrameMaker::Make(int n, std::span<std::uint8_t> buffer) {
  if (reader_ == nullptr || sourceLength_ <= 0) return false;
  const int index = SourceIndex(n);
  const bool pastEnd = !recipe_.wrap && n >= sourceLength_;
  // Hold frames repeat the last picture: it is decoded once.
  if (index != caught_) {
    // Cleared before the seek, so after a failed grab no index is taken as already held and the
    // next call reads the source again.
    caught_ = -1;
    if (!reader_->SeekFrame(index, 0) || !reader_->GrabFrame(grabbed_)) return false;
    caught_ = index;
  }
  const MediaKind kind = MediaKindOf(recipe_.medium);
  FitToFrame(working_, grabbed_, kind);
  // The stamp goes on working_, never on grabbed_, so repeated hold frames can each carry their
  // own number without a new decode.
  if (recipe_.timecode && role_.source == PictureSource::Fill) StampTimecode(working_, n);
  if (!ConvertFrame(buffer, working_, role_.lineType, recipe_.medium)) return false;
  if (role_.audioChannel != kNoAudio) {
    // Clearing first gives silence to frames past the end or without audio, instead of the
    // previous frame's sound.
    std::fill(audio_.begin(), audio_.end(), 0);
    if (recipe_.audio && !pastEnd) reader_->GrabAudio(audio_);
    if (kind == MediaKind::SuperWipe && n >= recipe_.frames - 1) std::fill(audio_.begin(), audio_.end(), 0);
    FillAudioPage(buffer, audio_, role_.audioChannel);
  }
  if (n == ThumbnailFrameIndex(recipe_.frames) && role_.makesThumbnail) {
    hasThumbnail_ = MakeThumbnail(working_, kind, recipe_.fillSize,
                                  std::span<std::uint8_t, kThumbnailSlotBytes>(thumbnail_));
  }
  return true;
}

// ---- helper thread ---------------------------------------------------------------------

FramePipeline::FramePipeline(FrameMaker& maker)
    : maker_(maker), ready_(kFrameBufferBytes, 0), making_(kFrameBufferBytes, 0), helper_([this] { Run(); }) {}

FramePipeline::~FramePipeline() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the helper cannot miss the wake-up between testing its condition and
    // going to sleep.
    stop_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void FramePipeline::Run() {
  platform::YieldToExchanges();
  std::unique_lock lock(mutex_);
  for (;;) {
    // A finished frame still sitting in making_ blocks the next job, which would overwrite it.
    changed_.wait(lock, [this] { return stop_ || (requested_ >= 0 && made_ < 0); });
    if (stop_) return;
    const int n = requested_;
    // Make runs unlocked so that other threads can take the mutex during a long decode. requested_
    // stays set meanwhile, which keeps Take from swapping making_ away.
    lock.unlock();
    const bool ok = maker_.Make(n, making_);
    lock.lock();
    made_ = n;
    madeOk_ = ok;
    requested_ = -1;
    changed_.notify_all();
  }
}

void FramePipeline::Request(int n) {
  {
    std::lock_guard lock(mutex_);
    if (requested_ >= 0 || made_ >= 0) return;
    requested_ = n;
  }
  changed_.notify_all();
}

bool FramePipeline::Take(int n, std::span<const std::uint8_t>& pages) {
  std::unique_lock lock(mutex_);
  if (made_ != n && requested_ != n) {
    // Another frame is under way or waiting: let it finish and drop it.
    changed_.wait(lock, [this] { return requested_ < 0; });
    // If frame 5 is being made when 7 is asked for, the wait ends with 5 finished; clearing made_
    // discards it and lets the helper start on 7.
    made_ = -1;
    requested_ = n;
    changed_.notify_all();
  }
  changed_.wait(lock, [this, n] { return made_ == n; });
  // Swapping avoids copying the pages, but the buffer handed out by the previous Take becomes the
  // helper's next target.
  std::swap(ready_, making_);
  made_ = -1;
  pages = ready_;
  return madeOk_;
}

}  // namespace zantor::hd
