#include "plus_pipeline/TTgaProc.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/WavReader.h"

namespace zantor::plus {
namespace {

constexpr int kWavChannelsAccepted = 2;
constexpr int kWavBitsAccepted = 16;
constexpr int kWavRateAccepted = 48000;
constexpr std::size_t kSamplesPerFrame = 1920;  // per channel: 48000 Hz / 25 frames
constexpr std::size_t kChannelBytes = kSamplesPerFrame * 2;

// Keeps the pointer set for as long as the write runs.
class ScopedPointer {
 public:
  ScopedPointer(const PlaneSet*& slot, const PlaneSet* value) : slot_(slot) { slot_ = value; }
  ~ScopedPointer() { slot_ = nullptr; }
  ScopedPointer(const ScopedPointer&) = delete;
  ScopedPointer& operator=(const ScopedPointer&) = delete;

 private:
  const PlaneSet*& slot_;
};

// One frame's buffers of the TGA pipeline.
struct TgaFrame {
  PlaneSet Planes;
  std::vector<std::uint8_t> Audio;  // empty without sound
  TgaImage Image;
  std::string Name;
};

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
  if (!LoadImage(index, image_, loadedName_)) return false;
  header_.SourceWidth = image_.Width;
  header_.SourceHeight = image_.Height;
  return true;
}

bool TTgaProc::LoadImage(int index, TgaImage& image, std::string& name) const {
  if (fileNames_.empty() || index < 0 || fileCapacity_ <= 0) return false;
  if (index >= fileCapacity_) index = header_.WrapFrames == 0 ? fileCapacity_ - 1 : index % fileCapacity_;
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

PipelineResult TTgaProc::WriteTgaClip(int channel, int clipIndex, int resumeFrame, const ProgressCallback& callback) {
  using R = WriteReason;
  if (channel >= 0 && ChannelFits(channel, &header_) < 1) return PipelineResult::Failed(R::WrongChannel);
  if (fileCapacity_ < 1 || header_.Frames < 1) return PipelineResult::Failed(R::NoSource);

  std::array<std::array<std::byte, kChannelBytes>, 2> channelBuffers{};
  std::unique_ptr<WavFile> wav;
  if (header_.Audio == 1) {
    wav = WavOpen(wavPath_);
    if (!wav || wav->Error() != kWavNoError || wav->Channels() != kWavChannelsAccepted ||
        wav->ContainerBytes() != 2)
      return PipelineResult::Failed(R::SourceUnreadable);
  }
  const std::array<std::span<std::byte>, 2> channelSpans{channelBuffers[0], channelBuffers[1]};
  // The next frame's samples, interleaved into `audio` when given; past the file's end the
  // rest of the frame is silent.
  const auto readAudio = [&](std::vector<std::uint8_t>* audio) {
    for (auto& buffer : channelBuffers) buffer.fill(std::byte{0});
    wav->WavRead(channelSpans, kSamplesPerFrame);
    if (!audio) return;
    for (std::size_t s = 0; s < kSamplesPerFrame; ++s) {
      for (std::size_t c = 0; c < 2; ++c) {
        (*audio)[4 * s + 2 * c] = static_cast<std::uint8_t>(channelBuffers[c][2 * s]);
        (*audio)[4 * s + 2 * c + 1] = static_cast<std::uint8_t>(channelBuffers[c][2 * s + 1]);
      }
    }
  };

  // Two frames' buffers: the look-ahead fills frame l + 1's while frame l is written.
  std::vector<TgaFrame> frames;
  for (int i = 0; i < 2; ++i) {
    auto planes = PlaneSet::Allocate(header_);
    if (!planes) return PipelineResult::Failed(R::BadFrame);
    frames.push_back({std::move(*planes), std::vector<std::uint8_t>(wav ? RawFile::kAudioBytes : 0), {}, {}});
  }
  const ScopedPointer published(writePlanes_, &frames[0].Planes);

  if (header_.IconWidth != 0 && header_.IconHeight != 0) {
    if (!LoadFrame(header_.Frames / 2)) return PipelineResult::Failed(R::SourceUnreadable);
    const auto thumbnail = flash_ ? flash_->Icons().Item(clipIndex) : std::span<std::uint8_t>{};
    const std::size_t bpp = image_.BytesPerPixel();
    const std::size_t width = image_.Width;
    const std::size_t pixels = width * image_.Height;
    if ((bpp == 3 || bpp == 4) && image_.Pixels.size() >= pixels * bpp) {
      const std::size_t sx = width / RawFile::kThumbnailWidth;
      const std::size_t sy = image_.Height / RawFile::kThumbnailHeight;
      for (std::size_t i = 0; i < RawFile::kThumbnailHeight; ++i) {
        for (std::size_t k = 0; k < RawFile::kThumbnailWidth; ++k) {
          const std::size_t s = width * sy * i + k * sx;
          const std::size_t at = (i * RawFile::kThumbnailWidth + k) * 2;
          if (s >= pixels || at + 2 > thumbnail.size()) continue;
          const std::uint8_t* px = &image_.Pixels[s * bpp];
          const auto value = static_cast<std::uint16_t>((px[kRedByte] / 8) << 11 | (px[kGreenByte] / 4) << 5 |
                                                        (px[kBlueByte] / 8));
          PutU16LE(thumbnail, at, value);
        }
      }
    }
  }

  using Plane = PlaneSet::Plane;
  // From here on the images and the WAV file are read by the look-ahead, one frame at a
  // time; the header it converts with does not change while it runs.
  const ClipHeader geometry = header_;
  const int cutFrame = cutFrame_;
  FrameLookAhead lookAhead([&](int l) {
    TgaFrame& frame = frames[static_cast<std::size_t>(l % 2)];
    if (wav) readAudio(&frame.Audio);
    if (!LoadImage(l, frame.Image, frame.Name)) return false;
    // Images of another depth load but convert to nothing: the frame is black.
    ClearToBlack(frame.Planes);
    const bool alpha = geometry.LayerMode != LayerMode::Fill;
    ConvertPicture(frame.Image, geometry, alpha ? frame.Planes.FillAndAlpha() : frame.Planes.Fill());
    if (geometry.LayerMode == LayerMode::FillAlphaWipe) {
      const auto samples = frame.Planes.Samples(Plane::Wipe);
      std::fill(samples.begin(), samples.end(), l >= cutFrame ? std::uint8_t{0xFF} : std::uint8_t{0x00});
    }
    frame.Planes.Encode();
    return true;
  });
  const int first = std::max(resumeFrame, 0);
  if (first == 0) lookAhead.Start(0);
  for (int l = 0; l < header_.Frames; ++l) {
    TgaFrame& frame = frames[static_cast<std::size_t>(l % 2)];
    if (l >= first) {
      if (!lookAhead.Finish()) return PipelineResult::Failed(R::SourceUnreadable);
      // Frame l becomes the loaded one, as LoadFrame would leave it.
      std::swap(image_, frame.Image);
      std::swap(loadedName_, frame.Name);
      header_.SourceWidth = image_.Width;
      header_.SourceHeight = image_.Height;
    } else if (wav) {
      readAudio(nullptr);  // the skipped frame's sound, so that the frames written stay in step
    }
    if (l + 1 < header_.Frames && l + 1 >= first) lookAhead.Start(l + 1);
    writePlanes_ = &frame.Planes;
    if (flash_ && flash_->DeviceKind() == TFlash::kNandDevice &&
        !flash_->WriteFrame(channel, clipIndex, l, resumeFrame, &header_, FramePlanesOf(frame.Planes, frame.Audio)))
      return PipelineResult::FrameWriteFailed(flash_->LastWriteFailure());
    if (callback && !callback(clipIndex, l, header_, frame.Planes.Stored(Plane::Y), frame.Planes.Stored(Plane::Cr),
                              frame.Planes.Stored(Plane::Cb), flash_))
      return PipelineResult::Failed(R::Cancelled);
  }
  return {};
}

}  // namespace zantor::plus
