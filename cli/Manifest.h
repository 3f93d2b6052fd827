#pragma once
// The manifest of `load`: a JSON file naming the clips to write. Checked whole before the
// device is touched, so a mistake in entry 9 does not leave entries 1 .. 8 written.
#include <optional>
#include <string>
#include <vector>

#include "cli/Context.h"

namespace zantor::cli {

// Said by `zantor load --help` and kept beside the README's description.
inline constexpr const char* kManifestHelp = R"(Manifest: a JSON object {"clips": [ENTRY, ...]} (or the list alone). ENTRY keys:
  generation  "hd" or "plus" (required; entries of the other generation are passed over)
  channel     "Clip 1", "Clip 2", "SuperWipe", "Logo" (or clip1 ...; "medium" is the same key)
  number      integer 1 .. 100 (required; once per channel and generation)
  fill        fill video (path relative to the manifest's folder)
  alpha, wipe alpha and wipe videos of a logo or super wipe
  tga         plus: a folder of TGA images instead of AVI sources
  raw         plus: a raw file made by make-raw
  cut         plus: integer >= 0, the cut point of a TGA super wipe
  loop        true or false (Clip 1, Clip 2; default true)
  comment     hd: text stored with the clip
  timecode    hd: true or false, burn the timecode in
One of fill, tga or raw is required. Unknown keys, numbers that are not integers and
repeated numbers are errors; nothing is written then.)";

struct ManifestEntry {
  Generation generation = Generation::Hd;
  int position = 0;  // 1-based place in the list, for messages
  WriteRequest request;
};

// Reads and checks the manifest's text; nothing, with the reason (naming the entry and
// the key), when it is not a valid manifest. Paths are made relative to `folder`.
std::optional<std::vector<ManifestEntry>> ParseManifest(const std::string& text, const std::filesystem::path& folder,
                                                        std::string& error);

// Reads the file and checks it as ParseManifest does.
bool CheckManifest(const std::filesystem::path& manifest, std::string& error);

}  // namespace zantor::cli
