#pragma once
// `load MANIFEST.json`: a whole set of clips written in one run.
//
//   {"clips": [{"generation": "plus", "channel": "Clip 1", "number": 3, "fill": "a.avi",
//               "alpha": "...", "wipe": "...", "tga": "dir", "raw": "x.raw", "cut": 20,
//               "loop": true, "comment": "...", "timecode": false}, ...]}
//
// (a top-level array of entries is taken as well; "medium" is a synonym of "channel";
// paths are relative to the manifest's folder). Entries of the other generation are passed
// over. With --format the channels the entries name are formatted first (once for a
// manifest: the same command run again formats nothing). An entry whose clip is stored
// with the same header is skipped; the others are written. Interrupted, the same command
// again continues the write that was cut off and skips what is stored.
#include <string>

#include "cli/Context.h"

namespace zantor::cli {

ExitCode RunLoad(Context& ctx, const std::string& manifest, bool format, bool verify);

}  // namespace zantor::cli
