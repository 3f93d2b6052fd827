/*
 * Adds a warning to the JSON and the human form of a result together, and words the reason why a
 * clip is silent although a sound was looked for.
 */
#include "cli/Warnings.h"

#include "media/WaveFormat.h"

namespace zantor::cli {

void AddWarning(nlohmann::json& result, std::string& human, const std::string& code, const std::string& text) {
  // Made with the first warning, so a result without any has no such key.
  if (!result.contains("warnings")) result["warnings"] = nlohmann::json::array();
  result["warnings"].push_back({{"warning", code}, {"message", text}});
  human += "\nwarning: " + text;
}

std::optional<std::string> SoundNotUsed(bool hasAudio, const WaveFormat& format, bool used) {
  if (used) return std::nullopt;
  // A sound the station refused is no longer "had"; its format still says what it was.
  if (format.channels == 0 || (!hasAudio && format.samplesPerSec == 0))
    return std::string("the file has no sound; the clip is silent");
  // One channel at 44100 Hz reads "1 channel, 44100 Hz, 16-bit PCM"; a tag other than PCM is
  // called compressed.
  std::string what = std::to_string(format.channels) + (format.channels == 1 ? " channel" : " channels") + ", " +
                     std::to_string(format.samplesPerSec) + " Hz, " + std::to_string(format.bitsPerSample) + "-bit" +
                     (format.formatTag == WaveFormat::kFormatPcm ? " PCM" : " compressed");
  return "the file's sound is " + what + " (the device takes 2 channels, 48000 Hz, 16-bit PCM); the clip is silent";
}

}  // namespace zantor::cli
