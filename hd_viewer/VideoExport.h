#pragma once
// "Save video...": any clip whose frames can be pictured and heard is saved as an AVI
// (uncompressed 24-bit pictures, or FFV1 when asked, at 25 frames a second, 48 kHz 16-bit
// stereo sound).
//
// The sound is first written with the audio file writer as "<n>.wav" (n counts the
// exports of the program run) into a private folder of this export's own under the work
// folder; the muxer reads it back. The folder and what is in it go when the export ends;
// no other file is ever removed. The video is written under a temporary name beside the
// target and renamed over it only when complete, so a failed or cancelled export leaves
// the chosen name as it was; the finished file has the mode the umask gives.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "hd_viewer/AviWriter.h"
#include "hd_viewer/PlaneDecoder.h"
#include "platform/Operator.h"

namespace zantor::viewer {

inline constexpr std::string_view kCannotCreateWav = "Cannot create WAV file.";
inline constexpr std::string_view kCannotAddAudio = "Cannot add AUDIO data.";
inline constexpr std::string_view kCannotCreateStream = "Cannot create media stream.";
inline constexpr std::string_view kProcessCanceled = "Process canceled.";

// Numbers the export's WAV files for as long as the program runs (0, 1, ...).
class ExportCounter {
 public:
  int Take() { return next_++; }

 private:
  int next_ = 0;
};
ExportCounter& ProgramExportCounter();

// avistream/ in the data folder.
std::filesystem::path WorkFolder();

// What an export reads: one picture and one frame of sound per frame.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  virtual int Frames() const = 0;
  // Every exported picture has this size (a multiple of 4 pixels wide).
  virtual QSize PictureSize() const = 0;
  // Frame i's picture, PictureSize() large, Format_RGB32.
  virtual void Picture(int frame, QImage& picture) = 0;
  // Frame i's 7680 bytes of 48 kHz 16-bit stereo.
  virtual void Sound(int frame, std::span<std::uint8_t, kFrameAudioBytes> stereo) = 0;
};

enum class ExportResult { Saved, NotChosen, Refused, Cancelled, Failed };

struct ExportOutcome {
  ExportResult result = ExportResult::Failed;
  std::filesystem::path wav;  // the WAV file it wrote (removed again)
  std::string cause;          // why it failed, in the system's words ("No space left on device")
};

struct ExportOptions {
  VideoCodec codec = VideoCodec::Uncompressed;
};

// Exports every frame of the source to `target`: progress 0 .. Frames - 1 and a pump after
// every frame through the operator, which may cancel; failures are said with the messages
// above.
ExportOutcome ExportVideo(ExportSource& source, const std::filesystem::path& target, platform::Operator& op,
                          ExportCounter& counter = ProgramExportCounter());
ExportOutcome ExportVideo(ExportSource& source, const std::filesystem::path& target, const ExportOptions& options,
                          platform::Operator& op, ExportCounter& counter = ProgramExportCounter());

}  // namespace zantor::viewer
