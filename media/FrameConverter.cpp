/*
 * Scales a decoded picture and converts it to 32-bit RGB in one pass, straight into the target
 * image's rows. The scaler is kept between calls and rebuilt only when the picture's size, format,
 * colour tags or the target size change. A rebuild also sets the colour matrix and range, so these
 * stay in step with the cached setup.
 */
#include "media/FrameConverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zantor::media {
namespace {

// Full-range YUV formats of old that carry their range in the format itself.
bool IsJpegFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

int MatrixOf(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return SWS_CS_DEFAULT;
  }
}

}  // namespace

bool FrameConverter::Convert(const AVFrame& picture, QImage& target) {
  if (picture.width <= 0 || picture.height <= 0 || picture.format < 0 || target.isNull() ||
      target.format() != QImage::Format_RGB32) {
    return false;
  }
  const Setup setup{picture.width,      picture.height, picture.format, picture.colorspace, picture.color_range,
                    target.width(), target.height()};
  // Colour space and range count too: a stream that changes only its tags would otherwise keep the
  // old matrix.
  if (!scaler_ || !(setup == setup_)) {
    scaler_.reset(sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                 target.width(), target.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
    if (!scaler_) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    // Grey formats have one or two components, so they keep the scaler's defaults.
    const bool isYuv = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc->nb_components >= 3;
    if (isYuv) {
      const int* coefficients = sws_getCoefficients(MatrixOf(picture.colorspace));
      // An unspecified range counts as limited unless the format itself implies full range.
      const int fullRange = picture.color_range == AVCOL_RANGE_JPEG || IsJpegFormat(picture.format) ? 1 : 0;
      // Output is full range; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) leave the
      // picture unadjusted.
      sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                               1 << 16, 1 << 16);
    }
    setup_ = setup;
  }
  // bits() detaches a shared image, which would cost a deep copy here.
  std::uint8_t* const destination[4] = {target.bits(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(target.bytesPerLine()), 0, 0, 0};
  const int rows = sws_scale(scaler_.get(), picture.data, picture.linesize, 0, picture.height, destination, strides);
  return rows == target.height();
}

}  // namespace zantor::media
