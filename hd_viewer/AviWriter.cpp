/*
 * Interleaves pictures and WAV packets into one AVI through FFmpeg. Open prepares the WAV reader,
 * the AVI muxer and, for FFV1, an encoder, and writes the header; AddFrame then writes one picture
 * and lets CopyAudioUntil bring the sound up to that picture's end; Finish flushes what is left
 * and completes the file. The count of frames written is the clock of both streams: it stamps the
 * next picture and limits the audio. Video and audio share one packet, which must be empty again
 * before its next use. After a failure the calls return false and leave the reason in error_.
 */
#include "hd_viewer/AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>

namespace zantor::viewer {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// Freeing the context does not close its file, so pb is closed first. Finish leaves pb null, which
// keeps the file from being closed twice.
struct OutputCloser {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb != nullptr) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct EncoderFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using EncoderPtr = std::unique_ptr<AVCodecContext, EncoderFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

inline constexpr int kBytesPerPixel = 3;

std::string AvText(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return text;
}

}  // namespace

// The FFmpeg objects of one export. `video` and `audio` are borrowed: the streams belong to `out`
// and go with it. Whether `encoder` is set decides which path AddFrame and Finish take.
struct AviWriter::Streams {
  InputPtr wav;
  OutputPtr out;
  PacketPtr packet;
  EncoderPtr encoder;  // FFV1; none for uncompressed pictures
  FramePtr frame;
  int wavAudio = -1;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  QSize size;
  bool wavDone = false;
  bool headerWritten = false;
};

AviWriter::AviWriter(std::unique_ptr<Streams> streams) : s_(std::move(streams)) {}
// Defined here because Streams is complete only in this file. Destroying the writer without Finish
// closes the target but writes no trailer.
AviWriter::~AviWriter() = default;

std::unique_ptr<AviWriter> AviWriter::Open(const std::filesystem::path& target, QSize size,
                                           const std::filesystem::path& wav, std::string& error, VideoCodec codec) {
  // Bitmap rows are padded to 4 bytes, and AddFrame packs its rows without padding. A width
  // divisible by 4 makes both agree: 960 pixels give 2880 bytes, while 962 would give 2886 and
  // need 2 more.
  if (size.width() <= 0 || size.height() <= 0 || size.width() % 4 != 0) {
    error = "picture size not supported";
    return nullptr;
  }
  auto s = std::make_unique<Streams>();
  s->size = size;
  AVFormatContext* in = nullptr;
  if (const int rc = avformat_open_input(&in, wav.c_str(), av_find_input_format("wav"), nullptr); rc < 0) {
    error = "cannot read the audio file: " + AvText(rc);
    return nullptr;
  }
  s->wav.reset(in);
  // Exactly one stream is accepted, which is what makes index 0 the audio stream below.
  if (avformat_find_stream_info(in, nullptr) < 0 || in->nb_streams != 1 ||
      in->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    error = "the audio file holds no audio stream";
    return nullptr;
  }
  s->wavAudio = 0;

  AVFormatContext* out = nullptr;
  if (const int rc = avformat_alloc_output_context2(&out, nullptr, "avi", target.c_str()); rc < 0 || out == nullptr) {
    error = "cannot set up the AVI file: " + AvText(rc);
    return nullptr;
  }
  s->out.reset(out);

  s->video = avformat_new_stream(out, nullptr);
  s->audio = avformat_new_stream(out, nullptr);
  if (s->video == nullptr || s->audio == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  AVCodecParameters* v = s->video->codecpar;
  if (codec == VideoCodec::Ffv1) {
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (ffv1 == nullptr) {
      error = "this FFmpeg has no FFV1 encoder";
      return nullptr;
    }
    s->encoder.reset(avcodec_alloc_context3(ffv1));
    s->frame.reset(av_frame_alloc());
    if (!s->encoder || !s->frame) {
      error = "out of memory";
      return nullptr;
    }
    AVCodecContext* c = s->encoder.get();
    c->width = size.width();
    c->height = size.height();
    // The pictures' own bytes (blue, green, red, unused): lossless with no conversion.
    c->pix_fmt = AV_PIX_FMT_0RGB32;
    c->time_base = AVRational{1, kExportFramesPerSecond};
    c->framerate = AVRational{kExportFramesPerSecond, 1};
    c->gop_size = 1;
    c->level = 3;
    if (const int rc = avcodec_open2(c, ffv1, nullptr); rc < 0) {
      error = "cannot start the FFV1 encoder: " + AvText(rc);
      return nullptr;
    }
    // Taken from the encoder only after it was opened, since opening produces the extra data that
    // the stream's header has to carry.
    if (avcodec_parameters_from_context(v, c) < 0) {
      error = "out of memory";
      return nullptr;
    }
    s->frame->format = c->pix_fmt;
    s->frame->width = c->width;
    s->frame->height = c->height;
    // Format and size must be set before the buffer is allocated. Alignment 0 lets FFmpeg choose
    // the row length, so a row may be longer than 4 bytes per pixel and EncodeFrame has to step by
    // linesize.
    if (av_frame_get_buffer(s->frame.get(), 0) < 0) {
      error = "out of memory";
      return nullptr;
    }
  } else {
    v->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codec_id = AV_CODEC_ID_RAWVIDEO;
    v->codec_tag = 0;  // an uncompressed bitmap
    v->format = AV_PIX_FMT_BGR24;
    v->width = size.width();
    v->height = size.height();
    v->bits_per_coded_sample = 8 * kBytesPerPixel;
  }
  // Only a wish: writing the header may replace the stream's time base. Packets are therefore
  // rescaled to the stream's value when they are written.
  s->video->time_base = AVRational{1, kExportFramesPerSecond};
  s->video->avg_frame_rate = AVRational{kExportFramesPerSecond, 1};
  s->video->r_frame_rate = s->video->avg_frame_rate;

  if (avcodec_parameters_copy(s->audio->codecpar, in->streams[0]->codecpar) < 0) {
    error = "out of memory";
    return nullptr;
  }
  // A tag from the WAV container need not suit AVI; 0 leaves the choice to the muxer.
  s->audio->codecpar->codec_tag = 0;
  s->audio->time_base = in->streams[0]->time_base;

  // This is the first step that touches the target, so a failure before it leaves an existing file
  // as it was.
  if (const int rc = avio_open(&out->pb, target.c_str(), AVIO_FLAG_WRITE); rc < 0) {
    error = "cannot create the file: " + AvText(rc);
    return nullptr;
  }
  if (const int rc = avformat_write_header(out, nullptr); rc < 0) {
    error = "cannot write the AVI header: " + AvText(rc);
    return nullptr;
  }
  s->headerWritten = true;
  s->packet.reset(av_packet_alloc());
  if (!s->packet) {
    error = "out of memory";
    return nullptr;
  }
  return std::unique_ptr<AviWriter>(new AviWriter(std::move(s)));
}

// Writes a packet first and tests it afterwards, so the packet that reaches the limit is already
// in the file. At 48000 Hz one video frame lasts 1920 samples: with a limit of 1 frame, packets
// starting at 0 and 1024 go on, and one starting at 2048 is written and ends the loop. Once the
// WAV is used up, further calls do nothing.
bool AviWriter::CopyAudioUntil(std::optional<long long> videoFrames) {
  AVStream* inStream = s_->wav->streams[s_->wavAudio];
  while (!s_->wavDone) {
    AVPacket* p = s_->packet.get();
    const int rc = av_read_frame(s_->wav.get(), p);
    if (rc == AVERROR_EOF) {
      s_->wavDone = true;
      break;
    }
    if (rc < 0) {
      error_ = "cannot read the audio file: " + AvText(rc);
      return false;
    }
    // Kept in the WAV's time base for the test below, because rescaling changes the packet's own
    // value and writing empties the packet.
    const std::int64_t pts = p->pts;
    p->stream_index = s_->audio->index;
    av_packet_rescale_ts(p, inStream->time_base, s_->audio->time_base);
    p->pos = -1;
    if (const int w = av_interleaved_write_frame(s_->out.get(), p); w < 0) {
      av_packet_unref(p);
      error_ = "cannot write the AVI file: " + AvText(w);
      return false;
    }
    // Stop once the audio reaches the end of the video written so far.
    if (videoFrames && pts != AV_NOPTS_VALUE &&
        av_compare_ts(pts, inStream->time_base, *videoFrames, AVRational{1, kExportFramesPerSecond}) >= 0)
      break;
  }
  return true;
}

bool AviWriter::WritePackets() {
  AVPacket* p = s_->packet.get();
  for (;;) {
    const int rc = avcodec_receive_packet(s_->encoder.get(), p);
    // Both are normal ends: EAGAIN means the encoder wants another picture, EOF that it has been
    // drained.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error_ = "cannot encode the picture: " + AvText(rc);
      return false;
    }
    p->stream_index = s_->video->index;
    av_packet_rescale_ts(p, s_->encoder->time_base, s_->video->time_base);
    if (const int w = av_interleaved_write_frame(s_->out.get(), p); w < 0) {
      av_packet_unref(p);
      error_ = "cannot write the AVI file: " + AvText(w);
      return false;
    }
  }
}

bool AviWriter::EncodeFrame(const QImage& rgb) {
  AVFrame* f = s_->frame.get();
  // The encoder may still hold a reference to the buffer of the previous picture; in that case
  // this gives the frame a buffer of its own.
  if (av_frame_make_writable(f) < 0) {
    error_ = "out of memory";
    return false;
  }
  const int w = s_->size.width();
  const int h = s_->size.height();
  const int copyRows = std::min(h, rgb.height());
  const int copyBytes = std::min(w, rgb.width()) * 4;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
    // Clearing the row first leaves black whatever a smaller picture does not cover, to the right
    // as well as below.
    std::memset(out, 0, static_cast<std::size_t>(w) * 4);
    if (y < copyRows) std::memcpy(out, rgb.constScanLine(y), static_cast<std::size_t>(copyBytes));
  }
  // The encoder's time base is one frame, so the frame count serves as the timestamp unchanged.
  f->pts = frames_;
  if (const int rc = avcodec_send_frame(s_->encoder.get(), f); rc < 0) {
    error_ = "cannot encode the picture: " + AvText(rc);
    return false;
  }
  if (!WritePackets()) return false;
  // Counted before the audio is copied, so that the limit is the end of this picture and not its
  // start.
  ++frames_;
  return CopyAudioUntil(frames_);
}

// Both paths read four bytes per pixel, hence the conversion of other formats to RGB32. FFV1
// pictures go through the encoder; uncompressed ones are packed into the packet here, 2880 x 540 =
// 1555200 bytes for 960 x 540.
bool AviWriter::AddFrame(const QImage& picture) {
  if (s_->encoder) {
    return EncodeFrame(picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32));
  }
  const int w = s_->size.width();
  const int h = s_->size.height();
  const int rowBytes = w * kBytesPerPixel;
  AVPacket* p = s_->packet.get();
  if (av_new_packet(p, rowBytes * h) < 0) {
    error_ = "out of memory";
    return false;
  }
  const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
  // A new packet's data is uninitialized; zeros make the part outside the picture black.
  std::memset(p->data, 0, static_cast<std::size_t>(rowBytes) * h);
  const int copyRows = std::min(h, rgb.height());
  const int copyColumns = std::min(w, rgb.width());
  for (int y = 0; y < copyRows; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    std::uint8_t* out = p->data + static_cast<std::ptrdiff_t>(y) * rowBytes;
    for (int x = 0; x < copyColumns; ++x) {
      out[3 * x] = static_cast<std::uint8_t>(qBlue(in[x]));
      out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
      out[3 * x + 2] = static_cast<std::uint8_t>(qRed(in[x]));
    }
  }
  p->stream_index = s_->video->index;
  p->pts = p->dts = av_rescale_q(frames_, AVRational{1, kExportFramesPerSecond}, s_->video->time_base);
  p->duration = av_rescale_q(1, AVRational{1, kExportFramesPerSecond}, s_->video->time_base);
  // An uncompressed picture depends on no other, so each one is a key frame.
  p->flags |= AV_PKT_FLAG_KEY;
  if (const int rc = av_interleaved_write_frame(s_->out.get(), p); rc < 0) {
    av_packet_unref(p);
    error_ = "cannot write the AVI file: " + AvText(rc);
    return false;
  }
  ++frames_;
  return CopyAudioUntil(frames_);
}

// The order matters: the encoder is drained with a null picture, then the remaining audio is
// copied, and only then can the trailer be written, as no packet may follow it.
bool AviWriter::Finish() {
  if (s_->encoder) {
    if (const int rc = avcodec_send_frame(s_->encoder.get(), nullptr); rc < 0 && rc != AVERROR_EOF) {
      error_ = "cannot encode the picture: " + AvText(rc);
      return false;
    }
    if (!WritePackets()) return false;
  }
  if (!CopyAudioUntil(std::nullopt)) return false;
  // Everything after the last frame's end has been copied too: the WAV holds exactly the
  // clip's audio.
  if (const int rc = av_write_trailer(s_->out.get()); rc < 0) {
    error_ = "cannot complete the AVI file: " + AvText(rc);
    return false;
  }
  // Closed here and not left to OutputCloser, which drops the result: an error in writing out the
  // last buffered bytes would otherwise go unnoticed.
  const int rc = avio_closep(&s_->out->pb);
  if (rc < 0) {
    error_ = "cannot complete the AVI file: " + AvText(rc);
    return false;
  }
  return true;
}

}  // namespace zantor::viewer
