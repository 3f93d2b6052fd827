#pragma once
// The sound side of a media reader: decodes the audio stream to interleaved signed 16-bit
// PCM at the stream's own rate and channel count (or resampled and remixed to a rate and
// channel count chosen before opening), and catches the samples of one span of time. Walking span after span decodes on; any other span seeks first. Sample numbers
// count from time 0 of the file at the stream's rate.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "media/Deadline.h"
#include "media/FfmpegHandles.h"
#include "media/StreamDecoder.h"
#include "media/WaveFormat.h"

namespace zantor::media {

class AudioStreamReader {
 public:
  // What real audio streams have; a stream claiming more is one the reader cannot use.
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 384000;
  static constexpr int kMaxChannels = 8;

  explicit AudioStreamReader(Deadline& deadline);
  ~AudioStreamReader();
  AudioStreamReader(const AudioStreamReader&) = delete;
  AudioStreamReader& operator=(const AudioStreamReader&) = delete;

  // Delivers the sound at `rate` with `channels` (the device's form) whatever the
  // stream's own; called before Open.
  void DeliverAs(int rate, int channels);
  // Opens the best audio stream; false when there is none, it cannot be decoded, or its
  // rate or channel count lies outside the bounds above.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return usable_ && decoder_.IsOpen(); }
  // The PCM this reader hands out.
  WaveFormat Format() const;
  // The stream's own rate and channel count, as 16-bit PCM.
  WaveFormat SourceFormat() const;

  // Catches samples [begin, end) and returns how many bytes that is: the whole span while
  // the audio lasts (stretches the file leaves silent, and the time before its audio
  // starts, come as zeros), less what lies past the end of the audio; 0 when the deadline
  // passes first.
  int Catch(std::int64_t begin, std::int64_t end);
  // Copies the first destination.size() bytes of the caught span (at most all of it).
  void CopyCaught(std::span<std::uint8_t> destination) const;

 private:
  bool SeekBefore(std::int64_t sample);
  bool DecodeOne(std::int64_t keepFrom);  // false at the end or on timeout
  bool PrepareResampler(const AVFrame* frame);
  void DropBefore(std::int64_t sample);
  std::int64_t HeldSamples() const { return static_cast<std::int64_t>(pcm_.size()) / channels_; }
  std::int64_t HeldEnd() const { return heldStart_ + HeldSamples(); }

  Deadline& deadline_;
  StreamDecoder decoder_;
  FramePtr frame_;
  ResamplerPtr resampler_;
  AVChannelLayout outLayout_{};
  AVChannelLayout inLayout_{};
  int inFormat_ = -1;
  int inRate_ = 0;
  int rate_ = 0;  // of the PCM handed out
  int channels_ = 0;
  int sourceRate_ = 0;
  int sourceChannels_ = 0;
  int deliverRate_ = 0;  // 0: the stream's own
  int deliverChannels_ = 0;

  // Decoded PCM, interleaved; pcm_[0] is sample heldStart_.
  std::vector<std::int16_t> pcm_;
  std::int64_t heldStart_ = 0;
  bool positioned_ = false;  // decoding on continues the held samples
  bool started_ = false;     // a frame arrived since the last seek
  bool ended_ = false;       // the stream is drained
  bool timedOut_ = false;
  bool usable_ = false;      // Open accepted the stream's rate and channels

  // The caught span: leading zeros, then held samples from heldStart_.
  std::int64_t caughtSilence_ = 0;
  std::int64_t caughtHeld_ = 0;
};

}  // namespace zantor::media
