#include "media/AudioStreamReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zantor::media {
namespace {

// A seek aims this far (in seconds, as a divisor of the rate) before the span, so that
// the frame holding the span's first sample is decoded whole.
constexpr int kPrerollDivisor = 2;
// Spans that start up to a second past the decoded samples are reached by decoding on.
constexpr int kDecodeOnSeconds = 1;
// Timestamp jitter (1/200 s) taken as continuous audio rather than a gap or an overlap.
constexpr int kJitterDivisor = 200;
// Gaps longer than this (seconds) are a break in the stream, not silence to fill.
constexpr int kMaxGapSeconds = 10;
// More than this (seconds) is never held: a span is one frame long, and the stretch
// decoded on to reach it is at most kDecodeOnSeconds plus a gap.
constexpr int kMaxHeldSeconds = kDecodeOnSeconds + kMaxGapSeconds + 2;

}  // namespace

AudioStreamReader::AudioStreamReader(Deadline& deadline)
    : deadline_(deadline), decoder_(AVMEDIA_TYPE_AUDIO, deadline), frame_(av_frame_alloc()) {}

AudioStreamReader::~AudioStreamReader() {
  av_channel_layout_uninit(&outLayout_);
  av_channel_layout_uninit(&inLayout_);
}

bool AudioStreamReader::Open(const std::filesystem::path& path) {
  if (!frame_ || !decoder_.IsReady() || !decoder_.Open(path)) return false;
  const AVCodecParameters* par = decoder_.Stream()->codecpar;
  const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : decoder_.Codec()->ch_layout.nb_channels;
  const int rate = par->sample_rate > 0 ? par->sample_rate : decoder_.Codec()->sample_rate;
  // A header outside what real audio has would only make the reader fill memory.
  if (channels <= 0 || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate) return false;
  sourceRate_ = rate;
  sourceChannels_ = channels;
  if (deliverRate_ > 0) {
    // The resampler remixes the stream's layout into the one delivered.
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_default(&outLayout_, deliverChannels_);
    channels_ = deliverChannels_;
    rate_ = deliverRate_;
    usable_ = true;
    return true;
  }
  // The stream's own channel layout, so that nothing is remixed.
  const AVChannelLayout& own = par->ch_layout;
  if (own.order != AV_CHANNEL_ORDER_UNSPEC && own.nb_channels == channels) {
    if (av_channel_layout_copy(&outLayout_, &own) < 0) return false;
  } else {
    av_channel_layout_default(&outLayout_, channels);
  }
  channels_ = channels;
  rate_ = rate;
  usable_ = true;
  return true;
}

void AudioStreamReader::DeliverAs(int rate, int channels) {
  deliverRate_ = rate;
  deliverChannels_ = channels;
}

WaveFormat AudioStreamReader::SourceFormat() const {
  return WaveFormat::Pcm16(static_cast<std::uint32_t>(sourceRate_), static_cast<std::uint16_t>(sourceChannels_));
}

WaveFormat AudioStreamReader::Format() const {
  return WaveFormat::Pcm16(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_));
}

bool AudioStreamReader::SeekBefore(std::int64_t sample) {
  const AVStream* st = decoder_.Stream();
  const std::int64_t target = sample - rate_ / kPrerollDivisor;
  const std::int64_t ts = av_rescale_q(target, AVRational{1, rate_}, st->time_base);
  positioned_ = decoder_.SeekBackward(ts);
  pcm_.clear();
  resampler_.reset();
  started_ = false;
  ended_ = false;
  return positioned_;
}

void AudioStreamReader::DropBefore(std::int64_t sample) {
  if (!started_ || heldStart_ >= sample) return;
  const std::int64_t drop = std::min(sample - heldStart_, HeldSamples());
  pcm_.erase(pcm_.begin(), pcm_.begin() + drop * channels_);
  heldStart_ += drop;
}

bool AudioStreamReader::PrepareResampler(const AVFrame* frame) {
  AVChannelLayout layout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels_);
  } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
    return false;
  }
  if (resampler_ && frame->format == inFormat_ && frame->sample_rate == inRate_ &&
      av_channel_layout_compare(&layout, &inLayout_) == 0) {
    av_channel_layout_uninit(&layout);
    return true;
  }
  resampler_.reset();
  av_channel_layout_uninit(&inLayout_);
  inLayout_ = layout;  // takes over what `layout` owns
  inFormat_ = frame->format;
  inRate_ = frame->sample_rate;
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &outLayout_, AV_SAMPLE_FMT_S16, rate_, &inLayout_,
                          static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
    return false;
  }
  ResamplerPtr resampler(raw);
  if (swr_init(resampler.get()) < 0) return false;
  resampler_ = std::move(resampler);
  return true;
}

bool AudioStreamReader::DecodeOne(std::int64_t keepFrom) {
  av_frame_unref(frame_.get());
  switch (decoder_.Receive(frame_.get())) {
    case StreamDecoder::Next::kFrame:
      break;
    case StreamDecoder::Next::kTimeout:
      timedOut_ = true;
      return false;
    case StreamDecoder::Next::kEnd:
      ended_ = true;
      return false;
  }
  if (frame_->nb_samples <= 0 || frame_->sample_rate <= 0 || !PrepareResampler(frame_.get())) return true;

  const std::int64_t ts = frame_->best_effort_timestamp;
  const std::int64_t start =
      ts != AV_NOPTS_VALUE ? av_rescale_q(ts, decoder_.Stream()->time_base, AVRational{1, rate_}) : HeldEnd();
  const int room = swr_get_out_samples(resampler_.get(), frame_->nb_samples);
  if (room <= 0) return true;
  const std::size_t before = pcm_.size();
  pcm_.resize(before + static_cast<std::size_t>(room) * channels_);
  auto* out = reinterpret_cast<std::uint8_t*>(pcm_.data() + before);
  const int got = swr_convert(resampler_.get(), &out, room, const_cast<const std::uint8_t**>(frame_->extended_data),
                              frame_->nb_samples);
  pcm_.resize(before + static_cast<std::size_t>(std::max(got, 0)) * channels_);
  if (got <= 0) return true;

  // Place the new samples on the timeline.
  const std::int64_t beforeSamples = static_cast<std::int64_t>(before) / channels_;
  if (!started_) {
    heldStart_ = start;
    started_ = true;
  } else {
    const std::int64_t drift = start - (heldStart_ + beforeSamples);
    const std::int64_t jitter = rate_ / kJitterDivisor;
    if (drift > std::int64_t{rate_} * kMaxGapSeconds) {
      pcm_.erase(pcm_.begin(), pcm_.begin() + beforeSamples * channels_);  // a break: start over here
      heldStart_ = start;
    } else if (drift > jitter) {
      pcm_.insert(pcm_.begin() + beforeSamples * channels_, static_cast<std::size_t>(drift * channels_),
                  std::int16_t{0});  // a gap: silence
    } else if (drift < -jitter) {
      const std::int64_t overlap = std::min<std::int64_t>(-drift, got);  // heard already
      pcm_.erase(pcm_.begin() + beforeSamples * channels_, pcm_.begin() + (beforeSamples + overlap) * channels_);
    }
  }
  DropBefore(keepFrom);
  // Whatever the timestamps say, no more than kMaxHeldSeconds stay in memory.
  const std::int64_t most = std::int64_t{rate_} * kMaxHeldSeconds;
  if (HeldSamples() > most) {
    pcm_.erase(pcm_.begin(), pcm_.begin() + (HeldSamples() - most) * channels_);
    heldStart_ = HeldEnd() - most;
  }
  return true;
}

int AudioStreamReader::Catch(std::int64_t begin, std::int64_t end) {
  caughtSilence_ = 0;
  caughtHeld_ = 0;
  if (!IsOpen() || end <= begin) return 0;
  timedOut_ = false;
  const bool decodingOn = positioned_ && started_ && heldStart_ <= begin &&
                          begin <= HeldEnd() + std::int64_t{rate_} * kDecodeOnSeconds;
  if (!decodingOn && !SeekBefore(begin)) return 0;
  DropBefore(begin);
  while (!ended_ && (!started_ || HeldEnd() < end)) {
    if (!DecodeOne(begin)) break;
  }
  if (timedOut_) {
    positioned_ = false;
    return 0;
  }
  if (!started_) return 0;  // no audio from here on
  caughtSilence_ = std::clamp<std::int64_t>(heldStart_ - begin, 0, end - begin);
  caughtHeld_ = std::max<std::int64_t>(0, std::min(end, HeldEnd()) - std::max(begin, heldStart_));
  const std::int64_t bytes = (caughtSilence_ + caughtHeld_) * channels_ * 2;
  return static_cast<int>(std::min<std::int64_t>(bytes, std::numeric_limits<int>::max()));
}

void AudioStreamReader::CopyCaught(std::span<std::uint8_t> destination) const {
  const std::size_t silence =
      std::min<std::size_t>(destination.size(), static_cast<std::size_t>(caughtSilence_ * channels_ * 2));
  if (silence > 0) std::memset(destination.data(), 0, silence);
  const std::size_t held =
      std::min<std::size_t>(destination.size() - silence, static_cast<std::size_t>(caughtHeld_ * channels_ * 2));
  if (held > 0) std::memcpy(destination.data() + silence, pcm_.data(), held);
}

}  // namespace zantor::media
