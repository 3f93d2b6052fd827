#pragma once
// One stream of a media file with its own demuxer and decoder: the file is opened once
// per stream (video and audio seek independently), the other streams are discarded
// unread. Every blocking call and loop is bounded by the shared Deadline.
#include <cstdint>
#include <filesystem>

#include "media/Deadline.h"
#include "media/FfmpegHandles.h"

namespace zantor::media {

// A read error that is not the end of the file is retried this often in a row before the
// rest of the file is given up (a damaged chunk the demuxer cannot resync past).
inline constexpr int kMaxReadErrorsInRow = 32;

// Opens `path` for demuxing (plain local files only: no pipes, devices or other protocols)
// and, with `analyse`, reads packets to complete the stream information (what the header
// alone leaves open). Null when the file cannot be opened or read in time.
FormatPtr OpenDemuxer(const std::filesystem::path& path, Deadline& deadline, bool analyse = true);

class StreamDecoder {
 public:
  StreamDecoder(AVMediaType type, Deadline& deadline);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Packet and frame storage exist.
  bool IsReady() const { return packet_ != nullptr; }

  // Picks the file's best stream of the type (not a cover picture) and opens its decoder;
  // video decodes on all cores. False when there is none or it cannot be decoded.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return codec_ != nullptr; }

  const std::filesystem::path& Path() const { return path_; }
  AVFormatContext* Format() const { return format_.get(); }
  AVStream* Stream() const { return format_->streams[streamIndex_]; }
  int StreamIndex() const { return streamIndex_; }
  AVCodecContext* Codec() const { return codec_.get(); }

  enum class Next { kFrame, kEnd, kTimeout };
  // The next decoded frame in presentation order. Damaged packets are skipped; kEnd once
  // the stream is drained, kTimeout when the deadline passed first.
  Next Receive(AVFrame* into);

  // Demuxer timestamp (decode order) of the last packet handed to the decoder.
  std::int64_t LastPacketTimestamp() const { return lastPacketTs_; }

  // Positions on the key frame at or before `ts` (stream time base) and empties the
  // decoder; falls back to the start of the file, then to opening it again.
  bool SeekBackward(std::int64_t ts);
  // Back to the start of the file with an empty decoder.
  bool Rewind();

 private:
  bool OpenFormat();
  void ResetDecoding();

  AVMediaType type_;
  Deadline& deadline_;
  std::filesystem::path path_;
  FormatPtr format_;
  CodecPtr codec_;
  PacketPtr packet_;
  int streamIndex_ = -1;
  std::int64_t lastPacketTs_ = AV_NOPTS_VALUE;
  bool inputEnded_ = false;  // the decoder was told that no more packets come
};

}  // namespace zantor::media
