#pragma once
// MediaController: one source video file opened for random access. It hands out the
// picture of any frame (Format_RGB32: bytes blue, green, red, unused; top row first), the
// audio of that frame's time span (interleaved signed 16-bit PCM at the stream's own rate
// and channel count), the picture size, the length in frames and the audio format, and
// feeds a reduced live preview. Built on FFmpeg; no GUI.
//
// Every operation reports by its result and never throws; a frame request waits at most
// kFrameBudget. The reader is used from one thread at a time. A controller opens one file
// once; to read another, make a new controller.
//
// A write that reads the source on a helper thread takes the reader for its length with
// a Lease and reads it through the lease only. While it is taken every other call that
// would touch the decoder (a preview refresh from the window while the write pumps its
// events, a second write) is refused: it returns false / 0 at once and leaves the reader
// alone. Taken() tells the window to keep showing what the preview sink last received.
#include <QImage>
#include <QRect>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "media/PreviewSink.h"
#include "media/WaveFormat.h"

namespace zantor {

namespace media {
class AudioStreamReader;
class Deadline;
class FrameConverter;
class VideoStreamReader;
}  // namespace media

class MediaController {
 public:
  // The two programs' readers differ in a few points: HD reports `PlaybackRate`, shows its
  // preview at 1/6 and keeps the container's length when the exact count cannot be
  // established; Plus places its preview with `Reposition` and has `FrameRate` 1 until a
  // file's video format is read.
  enum class Variant { kHd, kPlus };

  // The longest a frame request (SeekFrame, GrabAudio) or the opening of the file waits.
  static constexpr std::chrono::milliseconds kFrameBudget{5000};
  // The longest ReadLength spends counting frames in a file whose index cannot be trusted.
  static constexpr std::chrono::milliseconds kDefaultLengthBudget{10000};

  explicit MediaController(Variant variant, std::chrono::milliseconds lengthBudget = kDefaultLengthBudget);
  ~MediaController();
  MediaController(const MediaController&) = delete;
  MediaController& operator=(const MediaController&) = delete;

  // True when the decoding machinery could be set up (checked by Open).
  bool IsReady() const;

  // Opens the file: reads its formats and exact length and catches frame 0. `preview` (not
  // owned, may be null for none) must outlive the controller; the preview is centred in a
  // box of boxWidth x boxHeight. False when the file has no decodable video or its length
  // cannot be established; a file without audio opens.
  bool Open(const std::filesystem::path& fileName, PreviewSink* preview, int boxWidth, int boxHeight);
  // Places the preview again for a box of the given size with the Plus reduction factor
  // (the HD reader keeps its fixed factor). False until the picture size is known.
  bool Reposition(int boxWidth, int boxHeight);

  // Catches frame `index` and its audio. With wrap = 1 the index is first taken modulo
  // FrameCount; any other value uses it unchanged. False when that frame cannot be
  // delivered (negative, past the end, damaged, too slow); the picture caught before stays.
  // Past the end (a hold frame) no audio is caught: the picture comes with silence.
  bool SeekFrame(std::int64_t index, int wrap);

  bool ReadVideoFormat();  // Width, Height; FrameRate = 25
  bool ReadAudioFormat();  // AudioFormat, HasAudio
  bool ReadLength();       // FrameCount (HD: also PlaybackRate)

  // Stores a Width x Height Format_RGB32 picture of the caught frame in `frame` (the caller
  // owns it). When no frame was caught yet, `frame` is black and the result false; when the
  // picture size is unknown, `frame` is null.
  bool GrabFrame(QImage& frame);
  // The audio caught with the last SeekFrame: returns how many bytes it holds (0 without
  // audio or for a null destination). Copies exactly destination.size() bytes when that is
  // not 0 and the caught audio holds at least that many; otherwise leaves the destination
  // untouched. One frame of 48 kHz 16-bit stereo at 25 frames a second is 7680 bytes.
  int GrabAudio(std::span<std::uint8_t> destination);

  Variant GetVariant() const { return variant_; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int64_t FrameCount() const { return frameCount_; }
  // The frames the file's header declares (0 when it declares none). More than FrameCount
  // when the file was cut short: only FrameCount of them can be read.
  std::int64_t DeclaredFrameCount() const { return declaredFrames_; }
  bool CutShort() const { return lengthKnown_ && declaredFrames_ > frameCount_; }
  // Frames per second that turn FrameCount into seconds for the device (always 25 once the
  // video format is read; the file's own rate is not used).
  std::int32_t FrameRate() const { return frameRate_; }
  // HD: the playback rate (1.0 once the length is read); Plus: 0.
  double PlaybackRate() const { return playbackRate_; }
  const WaveFormat& AudioFormat() const { return audioFormat_; }
  bool HasAudio() const { return hasAudio_; }
  // The window turns a reader's audio off when its format is not one the device takes;
  // it can be turned on again only when the file has a usable audio stream.
  void SetHasAudio(bool on) { hasAudio_ = on && audioFormat_.channels > 0; }
  // Where the preview sits in its box (empty until placed).
  QRect PreviewRect() const { return place_; }

  // True while a Lease holds the reader.
  bool Taken() const { return taken_.load(); }

  // Holds a reader (null: none) from construction to destruction. Its calls reach the
  // reader from any thread, one at a time; the holder sees to that. A reader already
  // taken cannot be taken again: Held() is then false and every call fails.
  class Lease {
   public:
    explicit Lease(MediaController* reader);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    bool Held() const { return reader_ != nullptr; }
    MediaController* Reader() const { return reader_; }
    bool SeekFrame(std::int64_t index, int wrap);
    bool GrabFrame(QImage& frame);
    int GrabAudio(std::span<std::uint8_t> destination);

   private:
    MediaController* reader_ = nullptr;
  };

 private:
  // True when the reader is taken and the call does not come through the lease.
  bool Refused() const;

  bool PlacePreview(int boxWidth, int boxHeight, int factor);
  bool RefreshImage();
  void ShowPreview();

  Variant variant_;
  std::chrono::milliseconds lengthBudget_;
  std::unique_ptr<media::Deadline> deadline_;
  std::unique_ptr<media::VideoStreamReader> video_;
  std::unique_ptr<media::AudioStreamReader> audio_;
  std::unique_ptr<media::FrameConverter> converter_;

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int64_t frameCount_ = 0;
  std::int64_t declaredFrames_ = 0;
  std::int32_t frameRate_ = 0;
  double playbackRate_ = 0.0;
  WaveFormat audioFormat_{};
  bool hasAudio_ = false;

  bool opened_ = false;
  bool lengthKnown_ = false;
  // The audio span of the caught frame, in samples at the audio rate; empty when none.
  std::int64_t audioBegin_ = 0;
  std::int64_t audioEnd_ = 0;
  // The caught picture converted; valid while imageSerial_ matches the held picture.
  QImage image_;
  std::uint64_t imageSerial_ = 0;
  bool imageValid_ = false;

  PreviewSink* preview_ = nullptr;
  QRect place_;
  bool placed_ = false;
  std::atomic<bool> taken_{false};
};

}  // namespace zantor
