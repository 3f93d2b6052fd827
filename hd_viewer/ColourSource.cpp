/*
 * Serves an export one frame at a time by reading the same frame number from two read-back files
 * and passing both records to the plane decoder, as a picture or as sound. The record buffers are
 * scratch space that Picture and Sound both overwrite. The files are held by reference, so they
 * must outlive the source.
 */
#include "hd_viewer/ColourSource.h"

namespace zantor::viewer {

ColourSource::ColourSource(const ReadBackFile& luma, const ReadBackFile& chroma, QSize pictureSize)
    : luma_(luma),
      chroma_(chroma),
      pictureSize_(pictureSize),
      format_(PlaneFormat::Of(luma.Header().width, luma.Header().height, luma.Header().kind, 0)),
      lumaRecord_(std::make_unique<Record>()),
      chromaRecord_(std::make_unique<Record>()) {}

ColourSource ColourSource::DevicePicture(const ReadBackFile& luma, const ReadBackFile& chroma) {
  ColourSource source(luma, chroma, QSize(kDevicePictureWidth, kDevicePictureHeight));
  source.devicePicture_ = true;
  return source;
}

bool ColourSource::Complete() const {
  // Frames() reports the luma file's count alone, and one frame number indexes both files, so the
  // counts have to match.
  return luma_.Complete() && chroma_.Complete() && luma_.Frames() == chroma_.Frames();
}

void ColourSource::Picture(int frame, QImage& picture) {
  // One failed read blacks out the whole picture: empty spans go to the decoder, as the buffers
  // may still hold an earlier frame.
  const bool read = luma_.ReadFrame(frame, *lumaRecord_) && chroma_.ReadFrame(frame, *chromaRecord_);
  if (devicePicture_) {
    const std::span<const std::uint8_t> none;
    DecodeDeviceColourFrame(read ? std::span<const std::uint8_t>(*lumaRecord_) : none,
                            read ? std::span<const std::uint8_t>(*chromaRecord_) : none, format_.kind, format_.chip, plane_,
                            picture);
    return;
  }
  if (read)
    DecodeColourFrame(*lumaRecord_, *chromaRecord_, format_, plane_);
  else
    DecodeColourFrame({}, {}, format_, plane_);  // black
  PlaceAtTopLeft(plane_, pictureSize_, picture);
}

void ColourSource::Sound(int frame, std::span<std::uint8_t, kFrameAudioBytes> stereo) {
  // The reads are independent here, so a missing frame silences just its own side.
  const bool left = luma_.ReadFrame(frame, *lumaRecord_);
  const bool right = chroma_.ReadFrame(frame, *chromaRecord_);
  DecodeStereoFrameAudio(left ? std::span<const std::uint8_t>(*lumaRecord_) : std::span<const std::uint8_t>(),
                         right ? std::span<const std::uint8_t>(*chromaRecord_) : std::span<const std::uint8_t>(), stereo);
}

}  // namespace zantor::viewer
