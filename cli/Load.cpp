#include "cli/Load.h"

#include <fstream>
#include <set>
#include <sstream>

#include "cli/HdTool.h"
#include "cli/Interrupt.h"
#include "cli/Manifest.h"
#include "cli/PlusTool.h"
#include "platform/Paths.h"

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using Entry = ManifestEntry;

std::uint64_t Digest(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// What a load keeps between runs: the manifest it loaded and the channels it formatted for
// it, so running the same command again (after an interruption, or after it ended)
// formats nothing twice. Another manifest, or this one changed, starts afresh.
class LoadState {
 public:
  LoadState(const fs::path& manifest, std::uint64_t digest)
      : path_(platform::DataDir() / "zantor-load.json"), manifest_(fs::absolute(manifest).string()), digest_(digest) {
    std::ifstream in(path_);
    const json doc = json::parse(in, nullptr, false);
    if (doc.is_object() && doc.value("manifest", "") == manifest_ && doc.value("digest", std::uint64_t{0}) == digest_)
      formatted_ = doc.value("formatted", std::set<int>{});
  }
  bool Formatted(int slot) const { return formatted_.count(slot) != 0; }
  void SetFormatted(int slot) {
    formatted_.insert(slot);
    platform::EnsureDir(path_.parent_path());
    std::ofstream(path_) << json{{"manifest", manifest_}, {"digest", digest_}, {"formatted", formatted_}}.dump() << '\n';
  }

 private:
  fs::path path_;
  std::string manifest_;
  std::uint64_t digest_;
  std::set<int> formatted_;
};

// --dry-run: what the load would do, from the device's lists; nothing is written.
template <class Tool>
ExitCode PlanWith(Context& ctx, Tool& tool, std::vector<Entry>& entries, const LoadState& state, bool format,
                  json& summary) {
  const std::string slotKey = ctx.generation == Generation::Plus ? "channel" : "medium";
  int write = 0, skip = 0, resume = 0, formats = 0;
  if (format) {
    std::set<int> toFormat;
    for (const Entry& e : entries) toFormat.insert(e.request.slot);
    for (const int slot : toFormat) {
      if (state.Formatted(slot)) continue;
      ++formats;
      const bool full = tool.NeedsFullFormat(slot);
      ctx.Emit({{"command", "load"}, {"dry_run", true}, {"action", "format"}, {slotKey, SlotName(ctx.generation, slot)},
                {"full", full}},
               ExitCode::Done, "would format " + SlotName(ctx.generation, slot) + (full ? " (full)" : " (quick)"));
    }
  }
  for (Entry& e : entries) {
    const WriteRequest& r = e.request;
    const std::string name = SlotName(ctx.generation, r.slot);
    // A formatted channel holds nothing: every entry on it would be written.
    const bool formatted = format && !state.Formatted(r.slot);
    std::string action = "write";
    if (!formatted && tool.PendingWrite(r.slot, *r.number)) action = "continue";
    else if (!formatted && tool.SameClipStored(r)) action = "skip";
    (action == "write" ? write : action == "skip" ? skip : resume) += 1;
    const std::string human = action == "write"    ? "would write " + name + " clip " + std::to_string(*r.number)
                              : action == "skip"   ? "would skip " + name + " clip " + std::to_string(*r.number) + " (stored)"
                                                   : "would continue the interrupted write of " + name + " clip " +
                                                       std::to_string(*r.number);
    // "load", not "write": a script that looks for written clips must not count these.
    ctx.Emit({{"command", "load"}, {"dry_run", true}, {"action", action}, {slotKey, name}, {"number", *r.number},
              {"entry", e.position}},
             ExitCode::Done, human);
  }
  summary["dry_run"] = true;
  summary["would_format"] = formats;
  summary["would_write"] = write;
  summary["would_skip"] = skip;
  summary["would_continue"] = resume;
  return ExitCode::Done;
}

template <class Tool>
ExitCode LoadWith(Context& ctx, std::vector<Entry>& entries, LoadState& state, const LoadOptions& options, json& summary) {
  const bool format = options.format, verify = options.verify;
  Tool tool(ctx);
  if (auto failed = tool.Open("load", entries.front().request.slot)) return *failed;
  if (options.dryRun) return PlanWith(ctx, tool, entries, state, format, summary);
  ExitCode worst = ExitCode::Done;
  if (format) {
    std::set<int> toFormat;
    for (const Entry& e : entries) toFormat.insert(e.request.slot);
    for (const int slot : toFormat) {
      if (state.Formatted(slot)) continue;
      const ExitCode code = tool.Format(slot, tool.NeedsFullFormat(slot));
      if (code != ExitCode::Done) return code;
      state.SetFormatted(slot);
    }
  }
  int written = 0, skipped = 0, failed = 0;
  for (Entry& e : entries) {
    WriteRequest& r = e.request;
    r.verify = verify;
    // The write this load was making when it was cut off goes on first: its clip is not
    // stored until every chip of the medium holds it. Any other interrupted write is dropped.
    const bool pending = tool.PendingWrite(r.slot, *r.number);
    if (!pending && tool.SameClipStored(r)) {
      ++skipped;
      ctx.Emit({{"command", "write"}, {"skipped", true}, {ctx.generation == Generation::Plus ? "channel" : "medium", SlotName(ctx.generation, r.slot)}, {"number", *r.number}},
               ExitCode::Done, SlotName(ctx.generation, r.slot) + ": clip " + std::to_string(*r.number) + " is stored, skipped");
      continue;
    }
    r.continueWrite = pending;
    r.replace = false;
    r.resumeHint = "run the same load command again to finish the set";
    const ExitCode code = tool.Write(r);
    worst = Worse(worst, code);
    if (code == ExitCode::Done) ++written;
    else ++failed;
    if (code == ExitCode::Interrupted || code == ExitCode::DeviceSilent || code == ExitCode::Usage) break;
  }
  summary["written"] = written;
  summary["skipped"] = skipped;
  summary["failed"] = failed;
  return worst;
}

}  // namespace

ExitCode RunLoad(Context& ctx, const std::string& manifest, const LoadOptions& options) {
  std::ifstream in(manifest);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto entries = ParseManifest(text.str(), fs::path(manifest).parent_path(), error);
  if (!entries) return ctx.Fail("load", ExitCode::Usage, error);
  std::vector<Entry> mine;
  for (Entry& e : *entries)
    if (e.generation == ctx.generation) mine.push_back(std::move(e));
  json summary = {{"command", "load"}, {"entries", mine.size()}, {"other_generation", entries->size() - mine.size()}};
  if (mine.empty()) {
    ctx.Emit(summary, ExitCode::Done, "load: no entry for this generation");
    return ExitCode::Done;
  }
  LoadState state(manifest, Digest(text.str()));
  const ExitCode code = ctx.generation == Generation::Hd ? LoadWith<HdTool>(ctx, mine, state, options, summary)
                                                         : LoadWith<PlusTool>(ctx, mine, state, options, summary);
  if (summary.contains("would_write"))
    ctx.Emit(summary, code,
             "load --dry-run: would write " + std::to_string(summary.value("would_write", 0)) + ", skip " +
                 std::to_string(summary.value("would_skip", 0)) + ", continue " +
                 std::to_string(summary.value("would_continue", 0)) + "; nothing was written");
  else if (summary.contains("written"))
    ctx.Emit(summary, code,
             "load: " + std::to_string(summary.value("written", 0)) + " written, " +
                 std::to_string(summary.value("skipped", 0)) + " skipped, " + std::to_string(summary.value("failed", 0)) +
                 " failed");
  return code;
}

}  // namespace zantor::cli
