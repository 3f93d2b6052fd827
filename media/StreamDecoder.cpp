#include "media/StreamDecoder.h"

#include <string>
#include <system_error>

namespace zantor::media {
namespace {

// Once drained, a decoder that keeps failing instead of ending is taken as ended.
constexpr int kMaxErrorsAfterEnd = 64;

bool IsCoverPicture(const AVStream* st) { return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// Whether the header alone describes the stream well enough to decode it. Sound formats
// are complete in every container header that declares them; pictures are not (pixel
// format, frame rate and reordering come from analysing packets).
bool HeaderSuffices(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  return par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE && par->sample_rate > 0 &&
         par->ch_layout.nb_channels > 0;
}

int PickStream(AVFormatContext* format, AVMediaType type) {
  int best = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (best >= 0 && !IsCoverPicture(format->streams[best])) return best;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    if (st->codecpar->codec_type == type && !IsCoverPicture(st)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

namespace {

// Demuxers that draw a text file (ANSI art) as pictures: a text file named like a video
// would open as one, 640 x 400, of as many frames as it has lines to scroll.
bool IsTextAsPicture(const AVInputFormat* input) {
  if (input == nullptr || input->name == nullptr) return false;
  const std::string_view name = input->name;
  for (const std::string_view text : {"tty", "bin", "xbin", "adf", "idf"})
    if (name == text) return true;
  return false;
}

}  // namespace

FormatPtr OpenDemuxer(const std::filesystem::path& path, Deadline& deadline, bool analyse) {
  // Only plain files: opening a named pipe would block before any deadline can act.
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return nullptr;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return nullptr;
  raw->interrupt_callback.callback = &Deadline::Interrupt;
  raw->interrupt_callback.opaque = &deadline;
  // Only local files: a playlist or reference file must not reach out to the network.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path.string();
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return nullptr;  // avformat_open_input freed the context
  FormatPtr format(raw);
  if (IsTextAsPicture(raw->iformat)) return nullptr;
  if (analyse && avformat_find_stream_info(raw, nullptr) < 0 && deadline.Expired()) return nullptr;
  return format;
}

StreamDecoder::StreamDecoder(AVMediaType type, Deadline& deadline)
    : type_(type), deadline_(deadline), packet_(av_packet_alloc()) {}

bool StreamDecoder::Open(const std::filesystem::path& path) {
  path_ = path;
  if (!IsReady() || !OpenFormat()) return false;
  const AVCodecParameters* par = Stream()->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) return false;
  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0) return false;
  codec->pkt_timebase = Stream()->time_base;
  if (type_ == AVMEDIA_TYPE_VIDEO) {
    codec->thread_count = 0;  // one per core
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
  codec_ = std::move(codec);
  return true;
}

bool StreamDecoder::OpenFormat() {
  // Opening again keeps the stream already chosen.
  auto choose = [this](AVFormatContext* format) {
    const int kept = streamIndex_;
    if (kept >= 0 && kept < static_cast<int>(format->nb_streams) &&
        format->streams[kept]->codecpar->codec_type == type_) {
      return kept;
    }
    return codec_ ? -1 : PickStream(format, type_);  // with a decoder open, the file changed under us
  };
  // Sound streams skip the analysis when the header says enough: it would decode
  // pictures of the other streams for nothing.
  FormatPtr format;
  int index = -1;
  if (type_ == AVMEDIA_TYPE_AUDIO) {
    format = OpenDemuxer(path_, deadline_, false);
    if (format) index = choose(format.get());
    if (index >= 0 && !HeaderSuffices(format->streams[index])) index = -1;
  }
  if (index < 0) {
    format = OpenDemuxer(path_, deadline_, true);
    if (!format) return false;
    index = choose(format.get());
  }
  if (index < 0) return false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  format_ = std::move(format);
  streamIndex_ = index;
  return true;
}

StreamDecoder::Next StreamDecoder::Receive(AVFrame* into) {
  int readErrors = 0;
  int errorsAfterEnd = 0;
  for (;;) {
    if (deadline_.Expired()) return Next::kTimeout;
    const int received = avcodec_receive_frame(codec_.get(), into);
    if (received == 0) return Next::kFrame;
    if (received == AVERROR_EOF) return Next::kEnd;
    if (received != AVERROR(EAGAIN)) {  // a damaged frame; the decoder goes on with the next
      if (inputEnded_ && ++errorsAfterEnd > kMaxErrorsAfterEnd) return Next::kEnd;
      continue;
    }
    if (inputEnded_) return Next::kEnd;

    const int read = av_read_frame(format_.get(), packet_.get());
    if (read < 0) {
      if (deadline_.Expired()) return Next::kTimeout;
      if (read != AVERROR_EOF && !avio_feof(format_->pb) && ++readErrors <= kMaxReadErrorsInRow) continue;
      avcodec_send_packet(codec_.get(), nullptr);  // drain what the decoder still holds
      inputEnded_ = true;
      continue;
    }
    readErrors = 0;
    if (packet_->stream_index == streamIndex_ && packet_->size > 0) {
      lastPacketTs_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
      // The decoder had no frame ready, so it takes the packet; a damaged one is dropped.
      avcodec_send_packet(codec_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
  }
}

void StreamDecoder::ResetDecoding() {
  if (codec_) avcodec_flush_buffers(codec_.get());
  inputEnded_ = false;
  lastPacketTs_ = AV_NOPTS_VALUE;
}

bool StreamDecoder::SeekBackward(std::int64_t ts) {
  if (!IsOpen()) return false;
  ResetDecoding();
  if (av_seek_frame(format_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  return Rewind();
}

bool StreamDecoder::Rewind() {
  if (!IsOpen()) return false;
  ResetDecoding();
  const std::int64_t start = Stream()->start_time != AV_NOPTS_VALUE ? Stream()->start_time : 0;
  if (av_seek_frame(format_.get(), streamIndex_, start, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  if (deadline_.Expired()) return false;
  return OpenFormat();
}

}  // namespace zantor::media
