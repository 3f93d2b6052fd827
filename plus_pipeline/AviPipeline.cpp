#include "plus_pipeline/AviPipeline.h"

#include <QImage>

#include <array>
#include <vector>

#include "media/MediaController.h"
#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/RawFile.h"

namespace zantor::plus {

int ChannelFits(int channel, const ClipHeader* header) {
  if (!header || channel < 0) return 0;
  switch (channel) {
    case 0:
    case 1:
      return header->LayerMode == LayerMode::Fill ? 1 : -1;
    case 2:
      return header->LayerMode == LayerMode::FillAlphaWipe ? 1 : -2;
    case 3:
      return header->LayerMode == LayerMode::FillAlpha ? 1 : -3;
    default:
      return 1;
  }
}

namespace {

// Thumbnail of the fill source's middle frame, scaled smoothly to 90 x 72.
std::array<std::uint8_t, RawFile::kThumbnailBytes> AviThumbnail(MediaController& fill, const ClipHeader& header,
                                                                int wrap) {
  fill.SeekFrame(header.Frames / 2, wrap);
  QImage picture;
  fill.GrabFrame(picture);
  return Thumbnail565(picture);
}

}  // namespace

int WriteAviClip(const std::optional<std::filesystem::path>& rawPath, int channel, int clipIndex,
                 ClipHeader& header, const AviSources& sources, TFlash* flash, int resumeFrame,
                 const ProgressCallback& callback) {
  if (!sources.Fill) return 0;
  if (channel >= 0 && ChannelFits(channel, &header) < 1) return 0;
  // A source or header of no frames has nothing to repeat or hold.
  if (sources.Fill->FrameCount() < 1 || header.Frames < 1) return 0;

  const bool wrapping = AdjustFrames(header);
  const int wrap = wrapping ? 1 : 0;
  auto planes = PlaneSet::Allocate(header);
  if (!planes) return 0;

  RawFileWriter file;
  if (rawPath && !file.Create(*rawPath, header)) return 0;
  std::vector<std::uint8_t> audio(header.Audio == 1 ? RawFile::kAudioBytes : 0);

  if (flash || rawPath) {
    const auto thumbnail = AviThumbnail(*sources.Fill, header, wrap);
    if (flash) StoreThumbnail(*flash, clipIndex, thumbnail);
    if (rawPath && !file.WriteField(thumbnail)) return 0;
  }

  const bool alpha = header.LayerMode == LayerMode::FillAlpha || header.LayerMode == LayerMode::FillAlphaWipe;
  const bool wipe = header.LayerMode == LayerMode::FillAlphaWipe;
  QImage picture;
  using Plane = PlaneSet::Plane;
  for (int j = 0; j < header.Frames; ++j) {
    if (j >= resumeFrame) {
      // Seek results are not looked at: a frame the reader cannot deliver is converted
      // from the picture it holds (the hold frames past the end repeat the last one).
      sources.Fill->SeekFrame(j, wrap);
      if (!audio.empty()) {
        std::fill(audio.begin(), audio.end(), std::uint8_t{0});
        sources.Fill->GrabAudio(audio);
      }
      sources.Fill->GrabFrame(picture);
      ClearToBlack(*planes);
      ConvertPicture(picture, header, planes->Fill(), planes->PillarboxPicture());
      if (alpha && sources.Alpha) {
        sources.Alpha->SeekFrame(j, wrap);
        sources.Alpha->GrabFrame(picture);
        ConvertPicture(picture, header, planes->KeyOnly(Plane::Alpha), planes->PillarboxPicture());
      }
      if (wipe && sources.Wipe) {
        sources.Wipe->SeekFrame(j, wrap);
        sources.Wipe->GrabFrame(picture);
        ConvertPicture(picture, header, planes->KeyOnly(Plane::Wipe), planes->PillarboxPicture());
      }
      planes->Encode();
      if (rawPath && !WriteFrameRecord(file, *planes, audio)) return 0;
    }
    if (flash && flash->DeviceKind() == TFlash::kNandDevice &&
        !flash->WriteFrame(channel, clipIndex, j, resumeFrame, &header, FramePlanesOf(*planes, audio)))
      return 0;
    if (callback && !callback(clipIndex, j, header, planes->Stored(Plane::Y), planes->Stored(Plane::Cr),
                              planes->Stored(Plane::Cb), flash))
      return 0;
  }
  if (rawPath && !file.Close()) return 0;
  return 1;
}

int WriteRawFile(const std::filesystem::path& rawPath, int channel, int clipIndex, TFlash* flash,
                 const ProgressCallback& callback) {
  RawFileReader reader;
  const int opened = reader.Open(rawPath);
  if (opened == kRawCannotOpen || opened == kRawBadMagic) return 0;
  const ClipHeader& header = reader.Header();
  const int fits = ChannelFits(channel, &header);
  if (fits <= 0) return fits;
  if (opened != kRawOk) return 0;

  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail{};
  if (!reader.ReadThumbnail(thumbnail)) return 0;
  if (flash) StoreThumbnail(*flash, clipIndex, thumbnail);

  for (int i = 0; i < header.Frames; ++i) {
    if (!reader.ReadFrame()) return 0;
    const FramePlanes planes{reader.Y(), reader.Cr(), reader.Cb(), reader.Alpha(), reader.Wipe(), reader.Audio()};
    if (flash && flash->DeviceKind() == TFlash::kNandDevice &&
        !flash->WriteFrame(channel, clipIndex, i, -1, &header, planes))
      return 0;
    if (callback && !callback(clipIndex, i, header, reader.Y(), reader.Cr(), reader.Cb(), flash)) return 0;
  }
  return 1;
}

}  // namespace zantor::plus
