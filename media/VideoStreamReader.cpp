#include "media/VideoStreamReader.h"

namespace zantor::media {
namespace {

// Without a seek index, a jump forward of up to this many frames decodes on instead of
// seeking (a seek would land on a key frame no later than where the decoder stands).
constexpr std::int64_t kDecodeOnWithoutIndex = 25;
// Frames by which a decoder may stamp its first picture late beyond its declared reorder
// delay (AVI carries decode times only, and a picture takes the stamp of the packet that
// pushed it out).
constexpr std::int64_t kMaxStampDelay = 2;

bool IsValid(AVRational r) { return r.num > 0 && r.den > 0; }

}  // namespace

VideoStreamReader::VideoStreamReader(Deadline& deadline)
    : deadline_(deadline),
      decoder_(AVMEDIA_TYPE_VIDEO, deadline),
      held_(av_frame_alloc()),
      candidate_(av_frame_alloc()),
      lookahead_(av_frame_alloc()) {}

bool VideoStreamReader::IsReady() const { return decoder_.IsReady() && held_ && candidate_ && lookahead_; }

bool VideoStreamReader::Open(const std::filesystem::path& path) {
  if (!IsReady() || !decoder_.Open(path)) return false;
  const AVStream* st = decoder_.Stream();
  grid_.timeBase = IsValid(st->time_base) ? st->time_base : AVRational{1, 90000};
  grid_.frameRate = IsValid(st->avg_frame_rate) ? st->avg_frame_rate
                    : IsValid(st->r_frame_rate) ? st->r_frame_rate
                                                : AVRational{25, 1};
  grid_.packetOrigin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  grid_.pictureOrigin = grid_.packetOrigin;

  // The decoder stands before frame 0, and its first picture is frame 0: the distance of
  // its stamp from the packet clock is the decoder's reorder delay. A first picture much
  // further on means the file's first frames do not decode; then the packet clock stays.
  positionKnown_ = true;
  position_ = -1;
  if (DecodeLookahead()) {
    const std::int64_t ts = lookahead_->best_effort_timestamp;
    const std::int64_t shift = ts != AV_NOPTS_VALUE ? grid_.PacketIndex(ts) : 0;
    if (shift >= 0 && shift <= decoder_.Codec()->has_b_frames + kMaxStampDelay) {
      if (ts != AV_NOPTS_VALUE) grid_.pictureOrigin = ts;
      lookaheadIndex_ = 0;
    } else {
      lookaheadIndex_ = shift;
    }
    lastPictureIndex_ = lookaheadIndex_;
  }
  return true;
}

int VideoStreamReader::Width() const { return IsOpen() ? decoder_.Stream()->codecpar->width : 0; }
int VideoStreamReader::Height() const { return IsOpen() ? decoder_.Stream()->codecpar->height : 0; }

std::int64_t VideoStreamReader::ContainerFrameCount() const {
  if (!IsOpen()) return 0;
  const AVStream* st = decoder_.Stream();
  if (st->nb_frames > 0) return st->nb_frames;
  const AVRational fps = grid_.frameRate;
  if (st->duration > 0) {
    return av_rescale_rnd(st->duration, std::int64_t{grid_.timeBase.num} * fps.num,
                          std::int64_t{grid_.timeBase.den} * fps.den, AV_ROUND_NEAR_INF);
  }
  const std::int64_t duration = decoder_.Format()->duration;
  if (duration > 0) return av_rescale_rnd(duration, fps.num, std::int64_t{AV_TIME_BASE} * fps.den, AV_ROUND_NEAR_INF);
  return 0;
}

std::int64_t VideoStreamReader::DeclaredFrameCount() const {
  if (!IsOpen()) return 0;
  return std::max<std::int64_t>(decoder_.Stream()->nb_frames, 0);
}

std::optional<std::int64_t> VideoStreamReader::CountFrames(std::chrono::milliseconds budget) const {
  if (!IsOpen()) return std::nullopt;
  AVStream* st = decoder_.Stream();

  // An index with one entry per frame, all inside the file, agrees with the header.
  const int entries = avformat_index_get_entries_count(st);
  if (st->nb_frames > 0 && entries == st->nb_frames) {
    const std::int64_t fileSize = avio_size(decoder_.Format()->pb);
    bool trusted = fileSize > 0;
    for (int i = 0; trusted && i < entries; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, i);
      trusted = e != nullptr && (e->flags & AVINDEX_DISCARD_FRAME) == 0 && e->size > 0;
      if (trusted && i == entries - 1) trusted = e->pos + e->size <= fileSize;
    }
    if (trusted) return st->nb_frames;
  }

  // Otherwise count the packets themselves, on a demuxer of our own.
  Deadline scanDeadline;
  scanDeadline.Arm(budget);
  FormatPtr format = OpenDemuxer(decoder_.Path(), scanDeadline);
  const int index = decoder_.StreamIndex();
  if (!format || index >= static_cast<int>(format->nb_streams) ||
      format->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return std::nullopt;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  std::int64_t count = 0;
  std::int64_t lastIndex = -1;
  int readErrors = 0;
  for (;;) {
    if (scanDeadline.Expired()) return std::nullopt;
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      if (scanDeadline.Expired()) return std::nullopt;
      if (read != AVERROR_EOF && !avio_feof(format->pb) && ++readErrors <= kMaxReadErrorsInRow) continue;
      break;
    }
    readErrors = 0;
    if (packet->stream_index == index && packet->size > 0 && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
      ++count;
      const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) lastIndex = std::max(lastIndex, grid_.PacketIndex(ts));
    }
    av_packet_unref(packet.get());
  }
  // Frames the file dropped (empty chunks, no packet) still take their place in time; a
  // wild timestamp in a damaged file must not inflate the length, though.
  const std::int64_t byTime = lastIndex + 1;
  return byTime > count && byTime <= 2 * count ? byTime : count;
}

bool VideoStreamReader::DecodeLookahead() {
  av_frame_unref(lookahead_.get());
  switch (decoder_.Receive(lookahead_.get())) {
    case StreamDecoder::Next::kFrame:
      hasLookahead_ = true;
      return true;
    case StreamDecoder::Next::kTimeout:
      timeoutHit_ = true;
      return false;
    case StreamDecoder::Next::kEnd:
      drained_ = true;
      return false;
  }
  return false;
}

std::int64_t VideoStreamReader::IndexOfLookahead() {
  const std::int64_t ts = lookahead_->best_effort_timestamp;
  std::int64_t index;
  if (ts != AV_NOPTS_VALUE) {
    index = grid_.PictureIndex(ts);
  } else if (lastPictureIndex_ >= 0) {
    index = lastPictureIndex_ + 1;  // the drained tail of a stream often comes unstamped
  } else {
    const std::int64_t packetTs = decoder_.LastPacketTimestamp();
    index = packetTs != AV_NOPTS_VALUE ? grid_.PacketIndex(packetTs) : 0;
  }
  lastPictureIndex_ = index;
  return index;
}

bool VideoStreamReader::KeyFrameAlreadyPassed(std::int64_t index) const {
  AVStream* st = decoder_.Stream();
  const std::int64_t lastRead = decoder_.LastPacketTimestamp();
  if (avformat_index_get_entries_count(st) <= 0 || lastRead == AV_NOPTS_VALUE) {
    return index - position_ <= kDecodeOnWithoutIndex;
  }
  const int key = av_index_search_timestamp(st, grid_.PacketTimestamp(index), AVSEEK_FLAG_BACKWARD);
  if (key < 0) return true;  // no key frame before it: only decoding on reaches it
  const AVIndexEntry* entry = avformat_index_get_entry(st, key);
  return entry != nullptr && entry->timestamp <= lastRead;
}

void VideoStreamReader::Hold(AVFrame* picture) {
  av_frame_unref(held_.get());
  av_frame_move_ref(held_.get(), picture);
  hasPicture_ = true;
  ++pictureSerial_;
}

VideoStreamReader::Outcome VideoStreamReader::Advance(std::int64_t index, bool decodingOn) {
  bool haveCandidate = false;
  for (;;) {
    if (!hasLookahead_) {
      if (drained_ || !DecodeLookahead()) break;
      lookaheadIndex_ = IndexOfLookahead();
    }
    if (lookaheadIndex_ > index) break;
    // A picture at or before the frame: the best so far.
    av_frame_unref(candidate_.get());
    av_frame_move_ref(candidate_.get(), lookahead_.get());
    hasLookahead_ = false;
    haveCandidate = true;
    if (lookaheadIndex_ == index) break;
  }
  if (timeoutHit_) {
    positionKnown_ = false;
    return Outcome::kTimeout;
  }
  if (haveCandidate) {
    Hold(candidate_.get());
    position_ = index;
    return Outcome::kDelivered;
  }
  if (hasLookahead_) {
    // The next picture lies after the frame. Stepping on, the frame repeats the held
    // picture (the file dropped it); after a seek, the seek landed too late.
    if (decodingOn && hasPicture_) {
      position_ = index;
      return Outcome::kDelivered;
    }
    return Outcome::kLandedLate;
  }
  return Outcome::kEnd;  // drained: the frame lies past the last picture
}

bool VideoStreamReader::MoveTo(std::int64_t index) {
  if (!IsOpen() || index < 0) return false;
  timeoutHit_ = false;
  if (hasPicture_ && positionKnown_ && index == position_) return true;

  const bool decodingOn =
      positionKnown_ && index > position_ && (index == position_ + 1 || KeyFrameAlreadyPassed(index));
  auto restart = [this](bool fromTop, std::int64_t target) {
    const bool ok = fromTop ? decoder_.Rewind() : decoder_.SeekBackward(grid_.PacketTimestamp(target));
    hasLookahead_ = false;
    drained_ = false;
    lastPictureIndex_ = -1;
    position_ = -1;
    positionKnown_ = ok;
    return ok;
  };
  if (!decodingOn && !restart(false, index)) return false;
  Outcome outcome = Advance(index, decodingOn);
  if (outcome == Outcome::kLandedLate) {
    if (!restart(true, 0)) return false;
    outcome = Advance(index, false);
    if (outcome == Outcome::kLandedLate) {
      // Even the start of the file lies after it (damaged timestamps): the earliest
      // picture there is stands in for it.
      Hold(lookahead_.get());
      hasLookahead_ = false;
      position_ = index;
      return true;
    }
  }
  return outcome == Outcome::kDelivered;
}

}  // namespace zantor::media
