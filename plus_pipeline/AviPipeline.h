#pragma once
// The AVI write pipeline and the raw-file writer of the newer device.
//
// WriteAviClip converts every frame of the fill, alpha and wipe sources (MediaController)
// into planes and hands them to the frame writer (TFlash::WriteFrame) of the chosen channel,
// to a raw file (RawFile.h), or to both. WriteRawFile writes such a file into a channel
// without the sources. Both call a ProgressCallback after every frame, which may stop them.
// Each call runs to its end: the device, the raw file and the callback are served on the
// calling thread, while the sources are read and converted one frame ahead on a second
// thread (a PreviewSink the sources carry is called there). The sources are taken
// (MediaController::Lease) for the length of the call: a call on them from the callback
// or the window meanwhile is refused instead of reaching a decoder in use, and a source
// another write holds makes the call fail. The planes are made once per call, two
// frames' worth. Without wrapping, frames past a source's end show its last frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/PipelineResult.h"

namespace zantor {
class MediaController;
}

namespace zantor::plus {

class TFlash;

// ProgressCallback(clip index, frame index, header, Y, Cr, Cb, flash manager or null):
// called once per frame after it was handled, also for frames skipped below the resume
// frame; the planes are as stored (codes when the header says Coded). False stops the
// pipeline, which then fails.
using ProgressCallback =
    std::function<bool(int clipIndex, int frameIndex, const ClipHeader& header, std::span<const std::uint8_t> y,
                       std::span<const std::uint8_t> cr, std::span<const std::uint8_t> cb, TFlash* flash)>;

// 1 when the header's LayerMode suits the channel; else the channel kind that refused it:
// -1 for "Clip 1" / "Clip 2" (need LayerMode 0), -2 for "SuperWipe" (needs 2), -3 for
// "Logo" (needs 1). 0 without a header or for a negative channel; channels above 3 accept.
int ChannelFits(int channel, const ClipHeader* header);

// The sources of an AVI write, not owned. Fill is required; Alpha serves layer modes 1
// and 2, Wipe layer mode 2, each only when present (a missing key stays black).
struct AviSources {
  MediaController* Fill = nullptr;
  MediaController* Alpha = nullptr;
  MediaController* Wipe = nullptr;
};

// What the clip header of an AVI write takes from the fill source.
struct AviFillFacts {
  bool Audio = false;
  std::int64_t Frames = 0;
  int Width = 0;
  int Height = 0;
};

// The clip header of an AVI write, before the pipeline adjusts it: LayerMode, field order
// 1, coded and half width for layer modes 0 and 2, the fill's audio flag, frame count (low
// 32 bits) and size, loop by layer mode (0: `loop`, 1: always, 2: never), 1920 x 1080
// planes and stored pictures, the thumbnail size 90 x 72. Without a fill reader its facts
// stay 0.
ClipHeader AviClipHeader(std::int32_t layerMode, bool loop, const AviFillFacts& fill);
ClipHeader AviClipHeader(std::int32_t layerMode, bool loop, const MediaController* fill);

// Writes the sources as clip `clipIndex` of `channel` (-1: none) through `flash` (null:
// none) and/or into the raw file `rawPath` (none: no file). `header` is adjusted in place
// first: a clip or logo shorter than 3 frames is repeated (1 -> 4, 2 -> 4) and its sources
// read with wrapping, a clip that does not loop gets 3 hold frames, and a half-width
// header's PlaneWidth is halved. Frames below `resumeFrame` are neither read nor converted
// (the frame writer still accounts them). Done, or why not: NoSource for a fill source or
// header of no frames, Cancelled for a stop through the callback, the frame writer's
// reason for a refused frame.
PipelineResult WriteAviClip(const std::optional<std::filesystem::path>& rawPath, int channel, int clipIndex,
                            ClipHeader& header, const AviSources& sources, TFlash* flash, int resumeFrame,
                            const ProgressCallback& callback);

// Writes the raw file into clip `clipIndex` of `channel`: its thumbnail into the channel's
// thumbnails and every frame through WriteFrame. WrongChannel (with the negative
// ChannelFits result) when the file was made for another kind of channel; SourceUnreadable
// for no file, wrong magic, a header or size that does not match the file (checked before
// anything is allocated or the channel touched); the frame writer's reason; Cancelled.
PipelineResult WriteRawFile(const std::filesystem::path& rawPath, int channel, int clipIndex, TFlash* flash,
                            const ProgressCallback& callback);

}  // namespace zantor::plus
