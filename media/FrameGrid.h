#pragma once
// The frame grid of a video stream: frame n starts n frame durations after frame 0.
// Timestamps on the demuxer side (packets, seeking) and on the decoder side (pictures)
// may differ by the decoder's reorder delay (AVI with B-frames stamps each picture one
// frame late), so each side has its own origin; both are the timestamp of frame 0.
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}
#include <cstdint>

namespace zantor::media {

struct FrameGrid {
  AVRational timeBase{1, 25};   // of the stream's timestamps
  AVRational frameRate{25, 1};  // frames per second, > 0
  std::int64_t packetOrigin = 0;
  std::int64_t pictureOrigin = 0;

  // Nearest frame index of a decoded picture's timestamp.
  std::int64_t PictureIndex(std::int64_t ts) const { return IndexFrom(ts - pictureOrigin); }
  // Nearest frame index of a packet's timestamp.
  std::int64_t PacketIndex(std::int64_t ts) const { return IndexFrom(ts - packetOrigin); }
  // Demuxer timestamp at which frame `index` starts (where a seek aims).
  std::int64_t PacketTimestamp(std::int64_t index) const {
    return packetOrigin + av_rescale_rnd(index, std::int64_t{frameRate.den} * timeBase.den,
                                         std::int64_t{frameRate.num} * timeBase.num, AV_ROUND_NEAR_INF);
  }
  // First audio sample (counted from time 0 at `sampleRate`) of frame `index`'s time span;
  // the span of frame n is [FirstSample(n), FirstSample(n + 1)).
  std::int64_t FirstSample(std::int64_t index, int sampleRate) const {
    return av_rescale_q_rnd(packetOrigin, timeBase, AVRational{1, sampleRate}, AV_ROUND_NEAR_INF) +
           av_rescale_rnd(index, std::int64_t{sampleRate} * frameRate.den, frameRate.num, AV_ROUND_DOWN);
  }

 private:
  std::int64_t IndexFrom(std::int64_t delta) const {
    return av_rescale_rnd(delta, std::int64_t{timeBase.num} * frameRate.num,
                          std::int64_t{timeBase.den} * frameRate.den, AV_ROUND_NEAR_INF);
  }
};

}  // namespace zantor::media
