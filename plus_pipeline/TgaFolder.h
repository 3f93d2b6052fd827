#pragma once
// The folder scan that fills a TTgaProc: every regular file its owner may write whose name
// contains "tga" (lower case, anywhere) becomes a frame, in name order (a folder listing has
// no fixed order here, which would scramble the frames); a name containing "wav" becomes the
// sequence's WAV file (the last in name order wins). Names in capitals ("TGA") and read-only
// files are not taken. No GUI; the window calls it on a folder choice and at start-up.
#include <filesystem>

namespace zantor::plus {

class TTgaProc;

// Clears the processor's WAV path and gives it the names found in `folder`. Returns the
// frame count (0 for a folder that cannot be listed or holds no match).
int ScanTgaFolder(const std::filesystem::path& folder, TTgaProc& proc);

}  // namespace zantor::plus
