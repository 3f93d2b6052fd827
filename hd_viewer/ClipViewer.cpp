#include "hd_viewer/ClipViewer.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "hd_viewer/AudioFile.h"
#include "hd_viewer/AviWriter.h"
#include "platform/Paths.h"

namespace zantor::viewer {
namespace {

namespace fs = std::filesystem;

inline constexpr int kLogoPictureSide = 240;
inline constexpr int kPictureWidth = 960;
inline constexpr int kPictureHeight = 540;

std::string ShortFileText(const ReadBackFile& file) {
  if (!file.HeaderRead()) return "Cannot read the clip from \"" + file.Path().string() + "\".";
  return "The read-back file holds " + std::to_string(file.FramesHeld()) + " of " +
         std::to_string(file.Frames()) + " frames; the others show black.";
}

std::string RefusalText(const ReadBackFile& file) {
  if (!file.HeaderRead()) return "The clip could not be read back; no video is saved.";
  return "The clip was not read back in full (" + std::to_string(file.FramesHeld()) + " of " +
         std::to_string(file.Frames()) + " frames); no video is saved.";
}

// A folder of the export's own under the work folder; removed with what it holds when
// the export ends. Only this export's files are ever in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    const fs::path work = WorkFolder();
    if (!platform::EnsureDir(work)) return;
    std::string pattern = (work / "export-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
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
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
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
  bool Keep() {
    std::error_code ec;
    fs::rename(path_, target_, ec);
    if (ec) return false;
    path_.clear();
    return true;
  }

 private:
  fs::path target_;
  fs::path path_;
};

void CopyPlane(const QImage& plane, QImage& picture) {
  picture.fill(Qt::black);
  const int rows = std::min(plane.height(), picture.height());
  const int columns = std::min(plane.width(), picture.width());
  for (int y = 0; y < rows; ++y)
    std::memcpy(picture.scanLine(y), plane.constScanLine(y), static_cast<std::size_t>(columns) * sizeof(QRgb));
}

}  // namespace

ExportCounter& ProgramExportCounter() {
  static ExportCounter counter;
  return counter;
}

std::string ViewerCaption(int tag) {
  return "Clip-" + std::to_string(ClipOfTag(tag) + 1) + "  Chip-" + std::to_string(ChipOfTag(tag) + 1);
}

fs::path WorkFolder() { return platform::DataDir() / "avistream"; }

fs::path ReadBackPath(int tag) {
  return WorkFolder() / (std::to_string(ClipOfTag(tag)) + "." + std::to_string(ChipOfTag(tag)));
}

QSize ViewerPictureSize(hd::WhatMedia medium) {
  return medium == hd::WhatMedia::Logo ? QSize(kLogoPictureSide, kLogoPictureSide) : QSize(kPictureWidth, kPictureHeight);
}

ClipViewer::ClipViewer(platform::Operator& op, int tag, hd::WhatMedia medium, fs::path readBack,
                       ExportCounter& counter)
    : op_(op),
      tag_(tag),
      pictureSize_(ViewerPictureSize(medium)),
      readBackPath_(readBack.empty() ? ReadBackPath(tag) : std::move(readBack)),
      counter_(counter),
      record_(std::make_unique<std::array<std::uint8_t, hd::kFrameBytes>>()),
      picture_(pictureSize_, QImage::Format_RGB32) {
  picture_.fill(Qt::black);
}

ClipViewer::~ClipViewer() = default;

void ClipViewer::Show() {
  file_ = std::make_unique<ReadBackFile>(readBackPath_);
  const ReadBackHeader& h = file_->Header();
  format_ = PlaneFormat::Of(h.width, h.height, h.kind, ChipOfTag(tag_));
  if (!file_->Complete()) op_.ShowMessage(ShortFileText(*file_));
  SetPosition(0);
}

int ClipViewer::FrameCount() const { return file_ ? file_->Frames() : 0; }
int ClipViewer::FramesHeld() const { return file_ ? file_->FramesHeld() : 0; }
int ClipViewer::Maximum() const { return FrameCount() - 1; }

const std::string& ClipViewer::Comment() const {
  static const std::string kNone;
  return file_ ? file_->Header().comment : kNone;
}

void ClipViewer::SetPosition(int frame) {
  position_ = std::clamp(frame, 0, std::max(0, Maximum()));
  if (file_ && file_->ReadFrame(position_, *record_)) {
    DecodePlane(*record_, format_, plane_);
  } else {
    plane_ = QImage(format_.columns, format_.rows, QImage::Format_RGB32);
    plane_.fill(Qt::black);
  }
  CopyPlane(plane_, picture_);
}

ExportResult ClipViewer::SaveVideo() {
  const auto target = op_.ChooseSaveFile(kSaveVideoFilter, WorkFolder());
  if (!target) return ExportResult::NotChosen;
  fs::path path = *target;
  if (!path.has_extension()) path += ".avi";
  return ExportVideo(path);
}

bool ClipViewer::WriteWav(const fs::path& wav) {
  auto audio = AudioFile::Create(wav, WaveFormat::Pcm16(48000, 2));
  if (!audio) {
    op_.ShowMessage(kCannotCreateWav);
    return false;
  }
  std::array<std::uint8_t, hd::kPageBytes> page{};
  std::array<std::uint8_t, kFrameAudioBytes> stereo{};
  bool added = true;
  for (int i = 0; i < FrameCount() && added; ++i) {
    if (file_->ReadAudioPage(i, page))
      DecodeFrameAudio(page, stereo);
    else
      stereo.fill(0);
    added = AddAudio(audio.get(), stereo) == kAviOk;
  }
  const bool closed = CloseAudioFile(std::move(audio)) == kAviOk;
  if (!added || !closed) op_.ShowMessage(kCannotAddAudio);
  return added && closed;
}

ExportResult ClipViewer::MuxVideo(const fs::path& wav, const fs::path& target) {
  PartialFile partial(target);
  std::string error;
  std::unique_ptr<AviWriter> avi;
  if (!partial.Path().empty()) avi = AviWriter::Open(partial.Path(), pictureSize_, wav, error);
  if (!avi) {
    op_.ShowMessage(kCannotCreateStream);
    return ExportResult::Failed;
  }
  for (int i = 0; i <= Maximum(); ++i) {
    SetPosition(i);
    if (!avi->AddFrame(picture_)) {
      op_.ShowMessage(kCannotCreateStream);
      return ExportResult::Failed;
    }
    op_.SetProgress(i, Maximum());
    op_.Pump();
    if (op_.CancelRequested()) {
      op_.ShowMessage(kProcessCanceled);
      return ExportResult::Cancelled;
    }
  }
  if (!avi->Finish() || !partial.Keep()) {
    op_.ShowMessage(kCannotCreateStream);
    return ExportResult::Failed;
  }
  return ExportResult::Saved;
}

ExportResult ClipViewer::ExportVideo(const fs::path& target) {
  if (!file_ || !file_->Complete() || FrameCount() == 0) {
    op_.ShowMessage(file_ ? RefusalText(*file_) : RefusalText(ReadBackFile(readBackPath_)));
    return ExportResult::Refused;
  }
  op_.SetProgress(0, Maximum());
  PrivateFolder folder;
  if (folder.Path().empty()) {
    op_.ShowMessage(kCannotCreateWav);
    op_.ShowMessage(kCannotCreateStream);
    return ExportResult::Failed;
  }
  lastWav_ = folder.Path() / (std::to_string(counter_.Take()) + ".wav");
  WriteWav(lastWav_);  // a failure is said; muxing then finds no sound and says so too
  const ExportResult result = MuxVideo(lastWav_, target);
  SetPosition(position_);
  return result;
}

void ClipViewer::Close() {
  file_.reset();
  std::error_code ec;
  fs::remove(readBackPath_, ec);
}

}  // namespace zantor::viewer
