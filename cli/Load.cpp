#include "cli/Load.h"

#include <fstream>
#include <set>
#include <sstream>

#include "cli/HdTool.h"
#include "cli/Interrupt.h"
#include "cli/PlusTool.h"
#include "platform/Paths.h"

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Entry {
  Generation generation = Generation::Hd;
  WriteRequest request;
};

std::uint64_t Digest(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Reads the manifest; nothing, with the reason, when it is not one.
std::optional<std::vector<Entry>> ParseManifest(const std::string& text, const fs::path& folder, std::string& error) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "the manifest is not JSON";
    return std::nullopt;
  }
  const json& list = doc.is_array() ? doc : doc.value("clips", json());
  if (!list.is_array()) {
    error = "the manifest holds no \"clips\" list";
    return std::nullopt;
  }
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& item = list[i];
    const std::string where = "manifest entry " + std::to_string(i + 1) + ": ";
    if (!item.is_object()) {
      error = where + "not an object";
      return std::nullopt;
    }
    Entry e;
    try {
      const std::string generation = item.value("generation", "");
      if (generation != "hd" && generation != "plus") {
        error = where + "\"generation\" must be \"hd\" or \"plus\"";
        return std::nullopt;
      }
      e.generation = generation == "hd" ? Generation::Hd : Generation::Plus;
      const std::string slotName = item.contains("channel") ? item.value("channel", "") : item.value("medium", "");
      const auto slot = ParseSlotName(slotName);
      if (!slot) {
        error = where + "unknown channel \"" + slotName + "\": use one of " + SlotNameList();
        return std::nullopt;
      }
      WriteRequest& r = e.request;
      r.slot = *slot;
      const int number = item.value("number", 0);
      if (number < 1 || number > 100) {
        error = where + "\"number\" must be 1 .. 100";
        return std::nullopt;
      }
      r.number = number;
      const auto path = [&](const char* key) {
        const std::string value = item.value(key, "");
        return value.empty() ? fs::path() : (folder / value).lexically_normal();
      };
      r.fill = path("fill");
      r.alpha = path("alpha");
      r.wipe = path("wipe");
      r.tga = path("tga");
      r.raw = path("raw");
      if (item.contains("loop")) r.loop = item.at("loop").get<bool>();
      if (item.contains("comment")) r.comment = item.at("comment").get<std::string>();
      if (item.contains("cut")) r.cut = item.at("cut").get<int>();
      r.timecode = item.value("timecode", false);
      if (r.fill.empty() && r.tga.empty() && r.raw.empty()) {
        error = where + "\"fill\", \"tga\" or \"raw\" is missing";
        return std::nullopt;
      }
      for (const fs::path* p : {&r.fill, &r.alpha, &r.wipe, &r.raw})
        if (!p->empty() && !fs::is_regular_file(*p)) {
          error = where + p->string() + ": no such file";
          return std::nullopt;
        }
      if (!r.tga.empty() && !fs::is_directory(r.tga)) {
        error = where + r.tga.string() + ": no such folder";
        return std::nullopt;
      }
    } catch (const json::exception& ex) {
      error = where + ex.what();
      return std::nullopt;
    }
    entries.push_back(std::move(e));
  }
  return entries;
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

template <class Tool>
ExitCode LoadWith(Context& ctx, std::vector<Entry>& entries, LoadState& state, bool format, bool verify, json& summary) {
  Tool tool(ctx);
  if (auto failed = tool.Open("load", entries.front().request.slot)) return *failed;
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

ExitCode RunLoad(Context& ctx, const std::string& manifest, bool format, bool verify) {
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
  const ExitCode code = ctx.generation == Generation::Hd ? LoadWith<HdTool>(ctx, mine, state, format, verify, summary)
                                                         : LoadWith<PlusTool>(ctx, mine, state, format, verify, summary);
  if (summary.contains("written"))
    ctx.Emit(summary, code,
             "load: " + std::to_string(summary.value("written", 0)) + " written, " +
                 std::to_string(summary.value("skipped", 0)) + " skipped, " + std::to_string(summary.value("failed", 0)) +
                 " failed");
  return code;
}

}  // namespace zantor::cli
