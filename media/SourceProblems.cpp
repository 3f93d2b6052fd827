#include "media/SourceProblems.h"

#include <unistd.h>

#include "media/MediaController.h"

namespace zantor {

Unreadable WhyUnreadable(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) return Unreadable::Missing;
  if (!std::filesystem::is_regular_file(status)) return Unreadable::NotAFile;
  if (::access(file.c_str(), R_OK) != 0) return Unreadable::NoPermission;
  return Unreadable::NoVideo;
}

std::string UnreadableText(const std::filesystem::path& file, Unreadable why) {
  const char* cause = "it holds no video stream that can be decoded";
  switch (why) {
    case Unreadable::Missing: cause = "the file does not exist"; break;
    case Unreadable::NoPermission: cause = "there is no permission to read it"; break;
    case Unreadable::NotAFile: cause = "it is not a plain file"; break;
    case Unreadable::NoVideo: break;
  }
  return file.string() + " holds no readable video: " + cause + ".";
}

std::string CutShortText(const std::filesystem::path& file, const MediaController& reader) {
  return file.string() + ": only " + std::to_string(reader.FrameCount()) + " of the " +
         std::to_string(reader.DeclaredFrameCount()) + " frames its header declares can be read.";
}

std::string CutShortQuestion(const std::filesystem::path& file, const MediaController& reader) {
  return CutShortText(file, reader) + " Write the shorter clip of " + std::to_string(reader.FrameCount()) +
         " frames?";
}

}  // namespace zantor
