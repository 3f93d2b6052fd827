#pragma once
// The "TGA sequence" page's three pictures of one frame: its colour (FillImage), its alpha
// as grey (AlphaImage) and the synthetic wipe (WipeImage), each W x H (the size of
// FillImage), the frame scaled by height and centred. Frames of a depth the channel cannot
// take give white pictures and a note instead.
#include <QImage>

#include <string>
#include <string_view>

#include "plus_pipeline/TgaReader.h"

namespace zantor::plus {

struct TgaPreviewPictures {
  QImage Fill;
  QImage Alpha;
  QImage Wipe;
  // "Picture must have 32 or 24 bit depth" / "Picture must have 32 bit depth" when the
  // frame's depth does not suit the layer mode (drawn centred on Fill, and on Alpha for
  // layer modes 1 and 2, when a GUI application is there to give fonts); empty otherwise.
  std::string DepthNote;
};

// "Picture must have 32 or 24 bit depth" (layer mode 0) or "Picture must have 32 bit depth"
// (modes 1 and 2, whose key is the picture's alpha) when frames of `depth` bits do not
// suit the layer mode; empty when they do.
std::string_view TgaDepthNote(int layerMode, int depth);

// `image` must run top to bottom (as TTgaProc loads it). The wipe of layer mode 2 is black
// for frames before `cutFrame`, white from it on (a cut of -1: white throughout).
TgaPreviewPictures RenderTgaPreview(const TgaImage& image, int layerMode, int frame, int cutFrame, int width,
                                    int height);

}  // namespace zantor::plus
