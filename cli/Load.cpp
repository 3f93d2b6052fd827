#include "cli/Load.h"

#include <algorithm>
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

// Mixes in each byte by xor and multiply, wrapping modulo 2^64, so order counts as well as
// content. It serves to notice a changed manifest; other constants would make saved states stop
// matching and channels be formatted again.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// A source as the write met it: a file by path, size and modification time; a TGA
// folder by every file in it.
json SourceStamp(const fs::path& source) {
  std::error_code error;
  const auto stamp = [&error](const fs::path& file) {
    const auto size = fs::file_size(file, error);
    const auto time = fs::last_write_time(file, error).time_since_epoch().count();
    return json{{"path", fs::absolute(file).lexically_normal().string()}, {"size", error ? 0 : size}, {"time", error ? 0 : time}};
  };
  if (!fs::is_directory(source, error)) return stamp(source);
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(source, error))
    if (item.is_regular_file(error)) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  json list = json::array();
  for (const fs::path& file : files) list.push_back(stamp(file));
  return json{{"path", fs::absolute(source).lexically_normal().string()}, {"files", list}};
}

// What a write of the entry was given: its sources and every choice that shapes the clip.
json Fingerprint(const WriteRequest& r) {
  json sources = json::object();
  for (const auto& [key, source] :
       {std::pair{"fill", &r.fill}, {"alpha", &r.alpha}, {"wipe", &r.wipe}, {"tga", &r.tga}, {"raw", &r.raw}})
    if (!source->empty()) sources[key] = SourceStamp(*source);
  return json{{"kind", !r.raw.empty() ? "raw" : !r.tga.empty() ? "tga" : "avi"},
              {"sources", sources},
              {"loop", r.loop.value_or(true)},
              {"cut", r.cut ? json(*r.cut) : json()},
              {"comment", r.comment ? json(*r.comment) : json()},
              {"timecode", r.timecode}};
}

// What a load keeps between runs: the manifest it loaded and the channels it formatted for
// it, so running the same command again (after an interruption, or after it ended)
// formats nothing twice (another manifest, or this one changed, formats afresh); and for
// every clip it began, the fingerprint of what that write was given and whether it ended.
// A clip is skipped or continued only when its entry still gives the same.
class LoadState {
 public:
  struct Record {
    json fingerprint;
    bool written = false;
    std::string identity;  // the stored clip's table entry once written (hex): a clip
                           // written there later by other means is told from it
  };

  LoadState(const fs::path& manifest, std::uint64_t digest, std::string device)
      : path_(platform::DataDir() / "zantor-load.json"),
        manifest_(fs::absolute(manifest).string()),
        digest_(digest),
        device_(std::move(device)) {
    std::ifstream in(path_);
    const json doc = json::parse(in, nullptr, false);
    if (!doc.is_object()) return;
    if (doc.value("manifest", "") == manifest_ && doc.value("digest", std::uint64_t{0}) == digest_)
      formatted_ = doc.value("formatted", std::set<int>{});
    if (doc.contains("clips") && doc["clips"].is_object()) clips_ = doc["clips"];
  }
  bool Formatted(int slot) const { return formatted_.count(slot) != 0; }
  void SetFormatted(Generation generation, int slot) {
    formatted_.insert(slot);
    // A formatted channel holds none of the clips recorded on it.
    const std::string prefix = SlotKey(generation, slot);
    for (auto it = clips_.begin(); it != clips_.end();) {
      if (it.key().rfind(prefix, 0) == 0) it = clips_.erase(it);
      else ++it;
    }
    Save();
  }
  std::optional<Record> Find(Generation generation, const WriteRequest& r) const {
    const std::string key = ClipKey(generation, r);
    if (!clips_.contains(key) || !clips_[key].is_object()) return std::nullopt;
    return Record{clips_[key].value("fingerprint", json()), clips_[key].value("written", false),
                  clips_[key].value("identity", "")};
  }
  void Set(Generation generation, const WriteRequest& r, const Record& record) {
    clips_[ClipKey(generation, r)] =
        json{{"fingerprint", record.fingerprint}, {"written", record.written}, {"identity", record.identity}};
    Save();
  }

 private:
  std::string SlotKey(Generation generation, int slot) const {
    return device_ + "/" + std::string(GenerationName(generation)) + "/" + std::to_string(slot) + "/";
  }
  std::string ClipKey(Generation generation, const WriteRequest& r) const {
    return SlotKey(generation, r.slot) + std::to_string(*r.number);
  }
  void Save() const {
    platform::EnsureDir(path_.parent_path());
    std::ofstream(path_) << json{{"manifest", manifest_}, {"digest", digest_}, {"formatted", formatted_}, {"clips", clips_}}.dump()
                         << '\n';
  }

  fs::path path_;
  std::string manifest_;
  std::uint64_t digest_;
  std::string device_;
  std::set<int> formatted_;
  json clips_ = json::object();
};

// What a load does with an entry.
enum class Step {
  Write,     // nothing stored under its number: written
  Continue,  // the write of these same sources was cut off: continued
  Skip,      // stored from these same sources by a load, and still that clip: left as it is
  Rewrite,   // stored (or begun) by a load from sources that changed since: written anew over it
  Foreign,   // stored, but no load wrote it from these sources, or written over since: refused
};

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

template <class Tool>
Step Decide(Context& ctx, Tool& tool, const LoadState& state, const WriteRequest& r, bool formatted) {
  if (formatted) return Step::Write;
  const auto record = state.Find(ctx.generation, r);
  const bool same = record && record->fingerprint == Fingerprint(r);
  if (tool.PendingWrite(r.slot, *r.number) && same && !record->written) return Step::Continue;
  if (!tool.ClipStored(r.slot, *r.number)) return Step::Write;
  if (record && record->written && !record->identity.empty()) {
    // Another write (a replace, another load) put a clip there since: not this load's any more.
    if (Hex(tool.ClipIdentity(r.slot, *r.number)) != record->identity) return Step::Foreign;
    if (same) return Step::Skip;
  }
  return record ? Step::Rewrite : Step::Foreign;
}

std::string ForeignText(Generation generation, const WriteRequest& r) {
  return SlotName(generation, r.slot) + ": clip " + std::to_string(*r.number) +
         " is stored, but not from this entry's sources by a load; delete it to load the entry";
}

// --dry-run: what the load would do, from the device's lists; nothing is written.
template <class Tool>
ExitCode PlanWith(Context& ctx, Tool& tool, std::vector<Entry>& entries, const LoadState& state, bool format,
                  json& summary) {
  const std::string slotKey = ctx.generation == Generation::Plus ? "channel" : "medium";
  int write = 0, skip = 0, resume = 0, refuse = 0, formats = 0;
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
    const Step step = Decide(ctx, tool, state, r, formatted);
    const std::string action = step == Step::Continue ? "continue"
                               : step == Step::Skip   ? "skip"
                               : step == Step::Foreign ? "refuse"
                                                      : "write";
    if (step == Step::Foreign) {
      ++refuse;
      ctx.Emit({{"command", "load"}, {"dry_run", true}, {"action", action}, {slotKey, name}, {"number", *r.number},
                {"entry", e.position}},
               ExitCode::Done, "would refuse: " + ForeignText(ctx.generation, r));
      continue;
    }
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
  summary["would_refuse"] = refuse;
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
      state.SetFormatted(ctx.generation, slot);
    }
  }
  int written = 0, skipped = 0, failed = 0;
  for (Entry& e : entries) {
    WriteRequest& r = e.request;
    r.verify = verify;
    // The write this load was making when it was cut off goes on when its entry still
    // gives the same; any other interrupted write is dropped.
    const Step step = Decide(ctx, tool, state, r, false);
    const std::string slotKey = ctx.generation == Generation::Plus ? "channel" : "medium";
    if (step == Step::Skip) {
      ++skipped;
      ctx.Emit({{"command", "write"}, {"skipped", true}, {slotKey, SlotName(ctx.generation, r.slot)}, {"number", *r.number}},
               ExitCode::Done, SlotName(ctx.generation, r.slot) + ": clip " + std::to_string(*r.number) + " is stored, skipped");
      continue;
    }
    if (step == Step::Foreign) {
      ++failed;
      worst = Worse(worst, ctx.Fail("write", ExitCode::Failed, ForeignText(ctx.generation, r),
                                    {{slotKey, SlotName(ctx.generation, r.slot)}, {"number", *r.number}, {"entry", e.position}}));
      continue;
    }
    r.continueWrite = step == Step::Continue;
    r.replace = step == Step::Rewrite;
    r.resumeHint = "run the same load command again to finish the set";
    const json fingerprint = Fingerprint(r);
    state.Set(ctx.generation, r, {fingerprint, false, {}});
    const ExitCode code = tool.Write(r);
    worst = Worse(worst, code);
    if (code == ExitCode::Done) {
      ++written;
      state.Set(ctx.generation, r, {fingerprint, true, Hex(tool.ClipIdentity(r.slot, *r.number))});
    } else {
      ++failed;
    }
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
  LoadState state(manifest, Digest(text.str()), ctx.target.Text());
  const ExitCode code = ctx.generation == Generation::Hd ? LoadWith<HdTool>(ctx, mine, state, options, summary)
                                                         : LoadWith<PlusTool>(ctx, mine, state, options, summary);
  if (summary.contains("would_write"))
    ctx.Emit(summary, code,
             "load --dry-run: would write " + std::to_string(summary.value("would_write", 0)) + ", skip " +
                 std::to_string(summary.value("would_skip", 0)) + ", continue " +
                 std::to_string(summary.value("would_continue", 0)) + ", refuse " +
                 std::to_string(summary.value("would_refuse", 0)) + "; nothing was written");
  else if (summary.contains("written"))
    ctx.Emit(summary, code,
             "load: " + std::to_string(summary.value("written", 0)) + " written, " +
                 std::to_string(summary.value("skipped", 0)) + " skipped, " + std::to_string(summary.value("failed", 0)) +
                 " failed");
  return code;
}

}  // namespace zantor::cli
