#include "plus_pipeline/AviPipeline.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <vector>

#include "media/MediaController.h"
#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/RawFile.h"
#include "plus_pipeline/WriteLoop.h"

namespace zantor::plus {

int ChannelFits(int channel, const ClipHeader* header) {
  if (!header || channel < 0) return 0;
  const ChannelKind* kind = ChannelOf(channel);
  if (!kind) return 1;
  return header->LayerMode == kind->LayerMode ? 1 : kind->Refusal;
}

ClipHeader AviClipHeader(std::int32_t layerMode, bool loop, const AviFillFacts& fill) {
  ClipHeader h;
  h.Magic = ClipHeader::kMagic;
  h.LayerMode = layerMode;
  h.FieldOrder = kFieldOrderByField;
  const bool coded = layerMode == LayerMode::Fill || layerMode == LayerMode::FillAlphaWipe;
  h.Coded = coded ? 1 : 0;
  h.HalfWidth = coded ? 1 : 0;
  h.WrapFrames = 0;
  h.Audio = fill.Audio ? 1 : 0;
  h.Frames = static_cast<std::int32_t>(fill.Frames & 0xFFFFFFFF);
  h.SourceWidth = fill.Width;
  h.SourceHeight = fill.Height;
  h.Loop = layerMode == LayerMode::Fill ? (loop ? 1 : 0) : layerMode == LayerMode::FillAlpha ? 1 : 0;
  h.PlaneWidth = h.StoredWidth = kHdWidth;
  h.PlaneHeight = h.StoredHeight = kHdHeight;
  h.IconWidth = TFlash::kIconWidth;
  h.IconHeight = TFlash::kIconHeight;
  return h;
}

ClipHeader AviClipHeader(std::int32_t layerMode, bool loop, const MediaController* fill) {
  if (!fill) return AviClipHeader(layerMode, loop, AviFillFacts{});
  return AviClipHeader(layerMode, loop, AviFillFacts{fill->HasAudio(), fill->FrameCount(), fill->Width(), fill->Height()});
}

namespace {

// The sources as the write holds them: taken for the length of the write, so a preview
// refresh from the window cannot reach a decoder the look-ahead is using.
struct HeldSources {
  explicit HeldSources(const AviSources& sources) : Fill(sources.Fill), Alpha(sources.Alpha), Wipe(sources.Wipe) {}
  bool Held(const AviSources& sources) const {
    return Fill.Held() && (!sources.Alpha || Alpha.Held()) && (!sources.Wipe || Wipe.Held());
  }
  MediaController::Lease Fill;
  MediaController::Lease Alpha;
  MediaController::Lease Wipe;
};

// Frame j of a source. Without wrapping, past the source's end the hold frames repeat its
// last frame, whichever frame the reader caught before (a continued write starts cold).
bool SeekSource(MediaController::Lease& source, int j, int wrap) {
  const std::int64_t count = source.Reader()->FrameCount();
  const std::int64_t index = wrap == 1 || count < 1 ? j : std::min<std::int64_t>(j, count - 1);
  return source.SeekFrame(index, wrap);
}

// Thumbnail of the fill source's middle frame, scaled smoothly to 90 x 72.
std::array<std::uint8_t, RawFile::kThumbnailBytes> AviThumbnail(MediaController::Lease& fill, const ClipHeader& header,
                                                                int wrap) {
  SeekSource(fill, header.Frames / 2, wrap);
  QImage picture;
  fill.GrabFrame(picture);
  return Thumbnail565(picture);
}

using Plane = PlaneSet::Plane;

// The AVI sources as a frame source: fill, then the alpha and wipe keys the layer mode
// carries, each from its own reader. Seek results are not looked at: a frame the reader
// cannot deliver is converted from the picture it holds.
class AviFrameSource : public FrameSource {
 public:
  // With `thumbnailTo` the thumbnail is made at the end, beside the last frame.
  AviFrameSource(HeldSources& sources, const ClipHeader& header, int wrap, TFlash* thumbnailTo, int clipIndex)
      : sources_(sources), geometry_(header), wrap_(wrap), thumbnailTo_(thumbnailTo), clipIndex_(clipIndex) {}

  bool MakeFrame(int j, int slot, WriteFrameBuffers& frame) override {
    QImage& picture = pictures_[static_cast<std::size_t>(slot)];
    PlaneSet& planes = frame.Planes;
    SeekSource(sources_.Fill, j, wrap_);
    if (!frame.Audio.empty()) {
      std::fill(frame.Audio.begin(), frame.Audio.end(), std::uint8_t{0});
      sources_.Fill.GrabAudio(frame.Audio);
    }
    sources_.Fill.GrabFrame(picture);
    ClearToBlack(planes);
    ConvertPicture(picture, geometry_, planes.Fill(), planes.PillarboxPicture());
    const KeyPlanes keys = KeyPlanesOf(geometry_.LayerMode);
    if (keys.Alpha && sources_.Alpha.Held()) Key(sources_.Alpha, j, picture, planes, Plane::Alpha);
    if (keys.Wipe && sources_.Wipe.Held()) Key(sources_.Wipe, j, picture, planes, Plane::Wipe);
    planes.Encode();
    return true;
  }

  bool MakeClosing() override {
    if (thumbnailTo_) thumbnail_ = AviThumbnail(sources_.Fill, geometry_, wrap_);
    return true;
  }

  void HandOverClosing() override {
    if (thumbnailTo_) StoreThumbnail(*thumbnailTo_, clipIndex_, thumbnail_);
  }

 private:
  void Key(MediaController::Lease& source, int j, QImage& picture, PlaneSet& planes, Plane plane) {
    SeekSource(source, j, wrap_);
    source.GrabFrame(picture);
    ConvertPicture(picture, geometry_, planes.KeyOnly(plane), planes.PillarboxPicture());
  }

  HeldSources& sources_;
  const ClipHeader geometry_;  // the header does not change while the look-ahead runs
  const int wrap_;
  TFlash* const thumbnailTo_;
  const int clipIndex_;
  std::array<QImage, 2> pictures_;
  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail_{};
};

}  // namespace

PipelineResult WriteAviClip(const std::optional<std::filesystem::path>& rawPath, int channel, int clipIndex,
                            ClipHeader& header, const AviSources& sources, TFlash* flash, int resumeFrame,
                            const ProgressCallback& callback) {
  using R = WriteReason;
  if (!sources.Fill) return PipelineResult::Failed(R::NoSource);
  if (channel >= 0 && ChannelFits(channel, &header) < 1) return PipelineResult::Failed(R::WrongChannel);
  // A source or header of no frames has nothing to repeat or hold.
  if (sources.Fill->FrameCount() < 1 || header.Frames < 1) return PipelineResult::Failed(R::NoSource);
  // Declared before the look-ahead: the sources are given back only after its last frame.
  HeldSources held(sources);
  if (!held.Held(sources)) return PipelineResult::Failed(R::SourceBusy);

  const bool wrapping = AdjustFrames(header);
  const int wrap = wrapping ? 1 : 0;
  auto frames = AllocateWriteFrames(header);
  if (!frames) return PipelineResult::Failed(R::BadFrame);

  RawFileWriter file;
  if (rawPath && !file.Create(*rawPath, header)) return PipelineResult::FileFailed(file.SystemError());

  // A raw file carries the thumbnail before its frames; the device needs it only in the
  // table saved after the write, so it is made at the end, beside the last frame.
  if (rawPath) {
    const auto thumbnail = AviThumbnail(held.Fill, header, wrap);
    if (flash) StoreThumbnail(*flash, clipIndex, thumbnail);
    if (!file.WriteField(thumbnail)) return PipelineResult::FileFailed(file.SystemError());
  }

  // From here on the sources are read by the look-ahead only, one frame at a time.
  AviFrameSource source(held, header, wrap, rawPath ? nullptr : flash, clipIndex);
  const PipelineResult result =
      RunWriteLoop(source, header, *frames, {channel, clipIndex, flash, rawPath ? &file : nullptr}, resumeFrame, callback);
  if (!result.Ok()) return result;
  if (rawPath && !file.Close()) return PipelineResult::FileFailed(file.SystemError());
  return {};
}

PipelineResult WriteRawFile(const std::filesystem::path& rawPath, int channel, int clipIndex, TFlash* flash,
                            const ProgressCallback& callback) {
  using R = WriteReason;
  RawFileReader reader;
  const int opened = reader.Open(rawPath);
  if (opened == kRawCannotOpen || opened == kRawBadMagic) return PipelineResult::Failed(R::SourceUnreadable);
  const ClipHeader& header = reader.Header();
  const int fits = ChannelFits(channel, &header);
  if (fits <= 0) return {R::WrongChannel, fits};
  if (opened != kRawOk || !PlanesFitLayerMode(header)) return PipelineResult::Failed(R::SourceUnreadable);

  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail{};
  if (!reader.ReadThumbnail(thumbnail)) return PipelineResult::Failed(R::SourceUnreadable);
  if (flash) StoreThumbnail(*flash, clipIndex, thumbnail);

  for (int i = 0; i < header.Frames; ++i) {
    if (!reader.ReadFrame()) return PipelineResult::Failed(R::SourceUnreadable);
    const FramePlanes planes{reader.Y(), reader.Cr(), reader.Cb(), reader.Alpha(), reader.Wipe(), reader.Audio()};
    if (flash && flash->DeviceKind() == TFlash::kNandDevice &&
        !flash->WriteFrame(channel, clipIndex, i, -1, &header, planes))
      return PipelineResult::FrameWriteFailed(flash->LastWriteFailure());
    if (callback && !callback(clipIndex, i, header, reader.Y(), reader.Cr(), reader.Cb(), flash))
      return PipelineResult::Failed(R::Cancelled);
  }
  return {};
}

}  // namespace zantor::plus
