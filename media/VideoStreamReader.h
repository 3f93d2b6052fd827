#pragma once
// The picture side of a media reader: finds frame n of the video stream, exactly, and
// holds it. Stepping to the next frame decodes on; other moves seek to the key frame at or
// before the frame and decode forward to it by its timestamp. Frame n is the last picture
// whose timestamp falls at or before n's place on the frame grid, so a frame the file
// dropped (an empty AVI chunk) shows the picture before it, as a player would.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/Deadline.h"
#include "media/FfmpegHandles.h"
#include "media/FrameGrid.h"
#include "media/StreamDecoder.h"

namespace zantor::media {

class VideoStreamReader {
 public:
  explicit VideoStreamReader(Deadline& deadline);

  bool IsReady() const;
  // Opens the best video stream and decodes its first picture, which fixes where frame 0
  // lies on the decoder's clock. False when the file has no decodable video stream.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return decoder_.IsOpen(); }

  // Picture size the stream declares (0 when unknown).
  int Width() const;
  int Height() const;
  const FrameGrid& Grid() const { return grid_; }

  // The container's own length in frames: its frame count, else duration x frame rate; 0
  // when it says nothing.
  std::int64_t ContainerFrameCount() const;
  // The frame count the header states (an AVI's stream length), 0 when it states none.
  std::int64_t DeclaredFrameCount() const;
  // The exact number of frames. The container's count is taken when its index covers every
  // frame inside the file; otherwise the packets are counted (no decoding) on a separate
  // demuxer within `budget`. Nothing when that does not finish in time.
  std::optional<std::int64_t> CountFrames(std::chrono::milliseconds budget) const;

  // Makes frame `index` the held picture. False (the held picture stays) when the frame
  // cannot be decoded: before 0, past the end, damaged, or the deadline passed.
  bool MoveTo(std::int64_t index);
  // The held picture; null before the first frame was delivered.
  const AVFrame* Picture() const { return hasPicture_ ? held_.get() : nullptr; }
  // Changes whenever the held picture changes.
  std::uint64_t PictureSerial() const { return pictureSerial_; }

 private:
  enum class Outcome { kDelivered, kEnd, kTimeout, kLandedLate };

  bool DecodeLookahead();  // fills lookahead_ with the next picture
  std::int64_t IndexOfLookahead();
  bool KeyFrameAlreadyPassed(std::int64_t index) const;
  Outcome Advance(std::int64_t index, bool decodingOn);
  void Hold(AVFrame* picture);

  Deadline& deadline_;
  StreamDecoder decoder_;
  FrameGrid grid_;
  FramePtr held_, candidate_, lookahead_;
  bool hasPicture_ = false;
  std::uint64_t pictureSerial_ = 0;
  // Where the decoder stands: frames up to position_ were dealt with; lookahead_ (when
  // present) is the next picture, lookaheadIndex_ its frame index.
  bool positionKnown_ = false;
  std::int64_t position_ = -1;
  bool hasLookahead_ = false;
  bool drained_ = false;
  std::int64_t lookaheadIndex_ = 0;
  std::int64_t lastPictureIndex_ = -1;
  bool timeoutHit_ = false;
};

}  // namespace zantor::media
