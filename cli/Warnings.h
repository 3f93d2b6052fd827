#pragma once
// Warnings of a result: in the human text one line each, in JSON an array "warnings" of
// objects {"warning": code, "message": text}, so a script tests the code, not the words.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zantor {
struct WaveFormat;
}

namespace zantor::cli {

void AddWarning(nlohmann::json& result, std::string& human, const std::string& code, const std::string& text);

// What a source's sound is when the device cannot take it (it takes 48 kHz 16-bit stereo
// PCM): "no sound", or its channels, rate and bits; nothing when the sound is used.
std::optional<std::string> SoundNotUsed(bool hasAudio, const WaveFormat& format, bool used);

}  // namespace zantor::cli
