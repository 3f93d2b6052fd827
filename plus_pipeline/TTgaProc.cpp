#include "plus_pipeline/TTgaProc.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/WavReader.h"
#include "plus_pipeline/WriteLoop.h"

namespace zantor::plus {
namespace {

constexpr int kWavChannelsAccepted = 2;
constexpr int kWavBitsAccepted = 16;
constexpr int kWavRateAccepted = 48000;
constexpr std::size_t kSamplesPerFrame = 1920;  // per channel: 48000 Hz / 25 frames
constexpr std::size_t kChannelBytes = kSamplesPerFrame * 2;

// The clip's thumbnail from the sequence's middle image: source pixel (width · sy · i +
// k · sx) for thumbnail pixel (i, k), sx and sy the whole-number steps; pixels past the
// image are left as they were. Only 24- and 32-bit images give pixels.
void StoreThumbnailOf(const TgaImage& image, std::span<std::uint8_t> thumbnail) {
  const std::size_t bpp = image.BytesPerPixel();
  const std::size_t width = image.Width;
  const std::size_t pixels = width * image.Height;
  if ((bpp != 3 && bpp != 4) || image.Pixels.size() < pixels * bpp) return;
  const std::size_t sx = width / RawFile::kThumbnailWidth;
  const std::size_t sy = image.Height / RawFile::kThumbnailHeight;
  for (std::size_t i = 0; i < RawFile::kThumbnailHeight; ++i) {
    for (std::size_t k = 0; k < RawFile::kThumbnailWidth; ++k) {
      const std::size_t s = width * sy * i + k * sx;
      const std::size_t at = (i * RawFile::kThumbnailWidth + k) * 2;
      if (s >= pixels || at + 2 > thumbnail.size()) continue;
      const std::uint8_t* px = &image.Pixels[s * bpp];
      const auto value =
          static_cast<std::uint16_t>((px[kRedByte] / 8) << 11 | (px[kGreenByte] / 4) << 5 | (px[kBlueByte] / 8));
      PutU16LE(thumbnail, at, value);
    }
  }
}

}  // namespace

TTgaProc::TTgaProc(TFlash* flash) : flash_(flash) {}

TTgaProc::~TTgaProc() = default;

void TTgaProc::SetFileList(int count, const std::filesystem::path& folder) {
  fileNames_.clear();
  fileCapacity_ = count;
  fileCount_ = 0;
  if (count > 0) {
    fileNames_.reserve(static_cast<std::size_t>(count));
    folder_ = folder;
  }
}

void TTgaProc::AddFile(const std::string& name) {
  if (fileCount_ >= fileCapacity_) return;
  fileNames_.push_back(name);
  ++fileCount_;
}

bool TTgaProc::LoadFrame(int index) {
  if (!LoadImage(index, header_.WrapFrames, image_, loadedName_)) return false;
  header_.SourceWidth = image_.Width;
  header_.SourceHeight = image_.Height;
  return true;
}

bool TTgaProc::LoadImage(int index, std::int32_t wrapFrames, TgaImage& image, std::string& name) const {
  if (fileNames_.empty() || index < 0 || fileCapacity_ <= 0) return false;
  if (index >= fileCapacity_) index = wrapFrames == 0 ? fileCapacity_ - 1 : index % fileCapacity_;
  // A list that was given fewer names than it has room for has no name here.
  if (index >= fileCount_) return false;

  FreeTga(image);
  name = fileNames_[static_cast<std::size_t>(index)];
  if (ReadTga(folder_ / name, image) != kTgaOk) return false;
  if (!image.IsTopDown()) FlipVertical(image);
  if (image.IsRightToLeft()) FlipHorizontal(image);
  return true;
}

int TTgaProc::CheckWav() {
  std::error_code error;
  if (wavPath_.empty() || !std::filesystem::exists(wavPath_, error)) return -1;
  const auto wav = WavOpen(wavPath_);
  if (!wav || wav->Error() != kWavNoError) return 0;
  wavChannels_ = wav->Channels();
  wavRate_ = static_cast<int>(wav->SampleRate());
  wavBits_ = wav->BitsPerSample();
  return wavChannels_ == kWavChannelsAccepted && wavBits_ == kWavBitsAccepted && wavRate_ == kWavRateAccepted ? 1
                                                                                                              : 0;
}

bool TTgaProc::PrepareHeader(int channel, int count, bool loop) {
  header_ = ClipHeader{};
  header_.Magic = ClipHeader::kMagic;
  if (flash_ && flash_->DeviceKind() == TFlash::kNandDevice) {
    const ChannelKind* kind = ChannelOf(channel);
    header_.LayerMode = kind ? kind->LayerMode : LayerMode::Fill;
  }
  header_.Frames = count;
  header_.Audio = CheckWav() == 1 ? 1 : 0;
  header_.PlaneWidth = header_.StoredWidth = header_.SourceWidth = kHdWidth;
  header_.PlaneHeight = header_.StoredHeight = header_.SourceHeight = kHdHeight;
  if (flash_) {
    header_.IconWidth = flash_->Icons().IconWidth();
    header_.IconHeight = flash_->Icons().IconHeight();
  }
  header_.FieldOrder = kFieldOrderByField;
  header_.WrapFrames = 0;
  switch (header_.LayerMode) {
    case LayerMode::FillAlpha:
      header_.Coded = 0, header_.HalfWidth = 0, header_.Loop = 1;
      break;
    case LayerMode::FillAlphaWipe:
      header_.Coded = 1, header_.HalfWidth = 1, header_.Loop = 0;
      break;
    default:
      header_.Coded = 1, header_.HalfWidth = 1, header_.Loop = loop ? 1 : 0;
      break;
  }
  // An empty sequence has nothing to repeat or hold.
  if (count < 1) {
    header_.Frames = 0;
    return false;
  }
  if (AdjustFrames(header_)) header_.WrapFrames = 1;
  return true;
}

// The sequence as a frame source: the image's colour (and alpha for layer modes 1 and 2),
// the wipe cut from black to white at CutFrame, and the next 1920 sample frames of the WAV
// file. Each of the two buffer slots keeps its own image, published at hand-over.
class TTgaProc::FrameMaker : public FrameSource {
 public:
  // With `thumbnail` (the clip's) it is filled at the end from the sequence's middle image.
  FrameMaker(TTgaProc& proc, WavFile* wav, std::optional<std::span<std::uint8_t>> thumbnail)
      : proc_(proc), geometry_(proc.header_), cutFrame_(proc.cutFrame_), wav_(wav), thumbnail_(thumbnail) {}

  bool MakeFrame(int l, int slot, WriteFrameBuffers& frame) override {
    if (wav_) ReadAudio(&frame.Audio);
    TgaImage& image = images_[static_cast<std::size_t>(slot)];
    if (!proc_.LoadImage(l, geometry_.WrapFrames, image, names_[static_cast<std::size_t>(slot)])) return false;
    // Images of another depth load but convert to nothing: the frame is black.
    ClearToBlack(frame.Planes);
    const KeyPlanes keys = KeyPlanesOf(geometry_.LayerMode);
    ConvertPicture(image, geometry_, keys.Alpha ? frame.Planes.FillAndAlpha() : frame.Planes.Fill());
    if (keys.Wipe) {
      const auto samples = frame.Planes.Samples(PlaneSet::Plane::Wipe);
      std::fill(samples.begin(), samples.end(), l >= cutFrame_ ? std::uint8_t{0xFF} : std::uint8_t{0x00});
    }
    frame.Planes.Encode();
    return true;
  }

  // The middle image is read beside the last frame; its pixels are taken on the writing
  // thread (the thumbnail belongs to the flash manager).
  bool MakeClosing() override {
    if (!thumbnail_) return true;
    std::string name;
    return proc_.LoadImage(geometry_.Frames / 2, geometry_.WrapFrames, middle_, name);
  }

  void HandOverClosing() override {
    if (thumbnail_) StoreThumbnailOf(middle_, *thumbnail_);
  }

  // The skipped frame's sound, so that the frames written stay in step.
  void SkipFrame(int) override {
    if (wav_) ReadAudio(nullptr);
  }

  void HandOver(int l, int slot, const WriteFrameBuffers& frame) override {
    const auto s = static_cast<std::size_t>(slot);
    proc_.written_ = TgaWrittenFrame{l, &images_[s], &names_[s], &frame.Planes};
  }

 private:
  // The next frame's samples, interleaved into `audio` when given; past the file's end the
  // rest of the frame is silent.
  void ReadAudio(std::vector<std::uint8_t>* audio) {
    for (auto& buffer : channelBuffers_) buffer.fill(std::byte{0});
    const std::array<std::span<std::byte>, 2> spans{channelBuffers_[0], channelBuffers_[1]};
    wav_->WavRead(spans, kSamplesPerFrame);
    if (!audio) return;
    for (std::size_t s = 0; s < kSamplesPerFrame; ++s) {
      for (std::size_t c = 0; c < 2; ++c) {
        (*audio)[4 * s + 2 * c] = static_cast<std::uint8_t>(channelBuffers_[c][2 * s]);
        (*audio)[4 * s + 2 * c + 1] = static_cast<std::uint8_t>(channelBuffers_[c][2 * s + 1]);
      }
    }
  }

  TTgaProc& proc_;
  const ClipHeader geometry_;  // the header does not change while the look-ahead runs
  const int cutFrame_;
  WavFile* wav_;
  std::array<std::array<std::byte, kChannelBytes>, 2> channelBuffers_{};
  std::array<TgaImage, 2> images_;
  std::array<std::string, 2> names_;
  std::optional<std::span<std::uint8_t>> thumbnail_;
  TgaImage middle_;
};

PipelineResult TTgaProc::WriteTgaClip(int channel, int clipIndex, int resumeFrame, const ProgressCallback& callback) {
  using R = WriteReason;
  if (channel >= 0 && ChannelFits(channel, &header_) < 1) return PipelineResult::Failed(R::WrongChannel);
  if (fileCapacity_ < 1 || header_.Frames < 1) return PipelineResult::Failed(R::NoSource);

  std::unique_ptr<WavFile> wav;
  if (header_.Audio == 1) {
    wav = WavOpen(wavPath_);
    if (!wav || wav->Error() != kWavNoError || wav->Channels() != kWavChannelsAccepted ||
        wav->ContainerBytes() != 2)
      return PipelineResult::Failed(R::SourceUnreadable);
  }
  auto frames = AllocateWriteFrames(header_);
  if (!frames) return PipelineResult::Failed(R::BadFrame);

  std::optional<std::span<std::uint8_t>> thumbnail;
  if (header_.IconWidth != 0 && header_.IconHeight != 0)
    thumbnail = flash_ ? flash_->Icons().Item(clipIndex) : std::span<std::uint8_t>{};
  FrameMaker source(*this, wav.get(), thumbnail);
  // The written frame lives in `source`: unpublished before it goes.
  struct Unpublish {
    std::optional<TgaWrittenFrame>& written;
    ~Unpublish() { written.reset(); }
  } unpublish{written_};
  return RunWriteLoop(source, header_, *frames, {channel, clipIndex, flash_, nullptr}, resumeFrame, callback);
}

}  // namespace zantor::plus
