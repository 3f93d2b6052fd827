#pragma once
// Muxes the viewer's pictures and a WAV file into an AVI that common players open: the
// video uncompressed (24-bit, bytes blue green red, as a bitmap holds them) or FFV1 at 25
// frames a second, the WAV's PCM copied as it is. Audio is interleaved with the video by time.
#include <QImage>
#include <QSize>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zantor::viewer {

inline constexpr int kExportFramesPerSecond = 25;

// Uncompressed 24-bit bitmaps (what any player opens), or FFV1: lossless, a fraction of
// the size.
enum class VideoCodec { Uncompressed, Ffv1 };

class AviWriter {
 public:
  // Creates `target` (replacing it) with a video stream of `size` and the WAV's audio.
  // Nothing, with the reason in `error`, when the WAV cannot be read, the size is not a
  // positive multiple of 4 pixels wide, or the file cannot be created.
  static std::unique_ptr<AviWriter> Open(const std::filesystem::path& target, QSize size,
                                         const std::filesystem::path& wav, std::string& error,
                                         VideoCodec codec = VideoCodec::Uncompressed);
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Appends the next frame (its top-left `size` part; outside the picture black) and the
  // audio that belongs before the frame's end.
  bool AddFrame(const QImage& picture);
  // Writes the audio left over and the index. The file is complete only after this.
  bool Finish();
  const std::string& Error() const { return error_; }

 private:
  struct Streams;
  explicit AviWriter(std::unique_ptr<Streams> streams);
  // Copies WAV packets until one reaches the end of `videoFrames` frames (all when none).
  bool CopyAudioUntil(std::optional<long long> videoFrames);
  bool EncodeFrame(const QImage& rgb);
  // Writes what the encoder has ready.
  bool WritePackets();
  std::unique_ptr<Streams> s_;
  long long frames_ = 0;
  std::string error_;
};

}  // namespace zantor::viewer
