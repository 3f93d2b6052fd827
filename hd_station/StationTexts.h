#pragma once
// The texts the HD main window shows about sources and running operations, as the
// operator knows them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/WaveFormat.h"

namespace zantor {
class MediaController;
}

namespace zantor::hd {

inline constexpr const char* kTitleIdle = "Kestrovan";
inline constexpr const char* kStatusConnected = "Connected";
inline constexpr const char* kStatusDisconnected = "Disconnected";

// The AUDIO message for a reader's audio that the device cannot play; nothing when the
// reader has no audio or its audio is 16-bit stereo PCM at 48000 Hz.
std::optional<std::string> AudioProblem(bool hasAudio, const WaveFormat& format);

// "Res: 1920x1080, 25 fps", "Length: 100 frames, 4 sec", "Occupied: 200 blocks".
std::vector<std::string> VideoInfoLines(std::int32_t width, std::int32_t height, std::int32_t frameRate,
                                        std::int64_t frameCount);
// "Rate: 48000 hz", "Bits: 16", "Channels: 2 (stereo)"; or "No audio".
std::vector<std::string> AudioInfoLines(bool hasAudio, const WaveFormat& format);

// ", writing clip, speed-1.23 MB/Sec, remaining time - 12 sec" after the base text, for
// frame n of `total` written in `elapsedMs` (0 counts as 1).
std::string WriteSpeedText(const std::string& base, std::int64_t elapsedMs, int total, int n);
// base + ", reading clip, speed-1.23 MB/Sec" for `bytes` read in `elapsedMs` (0 counts as 1).
std::string ReadSpeedText(const std::string& base, std::int64_t elapsedMs, std::int64_t bytes);
// "Writing... 45%" for frame n of a clip of `frames` frames.
std::string PercentTitle(const char* verb, int n, int frames);

}  // namespace zantor::hd
