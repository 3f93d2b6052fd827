#pragma once
// `load MANIFEST.json`: a whole set of clips written in one run. The manifest's form is
// in Manifest.h (and `zantor load --help`). Entries of the other generation are passed
// over. With --format the channels the entries name are formatted first (once for a
// manifest: the same command run again formats nothing). An entry whose clip is stored
// with the same header is skipped; the others are written. Interrupted, the same command
// again continues the write that was cut off and skips what is stored. --dry-run says
// what would be formatted, written, skipped and continued, reading the device's lists
// only.
#include <string>

#include "cli/Context.h"

namespace zantor::cli {

struct LoadOptions {
  bool format = false;
  bool verify = false;
  bool dryRun = false;
};

ExitCode RunLoad(Context& ctx, const std::string& manifest, const LoadOptions& options);

}  // namespace zantor::cli
