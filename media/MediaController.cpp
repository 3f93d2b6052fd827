#include "media/MediaController.h"

#include <mutex>

#include "media/AudioStreamReader.h"
#include "media/Deadline.h"
#include "media/FrameConverter.h"
#include "media/VideoStreamReader.h"

namespace zantor {
namespace {

// Pictures larger than this on either side are taken for a damaged header.
constexpr int kMaxPictureSide = 16384;
// The device plays 25 frames a second whatever the file's own rate.
constexpr std::int32_t kDeviceFrameRate = 25;
constexpr std::int32_t kPlusFrameRateBeforeOpen = 1;
constexpr int kDeviceAudioRate = 48000;  // the newer device's sound: 48 kHz, 16-bit stereo
constexpr int kDeviceAudioChannels = 2;

// Damaged files make the decoders complain on every frame; the reader reports by results,
// so the library's own chatter is kept down unless the program chose a level itself.
void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
  });
}

}  // namespace

MediaController::MediaController(Variant variant, std::chrono::milliseconds lengthBudget)
    : variant_(variant),
      lengthBudget_(lengthBudget),
      deadline_(std::make_unique<media::Deadline>()),
      video_(std::make_unique<media::VideoStreamReader>(*deadline_)),
      audio_(std::make_unique<media::AudioStreamReader>(*deadline_)),
      converter_(std::make_unique<media::FrameConverter>()),
      frameRate_(variant == Variant::kPlus ? kPlusFrameRateBeforeOpen : 0) {
  QuietLibraryLog();
  // The newer device stores 48 kHz stereo: any other sound is resampled to it rather than
  // stored as silence marked as sound. The older one refuses such sound by its format.
  if (variant == Variant::kPlus) audio_->DeliverAs(kDeviceAudioRate, kDeviceAudioChannels);
}

MediaController::~MediaController() = default;

namespace {
// The reader whose lease is making the call on this thread.
thread_local const MediaController* passing = nullptr;

class Passing {
 public:
  explicit Passing(const MediaController* reader) : previous_(passing) { passing = reader; }
  ~Passing() { passing = previous_; }
  Passing(const Passing&) = delete;
  Passing& operator=(const Passing&) = delete;

 private:
  const MediaController* previous_;
};
}  // namespace

bool MediaController::Refused() const { return taken_.load() && passing != this; }

MediaController::Lease::Lease(MediaController* reader) {
  bool expected = false;
  if (reader && reader->taken_.compare_exchange_strong(expected, true)) reader_ = reader;
}

MediaController::Lease::~Lease() {
  if (reader_) reader_->taken_.store(false);
}

bool MediaController::Lease::SeekFrame(std::int64_t index, int wrap) {
  if (!reader_) return false;
  const Passing through(reader_);
  return reader_->SeekFrame(index, wrap);
}

bool MediaController::Lease::GrabFrame(QImage& frame) {
  if (!reader_) return false;
  const Passing through(reader_);
  return reader_->GrabFrame(frame);
}

int MediaController::Lease::GrabAudio(std::span<std::uint8_t> destination) {
  if (!reader_) return 0;
  const Passing through(reader_);
  return reader_->GrabAudio(destination);
}

bool MediaController::IsReady() const { return video_->IsReady(); }

bool MediaController::Open(const std::filesystem::path& fileName, PreviewSink* preview, int boxWidth,
                           int boxHeight) {
  if (Refused()) return false;
  if (!IsReady() || opened_) return false;
  opened_ = true;
  preview_ = preview;
  deadline_->Arm(kFrameBudget);
  if (!video_->Open(fileName)) return false;
  deadline_->Arm(kFrameBudget);
  audio_->Open(fileName);  // a file without (decodable) audio still opens

  // Catch frame 0 and read the formats; a file whose first frame does not come still opens.
  SeekFrame(0, 0);
  ReadVideoFormat();
  ReadAudioFormat();

  const bool placed = variant_ == Variant::kHd ? PlacePreview(boxWidth, boxHeight, kHdPreviewFactor)
                                               : Reposition(boxWidth, boxHeight);
  if (!placed) return false;
  return ReadLength();
}

bool MediaController::Reposition(int boxWidth, int boxHeight) {
  if (Refused()) return false;
  const int factor = variant_ == Variant::kHd ? kHdPreviewFactor : EvenPreviewFactor(width_, boxWidth);
  return PlacePreview(boxWidth, boxHeight, factor);
}

bool MediaController::PlacePreview(int boxWidth, int boxHeight, int factor) {
  if (width_ <= 0 || height_ <= 0) return false;
  place_ = zantor::PreviewPlace(width_, height_, boxWidth, boxHeight, factor);
  placed_ = true;
  if (preview_ != nullptr) ShowPreview();
  return true;
}

void MediaController::ShowPreview() {
  static const QImage kNone;
  preview_->ShowPreview(RefreshImage() ? image_ : kNone, place_);
}

bool MediaController::SeekFrame(std::int64_t index, int wrap) {
  if (Refused()) return false;
  if (!opened_ || !video_->IsOpen()) return false;
  if (wrap == 1) {
    if (frameCount_ <= 0) return false;  // nothing to wrap onto
    index %= frameCount_;
  }
  audioBegin_ = audioEnd_ = 0;
  if (index < 0) return false;
  // Past the last frame nothing comes; the picture caught before stays, and so does no
  // audio: what a longer sound track holds there does not belong to that picture.
  if (lengthKnown_ && index >= frameCount_) return false;
  if (audio_->IsOpen()) {
    const int rate = static_cast<int>(audio_->Format().samplesPerSec);
    audioBegin_ = video_->Grid().FirstSample(index, rate);
    audioEnd_ = video_->Grid().FirstSample(index + 1, rate);
  }

  deadline_->Arm(kFrameBudget);
  const bool caught = video_->MoveTo(index);
  if (caught && placed_ && preview_ != nullptr) ShowPreview();
  return caught;
}

bool MediaController::ReadVideoFormat() {
  if (Refused()) return false;
  if (!video_->IsOpen()) return false;
  int width = video_->Width();
  int height = video_->Height();
  if ((width <= 0 || height <= 0) && video_->Picture() != nullptr) {
    width = video_->Picture()->width;
    height = video_->Picture()->height;
  }
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
  frameRate_ = kDeviceFrameRate;
  width_ = width;
  height_ = height;
  imageValid_ = false;
  return true;
}

bool MediaController::ReadAudioFormat() {
  if (Refused()) return false;
  audioFormat_ = WaveFormat{};
  if (!audio_->IsOpen()) return false;
  audioFormat_ = audio_->SourceFormat();
  hasAudio_ = true;
  return true;
}

bool MediaController::ReadLength() {
  if (Refused()) return false;
  if (variant_ == Variant::kPlus) frameCount_ = 0;
  if (!video_->IsOpen()) return false;
  if (variant_ == Variant::kHd) {
    playbackRate_ = 1.0;
    // The container's own figure stands until the exact count is known.
    frameCount_ = video_->ContainerFrameCount();
  }
  declaredFrames_ = video_->DeclaredFrameCount();
  const std::optional<std::int64_t> exact = video_->CountFrames(lengthBudget_);
  if (!exact || *exact <= 0) return false;
  frameCount_ = *exact;
  lengthKnown_ = true;
  return true;
}

bool MediaController::RefreshImage() {
  const AVFrame* picture = video_->Picture();
  if (picture == nullptr || width_ <= 0 || height_ <= 0) return false;
  if (imageValid_ && imageSerial_ == video_->PictureSerial()) return true;
  // Reuse the picture's storage unless someone still holds the last one.
  if (image_.isNull() || !image_.isDetached() || image_.width() != width_ || image_.height() != height_) {
    image_ = QImage(width_, height_, QImage::Format_RGB32);
    if (image_.isNull()) return false;
  }
  imageSerial_ = video_->PictureSerial();
  imageValid_ = converter_->Convert(*picture, image_);
  return imageValid_;
}

bool MediaController::GrabFrame(QImage& frame) {
  if (Refused()) return false;
  frame = QImage();  // lets go of the caller's last picture, so its storage can be reused
  if (width_ <= 0 || height_ <= 0) return false;
  if (RefreshImage()) {
    frame = image_;
    return true;
  }
  frame = QImage(width_, height_, QImage::Format_RGB32);
  frame.fill(Qt::black);
  return false;
}

int MediaController::GrabAudio(std::span<std::uint8_t> destination) {
  if (Refused()) return 0;
  if (destination.data() == nullptr || !hasAudio_ || audioEnd_ <= audioBegin_) return 0;
  deadline_->Arm(kFrameBudget);
  const int held = audio_->Catch(audioBegin_, audioEnd_);
  if (!destination.empty() && held >= static_cast<int>(destination.size())) audio_->CopyCaught(destination);
  return held;
}

}  // namespace zantor
