#pragma once
// What the person is told of a source file that cannot be written as it is: one that
// holds no readable video (and why), and one cut short, whose header declares more frames
// than can be read. Both stations show these texts; nothing decides from them.
#include <cstdint>
#include <filesystem>
#include <string>

namespace zantor {

class MediaController;

// Why a file that did not open holds no readable video.
enum class Unreadable { Missing, NoPermission, NotAFile, NoVideo };
Unreadable WhyUnreadable(const std::filesystem::path& file);

// "FILE holds no readable video: the file does not exist."
std::string UnreadableText(const std::filesystem::path& file, Unreadable why);

// "FILE: only 37 of the 100 frames its header declares can be read."
std::string CutShortText(const std::filesystem::path& file, const MediaController& reader);
// The same, asking whether the shorter clip is to be written.
std::string CutShortQuestion(const std::filesystem::path& file, const MediaController& reader);

}  // namespace zantor
