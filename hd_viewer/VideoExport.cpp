/*
 * Saves a source as a video in two passes: the sound of the frames goes to a WAV file in a private
 * folder, then the muxer takes that file and the pictures frame by frame. Two scope-bound classes
 * do the clean-up, so early returns need no code for it: one removes the folder, the other removes
 * the unfinished video unless it was renamed over the target. Sound problems are reported but do
 * not stop the export, whereas picture, muxing and rename errors end it as failed.
 */
#include "hd_viewer/VideoExport.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "hd_viewer/AudioFile.h"
#include "hd_viewer/AviWriter.h"
#include "platform/Paths.h"

namespace zantor::viewer {
namespace {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kExportSampleRate = 48000;
inline constexpr std::uint16_t kExportChannels = 2;

// A folder of the export's own under the work folder; removed with what it holds when
// the export ends. Only this export's files are ever in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    const fs::path work = WorkFolder();
    // On failure path_ stays empty, which is how ExportVideo learns that there is no folder and
    // how the destructor knows to remove nothing.
    if (!platform::EnsureDir(work)) return;
    std::string pattern = (work / "export-XXXXXX").string();
    // mkdtemp writes the chosen name into the pattern itself, so the string must be writable and
    // is read only after success.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the first owner still uses
  // it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A new, empty file beside `target` with a name nobody else uses; removed unless Keep()
// renames it over the target.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& target) : target_(target) {
    // Sharing the target's folder lets Keep() finish with a plain rename, which cannot cross file
    // systems.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      cause_ = std::strerror(errno);
      return;
    }
    // mkstemp makes it private; the finished file is a new file like any other.
    ::fchmod(fd, static_cast<mode_t>(platform::NewFileMode()));
    ::close(fd);
    path_ = pattern;
  }
  ~PartialFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const fs::path& Path() const { return path_; }
  const std::string& Cause() const { return cause_; }
  bool Keep() {
    std::error_code ec;
    fs::rename(path_, target_, ec);
    if (ec) {
      cause_ = ec.message();
      return false;
    }
    // With the path cleared, the destructor leaves the old temporary name alone.
    path_.clear();
    return true;
  }

 private:
  fs::path target_;
  fs::path path_;
  std::string cause_;
};

// The sound of every frame; a failure is said, and muxing then finds no usable sound.
void WriteWav(ExportSource& source, const fs::path& wav, platform::Operator& op) {
  auto audio = AudioFile::Create(wav, WaveFormat::Pcm16(kExportSampleRate, kExportChannels));
  if (!audio) {
    op.ShowMessage(kCannotCreateWav);
    return;
  }
  std::array<std::uint8_t, kFrameAudioBytes> stereo{};
  bool added = true;
  for (int i = 0; i < source.Frames() && added; ++i) {
    source.Sound(i, stereo);
    added = AddAudio(audio.get(), stereo) == kAviOk;
  }
  // Closing happens even after a failed add, and its own failure counts too; either way one
  // message is shown.
  const bool closed = CloseAudioFile(std::move(audio)) == kAviOk;
  if (!added || !closed) op.ShowMessage(kCannotAddAudio);
}

ExportResult Mux(ExportSource& source, const fs::path& wav, const fs::path& target, const ExportOptions& options,
                 platform::Operator& op, std::string& cause) {
  // Declared before the writer, so on an early return the writer is destroyed first and the
  // partial file removed after it.
  PartialFile partial(target);
  std::string error;
  std::unique_ptr<AviWriter> avi;
  if (!partial.Path().empty()) avi = AviWriter::Open(partial.Path(), source.PictureSize(), wav, error, options.codec);
  if (!avi) {
    cause = partial.Path().empty() ? partial.Cause() : error;
    op.ShowMessage(kCannotCreateStream);
    return ExportResult::Failed;
  }
  const int last = source.Frames() - 1;
  QImage picture;
  for (int i = 0; i <= last; ++i) {
    source.Picture(i, picture);
    if (!avi->AddFrame(picture)) {
      cause = avi->Error();
      op.ShowMessage(kCannotCreateStream);
      return ExportResult::Failed;
    }
    // Progress counts from 0 and the report from 1: the first of 10 frames shows 0 of 9 here and 1
    // of 10 below.
    op.SetProgress(i, last);
    op.ReportProgress({platform::ProgressKind::Export, -1, -1, i + 1, last + 1, 0, false});
    op.Pump();
    // Checked after the frame is added and the pump has run, so a cancel during the last frame
    // still discards the video.
    if (op.CancelRequested()) {
      op.ShowMessage(kProcessCanceled);
      return ExportResult::Cancelled;
    }
  }
  // The order matters: the target is replaced only once the writer has finished, and a failed
  // Finish() skips the rename. An empty writer error therefore points to the rename as the cause.
  if (!avi->Finish() || !partial.Keep()) {
    cause = avi->Error().empty() ? partial.Cause() : avi->Error();
    op.ShowMessage(kCannotCreateStream);
    return ExportResult::Failed;
  }
  return ExportResult::Saved;
}

}  // namespace

ExportCounter& ProgramExportCounter() {
  static ExportCounter counter;
  return counter;
}

fs::path WorkFolder() { return platform::DataDir() / "avistream"; }

ExportOutcome ExportVideo(ExportSource& source, const fs::path& target, platform::Operator& op,
                          ExportCounter& counter) {
  return ExportVideo(source, target, ExportOptions{}, op, counter);
}

ExportOutcome ExportVideo(ExportSource& source, const fs::path& target, const ExportOptions& options,
                          platform::Operator& op, ExportCounter& counter) {
  ExportOutcome outcome;
  op.SetProgress(0, source.Frames() - 1);
  // Must live until Mux returns, since the WAV file is inside it. The path left in the outcome
  // then names a file that is already gone.
  PrivateFolder folder;
  if (folder.Path().empty()) {
    outcome.cause = WorkFolder().string() + ": " + std::strerror(errno);
    op.ShowMessage(kCannotCreateWav);
    op.ShowMessage(kCannotCreateStream);
    return outcome;
  }
  outcome.wav = folder.Path() / (std::to_string(counter.Take()) + ".wav");
  WriteWav(source, outcome.wav, op);
  outcome.result = Mux(source, outcome.wav, target, options, op, outcome.cause);
  return outcome;
}

}  // namespace zantor::viewer
