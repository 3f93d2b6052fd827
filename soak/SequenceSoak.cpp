/*
 * Plays generated sessions by running the real tool against a simulated device, and compares the
 * device with a model of what it should hold. RunAll makes the source files, then for each
 * generation prepares a formatted device, measures the usual requests of its commands and hands
 * the tasks to Play, which runs them on one or more threads. RunSequence takes a step through
 * Execute, which runs the tool and updates the model, and then through Check, which lists and
 * reads back. Expected content comes from a second device that the jobs share under a mutex.
 * Failures are shrunk one by one after the jobs have ended.
 */
#include "soak/SequenceSoak.h"

#include "soak/Generations.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/StateCompare.h"
#include "soak/ChildProcess.h"
#include "soak/Device.h"
#include "soak/Shrink.h"
#include "soak/Sources.h"
#include "soak/ToolHome.h"
#include "support/Loopback.h"

namespace zantor::soak {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using wire::Generation;
using Clock = std::chrono::steady_clock;

// The limit of a tool run in general. The full formats in Prepare get twenty minutes, and runs
// under short delays get what RunLimit works out.
constexpr auto kRunLimit = std::chrono::minutes(5);

// How long a step's run may take before it counts as hung. Under short delays with many
// duplicates every exchange waits for the link to prove its replies (the newer device's
// is some 9 ms an exchange there): the limit grows with the step's usual requests.
std::chrono::milliseconds RunLimit(Generation g, FaultKind fault, std::uint64_t usualRequests) {
  using std::chrono::milliseconds;
  if (fault != FaultKind::ShortDelays) return kRunLimit;
  const auto perRequest = milliseconds(g == Generation::Plus ? 20 : 2);
  // With 30 000 usual requests the newer device gets 20 ms x 30 000 = 10 minutes. The older one
  // with 130 000 comes to 260 s, which the clamp below lifts to the ordinary five minutes; nothing
  // goes over twenty.
  const auto limit = perRequest * static_cast<std::int64_t>(usualRequests);
  return std::clamp<milliseconds>(limit, kRunLimit, std::chrono::minutes(20));
}


// The tool's word for a slot on its command line, and also the first part of a reference key. The
// slot has to be 0, 1 or 2, as it indexes the table unchecked.
const char* SlotArg(int slot) {
  static const char* names[] = {"clip1", "clip2", "superwipe"};
  return names[slot];
}
// Has to match the "medium" or "channel" text of the tool's results letter for letter, because
// SlotOfTitle compares whole strings. The generations differ in slot 2 alone.
std::string SlotTitle(Generation g, int slot) {
  static const char* hd[] = {"Clip 1", "Clip 2", "Super wipe"};
  static const char* plus[] = {"Clip 1", "Clip 2", "SuperWipe"};
  return (g == Generation::HD ? hd : plus)[slot];
}
// Gives no slot for a title it does not know; Check passes over such a line.
std::optional<int> SlotOfTitle(Generation g, const std::string& title) {
  for (int s = 0; s < kSequenceSlots; ++s)
    if (SlotTitle(g, s) == title) return s;
  return std::nullopt;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keeps the lines in the order the tool printed them, which RunTool needs to find the last one and
// DoLoad to match lines to manifest entries.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() != '{') continue;
    // Parsing without exceptions turns a broken line, such as one cut short by a kill, into a
    // discarded value. That is not an object, so the line drops out here.
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

// The outcome a JSON result states: "reason" when the tool gives one, else its exit code.
StepOutcome OutcomeOf(const json& result) {
  // The type is checked first because get<std::string> throws on anything else. A result without
  // "ok" counts as not ok, and one without "exit" as exit -1.
  std::string reason;
  if (result.contains("reason") && result["reason"].is_string()) reason = result["reason"].get<std::string>();
  return StepOutcome::FromResult(result.value("ok", false), result.value("exit", -1), reason);
}

// Gives 0 for a file that is missing or empty, and Check's read-back takes 0 for no match. The
// hash is good for comparing within one run of this program, since std::hash promises no fixed
// value beyond that, so it must not be stored.
std::uint64_t FileHash(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return bytes.empty() ? 0 : std::hash<std::string_view>{}(bytes);
}

// A digest of every programmed page of each chip: which media a step changed.
std::vector<std::uint64_t> ChipDigests(const fs::path& state, Generation g, std::string& error) {
  // Reads the device's saved folder and not a live device, so a running one has to save its state
  // first. When the image cannot be loaded the list comes back empty.
  const auto image = devsim::LoadDeviceImage(state, g, error);
  std::vector<std::uint64_t> digests;
  if (!image) return digests;
  for (int chip = 0; chip < image->flash.Chips(); ++chip) {
    std::uint64_t d = 1469598103934665603ull;
    image->flash.ForEachPage(chip, [&](std::uint32_t row, const devsim::Page& page) {
      const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
      // The row number goes in beside the page's bytes, so the same page at another row gives
      // another digest.
      d = (d ^ std::hash<std::string_view>{}(bytes)) * 1099511628211ull + row;
    });
    digests.push_back(d);
  }
  return digests;
}

std::string Quote(const std::string& s) {
  if (s.find_first_of(" '\"$") == std::string::npos) return s;
  return "'" + s + "'";
}
std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + Quote(a);
  return text;
}

// The sources of one write, as far as the device's content goes.
struct WriteSpec {
  int slot = 0;
  int number = 1;
  SourceKind kind = SourceKind::Avi;
  // Names the working file and not its content. An edit between a write and its continue changes
  // what the same spec stores, so SpecOf looks the variant up again for each run.
  WorkFile fill = WorkFile::Fill;
  bool loop = true, replace = false, verify = false;
  // None adds no option to the command, Continue adds --continue and New adds --new.
  enum class Flag { None, Continue, New } flag = Flag::None;
};

// Which variant each working file holds now.
using Variants = std::map<WorkFile, int>;

// What a clip was made from: the key of its reference.
struct RefSpec {
  int slot = 0;
  SourceKind kind = SourceKind::Avi;
  // Variant numbers. Those that the source kind does not use are filled in too but stay out of the
  // key, so two specs with the same key may differ in them.
  int fill = 0, alpha = 0, wipe = 0, tga = 0, raw = 0;
  bool loop = true;
};

// What a key's clip looks like when read back from the reference device: length and sound from its
// list, and the hash of its exported file. Check compares length and sound first, since these cost
// no export.
struct Reference {
  int frames = 0;
  bool audio = false;
  std::uint64_t hash = 0;
};

}  // namespace

// The kind that stands for the whole failure: Report counts a shorter replay as the same failure
// when this text is equal. An error from setting the sequence up comes before anything a step
// found, and a sequence without a failed step gives an empty string.
std::string SequenceResult::FirstKind() const {
  if (!error.empty()) return "soak error";
  if (failedStep < 0 || static_cast<std::size_t>(failedStep) >= records.size()) return {};
  const auto& findings = records[static_cast<std::size_t>(failedStep)].findings;
  return findings.empty() ? std::string() : findings.front().kind;
}

struct SequenceSoak::Impl {
  // Prepare fills this in before the first job starts. From then on the jobs read it without a
  // lock, apart from the reference specs, numbers and results, which still grow and need refMutex.
  struct PerGeneration {
    Generation g;
    testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();  // the first job's, and the shrinking's
    testing::LoopbackEndpoint refEndpoint = testing::NextLoopbackEndpoint();
    fs::path base;                         // formatted, empty device
    std::vector<std::uint64_t> baseDigests;
    std::map<int, std::set<int>> chipsOf;  // slot -> chips
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> clipBlocks;  // slot -> first, last block of a clip
    // Keyed by command and slot, such as "write0", "export2", "delete1", "format-quick1" or
    // "format-full1". TypicalOf puts the same names together again.
    std::map<std::string, std::uint64_t> typical;  // usual requests of a command on a slot
    std::unique_ptr<Device> refDevice;
    fs::path refFolder;
    std::map<std::string, Reference> references;
    std::map<std::string, RefSpec> refSpecs;
    std::map<int, int> refNumbers;
    std::mutex refMutex;  // the jobs share the reference device and what it told
  };

  SequenceOptions options;
  std::vector<SequenceResult>& results;
  std::vector<std::string>& failures;
  std::map<std::string, std::string> plainEnv{{"LC_ALL", "C"}};
  // Indexed by variant number. MakeSources has to fill it before anything calls FramesOf,
  // VariantPath or ReferenceOf.
  std::vector<SourceSet> variants;
  std::vector<fs::path> raws;  // plus: a raw file of Clip 1 per variant
  std::map<Generation, PerGeneration> gens;
  // Numbers the logs of reference runs. ReferenceOf changes it while holding refMutex, and the
  // generations play one after another, so no two threads count at once.
  int folderCounter = 0;

  Impl(SequenceOptions o, std::vector<SequenceResult>& r, std::vector<std::string>& f)
      : options(std::move(o)), results(r), failures(f) {}

  static std::map<std::string, std::string> HomeEnv(const fs::path& root, const testing::LoopbackEndpoint& endpoint) {
    return ToolHomeEnv(root, endpoint);
  }

  // The program has to stay the first element: Replay leaves that one out and prints the tool's
  // plain name in its place. The options before the generation's name hold for whichever command
  // follows.
  std::vector<std::string> Tool(Generation g, const std::vector<std::string>& rest) const {
    // A killed host leaves the older device's control claim taken; the next run takes it over.
    std::vector<std::string> args{options.zantor.string(), "--json"};
    if (g == Generation::HD) args.push_back("--take-over");
    args.push_back(Name(g));
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  // Starts from a configuration without faults. RunTool adds the step's fault to it, while Check
  // adds nothing but the bad blocks and so reads over a clean link.
  devsim::DeviceConfig Config(Generation g, const testing::LoopbackEndpoint& endpoint, const fs::path& state) const {
    devsim::DeviceConfig config;
    config.generation = g;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    config.stateFolder = state;
    return config;
  }

  int FramesOf(int variant) const { return variants[static_cast<std::size_t>(variant)].frames; }

  // ---- sources ----

  bool MakeSources(std::string& error) {
    SourceMaker maker(options.work / "sources", plainEnv);
    for (int v = 0; v < kSourceVariants; ++v) {
      SourceSet set;
      // Two variants alike in length and sound, one a frame longer.
      const int frames = options.frames + (v == 2 ? 1 : 0);
      // With options.frames = 50 the variants are 50, 50 and 51 frames long. Check can tell the
      // third from the others by its length, but needs an export to tell the first two apart.
      if (!maker.Make("v" + std::to_string(v), frames, v + 1, true, set, error)) return false;
      variants.push_back(set);
    }
    // Without the Plus generation no raw files are made and raws stays empty, so code that takes a
    // raw path has to look at that before indexing.
    if (std::find(options.generations.begin(), options.generations.end(), Generation::Plus) ==
        options.generations.end())
      return true;
    // No device has been started at this point, so make-raw has to manage with the source file
    // alone; this endpoint belongs to none of the devices.
    const auto env = HomeEnv(options.work / "raw-home", testing::LoopbackEndpoint{"127.0.0.9", 9});
    for (int v = 0; v < kSourceVariants; ++v) {
      const fs::path raw = options.work / "sources" / ("v" + std::to_string(v) + "-clip.raw");
      // Made once for clip1 and used for raw writes to both clip channels.
      const RunResult r = RunProgram(Tool(Generation::Plus, {"make-raw", "clip1", variants[static_cast<std::size_t>(v)].fill.string(), "-o", raw.string()}),
                                     env, options.work / "sources" / ("make-raw-" + std::to_string(v)), kRunLimit);
      if (!r.Exited(0)) {
        error = "make-raw: " + r.Describe() + ": " + r.err;
        return false;
      }
      raws.push_back(raw);
    }
    return true;
  }

  // Fill and FillB draw on the same set of fills and differ just by the variant placed in them.
  // When an edit gives both the same variant, a write from either has the same key. Raw gives an
  // empty path when no raw files were made.
  fs::path VariantPath(WorkFile file, int v) const {
    const SourceSet& s = variants[static_cast<std::size_t>(v)];
    switch (file) {
      case WorkFile::Fill:
      case WorkFile::FillB: return s.fill;
      case WorkFile::Alpha: return s.alpha;
      case WorkFile::Wipe: return s.wipe;
      case WorkFile::Tga: return s.tgaFolder;
      case WorkFile::Raw: return raws.empty() ? fs::path() : raws[static_cast<std::size_t>(v)];
    }
    return {};
  }

  // Puts variant `v` of a working file in place (a new modification time too).
  bool PlaceVariant(const fs::path& src, WorkFile file, int v, std::string& error) const {
    const fs::path from = VariantPath(file, v), to = src / WorkFileName(file);
    // An empty path means this generation has no such file. That counts as success, so RunSequence
    // can place its whole starting set on HD too.
    if (from.empty()) return true;
    std::error_code ec;
    if (file == WorkFile::Tga) {
      // The old folder has to go first: a recursive copy without an overwrite option reports an
      // error for a file that is already there, and frames of a longer variant would be left among
      // those of a shorter one.
      fs::remove_all(to, ec);
      fs::copy(from, to, fs::copy_options::recursive, ec);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) error = "placing " + to.string() + ": " + ec.message();
    return !ec;
  }

  // ---- write arguments ----

  std::vector<std::string> WriteRest(Generation g, int slot, SourceKind kind, const fs::path& fill,
                                     const fs::path& alpha, const fs::path& wipe, const fs::path& tga,
                                     const fs::path& raw, int number, bool loop, int cut) const {
    // Builds the options that decide what gets stored, both for a sequence's working files and for
    // the variant files of a reference. Both have to go through here, because a difference in
    // options would make a correct clip look wrong. Options such as --replace or --continue are
    // added by WriteArgs.
    std::vector<std::string> rest{"write", SlotArg(slot)};
    if (kind == SourceKind::Tga) rest.insert(rest.end(), {"--tga", tga.string()});
    else if (kind == SourceKind::Raw) rest.insert(rest.end(), {"--raw", raw.string()});
    else rest.push_back(fill.string());
    if (slot == 2 && kind == SourceKind::Avi) rest.insert(rest.end(), {"--alpha", alpha.string(), "--wipe", wipe.string()});
    if (slot == 2 && kind == SourceKind::Tga) rest.insert(rest.end(), {"--cut", std::to_string(cut)});
    // The super wipe gets no loop option in either state. SpecOf agrees with this by setting loop
    // to true there, so such a write has one key.
    if (slot != 2 && !loop) rest.push_back("--no-loop");
    rest.insert(rest.end(), {"--number", std::to_string(number)});
    if (g == Generation::HD) rest.insert(rest.end(), {"--comment", "soak"});
    return rest;
  }

  // The text has to hold whatever changes the stored content. A looping Clip 1 from fill variant 1
  // is "clip1:avi1", without the loop "clip1:avi1:hold", and a super wipe from fill 0, alpha 2 and
  // wipe 1 is "superwipe:avi0a2w1". The cut of a TGA wipe follows from its variant and needs no
  // place of its own.
  static std::string KeyOf(Generation, const RefSpec& r) {
    std::string key = std::string(SlotArg(r.slot)) + ":";
    if (r.kind == SourceKind::Tga) key += "tga" + std::to_string(r.tga);
    else if (r.kind == SourceKind::Raw) key += "raw" + std::to_string(r.raw);
    else key += "avi" + std::to_string(r.fill);
    if (r.slot == 2 && r.kind == SourceKind::Avi) key += "a" + std::to_string(r.alpha) + "w" + std::to_string(r.wipe);
    if (r.slot != 2) key += r.loop ? "" : ":hold";
    return key;
  }

  // Turns file names into the variants they hold at this moment. Each working file must have an
  // entry, as at() throws otherwise; RunSequence fills them in before the first step.
  static RefSpec SpecOf(const WriteSpec& w, const Variants& now) {
    RefSpec r;
    r.slot = w.slot;
    r.kind = w.kind;
    r.fill = now.at(w.fill);
    r.alpha = now.at(WorkFile::Alpha);
    r.wipe = now.at(WorkFile::Wipe);
    r.tga = now.at(WorkFile::Tga);
    r.raw = now.at(WorkFile::Raw);
    r.loop = w.slot == 2 || w.loop;
    return r;
  }

  // Besides making the key it stores the spec under it. ReferenceOf is later given just the key
  // and looks the spec up with at(), so a key has to pass through here first.
  std::string KeyFor(PerGeneration& per, const WriteSpec& w, const Variants& now) {
    const RefSpec r = SpecOf(w, now);
    const std::string key = KeyOf(per.g, r);
    const std::lock_guard lock(per.refMutex);
    per.refSpecs[key] = r;
    return key;
  }

  // Half the TGA length rounded down: 50 frames give 25, and 51 give 25 too. The sequence's writes
  // and the reference take it from here, so that their cuts agree.
  int CutOf(const RefSpec& r) const { return FramesOf(r.tga) / 2; }

  // ---- references: the same sources written on a clean device and read back ----

  const Reference* ReferenceOf(PerGeneration& per, const std::string& key, std::string& error) {
    // Held for the whole write, list and export, so other jobs wait while a new reference is made
    // and one tool at a time works on the reference device. The pointer returned stays good after
    // the unlock, because std::map does not move its elements and references are not removed.
    const std::lock_guard lock(per.refMutex);
    if (auto it = per.references.find(key); it != per.references.end()) return &it->second;
    const RefSpec& r = per.refSpecs.at(key);
    const auto env = HomeEnv(per.refFolder / "home", per.refEndpoint);
    int& number = per.refNumbers[r.slot];
    // Each reference takes the next clip number of its slot, so that no write has to replace
    // another. After number 100 the slot is formatted and counting starts again at 1; results
    // found earlier are unaffected, since they are kept here and not read from the device again.
    if (number >= 100) {
      RunProgram(Tool(per.g, {"format", SlotArg(r.slot)}), env, per.refFolder / "reformat", kRunLimit);
      number = 0;
    }
    ++number;
    const SourceSet& fill = variants[static_cast<std::size_t>(r.fill)];
    const auto rest = WriteRest(per.g, r.slot, r.kind, fill.fill, variants[static_cast<std::size_t>(r.alpha)].alpha,
                                variants[static_cast<std::size_t>(r.wipe)].wipe,
                                variants[static_cast<std::size_t>(r.tga)].tgaFolder,
                                raws.empty() ? fs::path() : raws[static_cast<std::size_t>(r.raw)], number, r.loop,
                                CutOf(r));
    const fs::path stem = per.refFolder / ("ref-" + std::to_string(++folderCounter));
    const RunResult written = RunProgram(Tool(per.g, rest), env, stem.string() + "-write", kRunLimit);
    if (!written.Exited(0)) {
      error = "reference write of " + key + ": " + written.Describe() + ": " + written.err.substr(0, 300);
      return nullptr;
    }
    Reference ref;
    const RunResult listed = RunProgram(Tool(per.g, {"list", SlotArg(r.slot)}), env, stem.string() + "-list", kRunLimit);
    // If no listed clip has the number, frames stays 0, and the test after the export treats that
    // as a failure.
    for (const json& line : JsonLines(listed.out))
      for (const json& clip : line.value("clips", json::array()))
        if (clip.value("number", 0) == number) {
          ref.frames = clip.value("frames", 0);
          ref.audio = clip.value("audio", false);
        }
    const fs::path file = stem.string() + ".avi";
    // Check and the export step use the same --colour export. The hashes are of whole files, so a
    // change of options has to be made in each place.
    const RunResult exported =
        RunProgram(Tool(per.g, {"export", SlotArg(r.slot), std::to_string(number), "--colour", "-o", file.string()}),
                   env, stem.string() + "-export", kRunLimit);
    if (!exported.Exited(0) || ref.frames == 0) {
      error = "reference export of " + key + ": " + exported.Describe() + ": " + exported.err.substr(0, 300);
      return nullptr;
    }
    ref.hash = FileHash(file);
    std::error_code ignored;
    fs::remove(file, ignored);
    // Stored after everything has worked. A reference that failed leaves no entry, so the next
    // call for its key tries again under a new number.
    return &(per.references[key] = ref);
  }

  // ---- the starting device and the usual length of each command ----

  bool Prepare(PerGeneration& per, std::string& error) {
    const fs::path folder = options.work / (std::string(Name(per.g)) + "-prepare");
    // The state that each sequence starts from. RunSequence copies it and never runs a device on
    // it, so the sequences stay independent of each other.
    per.base = folder / "base";
    fs::create_directories(per.base);
    const auto env = HomeEnv(folder / "home", per.endpoint);
    std::vector<std::uint64_t> before(static_cast<std::size_t>(per.g == Generation::HD ? 12 : 11), 0);
    {
      // The block ends this device before its folder is copied and before the next device takes
      // the same endpoint.
      Device device(Config(per.g, per.endpoint, per.base));
      if (!device.Start(error)) return false;
      for (int slot = 0; slot < kSequenceSlots; ++slot) {
        // The device's total keeps running over the commands, so the requests of one command are
        // the difference from this value.
        const std::uint64_t start = device.Totals().requests;
        const RunResult r = RunProgram(Tool(per.g, {"format", SlotArg(slot), "--full"}), env,
                                       folder / ("format-" + std::to_string(slot)), std::chrono::minutes(20));
        if (!r.Exited(0)) {
          error = "full format of " + SlotTitle(per.g, slot) + ": " + r.Describe() + ": " + r.err.substr(0, 300);
          return false;
        }
        per.typical["format-full" + std::to_string(slot)] = device.Totals().requests - start;
        // Which chips the medium has: those the format changed.
        device.Sim().SaveState();
        const auto digests = ChipDigests(per.base, per.g, error);
        if (digests.empty()) return false;
        for (std::size_t c = 0; c < digests.size(); ++c)
          if (digests[c] != before[c]) per.chipsOf[slot].insert(static_cast<int>(c));
        before = digests;
      }
      if (!device.Stop(error)) return false;
    }
    // The state after the last format, and so the first comparison point for each sequence's
    // Check.
    per.baseDigests = before;
    // A scratch copy: the usual requests of a write, an export, a delete and a quick format.
    const fs::path scratch = folder / "scratch";
    // Clears what an earlier run with the same work folder may have left, which the copy below
    // would otherwise run into.
    fs::remove_all(scratch);
    fs::copy(per.base, scratch, fs::copy_options::recursive);
    Device device(Config(per.g, per.endpoint, scratch));
    if (!device.Start(error)) return false;
    // Runs one command on the undisturbed device and keeps how many requests it took, but at least
    // 20. The count is stored before the exit is looked at; a failure then ends the preparation.
    const auto measure = [&](const std::string& what, const std::vector<std::string>& rest) {
      const std::uint64_t start = device.Totals().requests;
      const RunResult r = RunProgram(Tool(per.g, rest), env, folder / what, kRunLimit);
      per.typical[what] = std::max<std::uint64_t>(device.Totals().requests - start, 20);
      if (!r.Exited(0)) error = what + ": " + r.Describe() + ": " + r.err.substr(0, 300);
      return r.Exited(0);
    };
    for (int slot = 0; slot < kSequenceSlots; ++slot) {
      const std::string s = std::to_string(slot);
      // The kind matters for the count: the Plus super wipe is measured from TGA, its more
      // frequent source, and everything else from AVI.
      const SourceKind kind = per.g == Generation::Plus && slot == 2 ? SourceKind::Tga : SourceKind::Avi;
      const auto rest = WriteRest(per.g, slot, kind, variants[0].fill, variants[0].alpha, variants[0].wipe,
                                  variants[0].tgaFolder, {}, 1, true, FramesOf(0) / 2);
      if (!measure("write" + s, rest)) return false;
      device.Sim().SaveState();
      std::string ignored;
      const auto image = devsim::LoadDeviceImage(scratch, per.g, ignored);
      if (image && !per.chipsOf[slot].empty()) {
        // Finds the blocks that clip 1 takes up, so that a later bad block can be put among them.
        // This has to happen between the write and the delete. One chip is looked at and its range
        // is used for the others of the slot. Rows of the system area are left out.
        const int chip = *per.chipsOf[slot].begin();
        std::uint32_t first = UINT32_MAX, last = 0;
        for (const std::uint32_t row : image->flash.Rows(chip))
          if (row >= kSystemRows) {
            first = std::min(first, row / devsim::kPagesPerBlock);
            last = std::max(last, row / devsim::kPagesPerBlock);
          }
        // If no row outside the system area was found, the slot gets no range, and Execute then
        // adds no bad block for it.
        if (first != UINT32_MAX) per.clipBlocks[slot] = {first, last};
      }
      // The order matters: the export and the delete need the clip written above, and the quick
      // format comes last. A failed command stops the ones after it.
      if (!measure("export" + s, {"export", SlotArg(slot), "1", "--colour", "-o", (folder / "export.avi").string()}) ||
          !measure("delete" + s, {"delete", SlotArg(slot), "1"}) || !measure("format-quick" + s, {"format", SlotArg(slot)}))
        return false;
      std::error_code ignoredEc;
      fs::remove(folder / "export.avi", ignoredEc);
    }
    if (!device.Stop(error)) return false;
    // The reference device: a copy of the starting one, on its own endpoint.
    per.refFolder = folder / "references";
    fs::remove_all(per.refFolder);
    fs::create_directories(per.refFolder);
    fs::copy(per.base, per.refFolder / "state", fs::copy_options::recursive);
    std::printf("soak: %s usual requests:", Name(per.g));
    for (const auto& [what, n] : per.typical) std::printf(" %s %llu", what.c_str(), static_cast<unsigned long long>(n));
    std::printf("\n");
    // Runs for as long as the generation is played, on an endpoint of its own, so that references
    // can be made while the jobs' devices are busy.
    per.refDevice = std::make_unique<Device>(Config(per.g, per.refEndpoint, per.refFolder / "state"));
    return per.refDevice->Start(error);
  }

  // A name that was not measured gives 200 and no error, so a spelling that differs between
  // Prepare and TypicalOf would just move faults and interruptions to other moments.
  std::uint64_t Typical(const PerGeneration& per, const std::string& what) const {
    const auto it = per.typical.find(what);
    return it == per.typical.end() ? 200 : it->second;
  }

  // ---- one sequence ----

  using Say = std::function<void(const std::string&)>;

  // The state of one sequence in play. A single job owns it and uses it without a lock; per is the
  // part it shares with others. The device program is started anew for each tool run and check, so
  // what must last between steps is kept in the state folder and in these fields. RunSequence
  // fills the struct by position, so a new or moved field has to be followed there.
  struct Run {
    PerGeneration& per;
    testing::LoopbackEndpoint endpoint;  // the job's device
    fs::path folder, state, src, logs;
    std::map<std::string, std::string> env;
    Variants now;
    // What the device should hold according to the outcomes so far; Execute writes to it and Check
    // settles it.
    DeviceModel model;
    std::optional<WriteSpec> pending;  // the write the tool may hold a continue point of
    std::vector<devsim::BadBlock> badBlocks;  // blocks gone bad so far, for good
    // The chips as the last Check found them, for telling which slots a step touched.
    std::vector<std::uint64_t> digests;
    // Counts the tool runs and names their logs. The check after a run uses the same number.
    int runs = 0;
  };

  // The step's fault on the device, and the same as zantor-devsim options.
  std::string ApplyFault(Run& run, const Step& step, devsim::DeviceConfig& config) const {
    // Each setting is written twice, into the device's configuration and as text for the replay.
    // The two have to be changed together, or a replay by hand would show the device another
    // fault. The local stream named options hides the member of that name in this function.
    const Generation g = run.per.g;
    devsim::FaultSettings& f = config.faults;
    f.seed = step.faultSeed;
    std::ostringstream options;
    options << " --seed " << step.faultSeed;
    const bool hd = g == Generation::HD;
    switch (step.fault) {
      case FaultKind::None:
      case FaultKind::PowerCut:  // armed when the run starts
        break;
      case FaultKind::Loss:
        // The older device's rate is lower because its write has far more exchanges: at some 130
        // 000 of them, 0.0002 loses about 26 datagrams each way. With a 150 ms wait for each that
        // adds about 8 s, where 0.001 would add about 39 s.
        f.dropIncomingRate = f.dropOutgoingRate = hd ? 0.0002 : 0.001;
        options << " --drop-in " << f.dropIncomingRate << " --drop-out " << f.dropOutgoingRate;
        break;
      case FaultKind::Duplicates:
        f.duplicateRate = hd ? 0.005 : 0.05;
        options << " --duplicate " << f.duplicateRate;
        break;
      case FaultKind::ShortDelays:
        // Late duplicates well inside the reply wait, with a few losses.
        // The older device's write is some 130 000 exchanges, each waited for in turn.
        f.duplicateRate = hd ? 0.005 : 0.3;
        f.delayOutgoingMs = hd ? 20 : 3;
        f.delayOutgoingRate = hd ? 0.002 : 0.3;
        f.dropIncomingRate = hd ? 0.0001 : 0.001;
        options << " --duplicate " << f.duplicateRate << " --delay-ms " << f.delayOutgoingMs << " --delay-rate "
                << f.delayOutgoingRate << " --drop-in " << f.dropIncomingRate;
        break;
      case FaultKind::LongDelays:
        // Forty milliseconds past the reply wait, so 190 ms on HD and 90 ms on Plus: a delayed
        // reply comes after the host has stopped waiting for it.
        f.delayOutgoingMs = static_cast<std::uint32_t>(ReplyWaitMs(g) + 40);
        f.delayOutgoingRate = hd ? 0.0002 : 0.001;
        options << " --delay-ms " << f.delayOutgoingMs << " --delay-rate " << f.delayOutgoingRate;
        break;
      case FaultKind::BadBlock:
        break;  // joined the sequence's bad blocks when the step starts
      case FaultKind::BitFlips:
        f.bitFlipRate = 0.002;
        options << " --bit-flips 0.002";
        break;
      case FaultKind::BusyPolls:
        config.busyPolls = 3;
        options << " --busy-polls 3";
        break;
    }
    // Bad blocks go along whatever fault this step has, since a block that went bad in an earlier
    // step stays bad for the rest of the sequence.
    f.badBlocks = run.badBlocks;
    for (const devsim::BadBlock& b : run.badBlocks) options << " --bad-block " << b.chip << ":" << b.block;
    return options.str();
  }

  // The slot a step acts on, the usual requests of its command there.
  std::uint64_t TypicalOf(const Run& run, const Step& step, int slot) const {
    const std::string s = std::to_string(slot);
    switch (step.command) {
      case StepCommand::Write:
      case StepCommand::Continue: return Typical(run.per, "write" + s);
      // The measured clip write times the number of entries: a load of two counts as twice
      // "write0", even for entries on Clip 2.
      case StepCommand::Load: return Typical(run.per, "write0") * std::max<std::size_t>(step.manifest.size(), 1);
      case StepCommand::Format: return Typical(run.per, (step.full ? "format-full" : "format-quick") + s);
      case StepCommand::Delete: return Typical(run.per, "delete" + s);
      case StepCommand::Export: return Typical(run.per, "export" + s);
      // Cue and list have no count of their own and take that of a delete.
      default: return Typical(run.per, "delete" + s);
    }
  }

  // What one run gave: how the process ended, what that means for the model, each JSON line it
  // printed, and whether the device saw a cue.
  struct ToolRun {
    RunResult result;
    StepOutcome outcome;
    std::vector<json> lines;
    bool cueSeen = false;
  };

  // Runs the tool once under the step's fault and interruption.
  ToolRun RunTool(Run& run, StepRecord& record, const std::vector<std::string>& args, int slot) {
    // Runs one tool process against a device started for it. The slot does no more than pick the
    // usual request count, from which the moments of a power cut and of an interruption are worked
    // out. The caller gives the outcome to the model, since what it means depends on the command.
    const Step& step = record.step;
    devsim::DeviceConfig config = Config(run.per.g, run.endpoint, run.state);
    record.faultOptions = ApplyFault(run, step, config);
    record.command = args;
    const std::uint64_t usual = TypicalOf(run, step, slot);
    ToolRun out;
    Device device(config);
    std::string error;
    if (!device.Start(error)) {
      out.outcome.kind = StepOutcome::Kind::Broken;
      // The finding makes RunSequence skip the check and stop at this step.
      record.findings.push_back({"soak error", error});
      return out;
    }
    if (step.fault == FaultKind::PowerCut) {
      // With a usual count of 4000 and a share of 0.5 the power goes after 2000 requests. A tiny
      // product such as 0.02 x 20 = 0.4 would be cut to 0, hence the lower bound of 1.
      const auto at = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(step.faultAt * static_cast<double>(usual)));
      device.Sim().SetPowerCutAfter(at);
      record.faultOptions += " --power-cut-after " + std::to_string(at);
    }
    const std::uint64_t interruptAt =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(step.interruptAt * static_cast<double>(usual)));
    const std::string stem = (run.logs / ("run-" + std::to_string(++run.runs))).string();
    ChildProcess child(args, run.env, stem + ".out", stem + ".err");
    bool signalled = false;
    const auto started = Clock::now();
    // The function given to Wait looks at the device's request count while the tool runs and sends
    // the signal once, when the count is reached. The count needs no starting value taken off,
    // because the device was made for this run. A tool that ends sooner gets no signal, and the
    // step then has no time of interruption.
    out.result = child.Wait(RunLimit(run.per.g, step.fault, usual), [&] {
      if (signalled || step.interruption == Interruption::None) return;
      if (device.Totals().requests < interruptAt) return;
      child.Signal(step.interruption == Interruption::Kill ? SIGKILL : SIGINT);
      signalled = true;
      // Requests cannot be counted by hand, so the replay gives this time in its place.
      record.interruptedAfter = Since(started);
    });
    // Read before the device is stopped, as the log belongs to the running simulation.
    if (device.Running()) out.cueSeen = !device.Sim().CueLog().empty();
    device.Stop(error);
    record.seconds += out.result.seconds;
    out.lines = JsonLines(out.result.out);
    // Counts as killed when the soak's own SIGKILL really ended the process. A tool that finished
    // just before the signal reached it is judged by its result like any other.
    if (signalled && step.interruption == Interruption::Kill && out.result.end == RunResult::End::Signalled &&
        out.result.signal == SIGKILL) {
      out.outcome.kind = StepOutcome::Kind::Killed;
    } else if (out.result.end != RunResult::End::Exited) {
      out.outcome.kind = StepOutcome::Kind::Broken;
      record.findings.push_back({out.result.end == RunResult::End::TimedOut ? "hang" : "crash", out.result.Describe()});
    } else if (out.lines.empty()) {
      // Without JSON the exit code has to do. That alone is no finding, unless the code claims
      // success or FromResult makes it Broken.
      out.outcome = StepOutcome::FromResult(false, out.result.exitCode, "");
      if (out.result.exitCode == 0 || out.outcome.kind == StepOutcome::Kind::Broken)
        record.findings.push_back({"no result", out.result.Describe() + " without a JSON result"});
    } else {
      // The last line speaks for the whole run; a load also prints lines for its entries before
      // it.
      out.outcome = OutcomeOf(out.lines.back());
      // A result without an exit code reads as -1 and is reported here as well.
      if (out.outcome.exit != out.result.exitCode)
        record.findings.push_back({"exit mismatch", "the result says exit " + std::to_string(out.outcome.exit) +
                                                        ", the process " + out.result.Describe()});
    }
    return out;
  }

  // Tracks which write a later continue would take up. Success clears it, and so does a refused
  // continue. Any other write refused with exit 2 or 4 leaves the earlier one: if write A was
  // interrupted and write B is then refused with exit 2, a continue still goes to A. In the
  // remaining cases, such as an interruption, a kill or a silent device, this write becomes the
  // pending one.
  void UpdatePending(Run& run, const WriteSpec& write, const StepOutcome& o) {
    using K = StepOutcome::Kind;
    if (o.kind == K::Done) run.pending.reset();
    else if (o.kind == K::Refused && write.flag == WriteSpec::Flag::Continue) run.pending.reset();
    else if (o.kind == K::Refused && (o.exit == 2 || o.exit == 4)) return;
    else run.pending = write;
  }

  std::vector<std::string> WriteArgs(Run& run, const WriteSpec& w) {
    const Generation g = run.per.g;
    const RefSpec r = SpecOf(w, run.now);
    // The paths are those of the sequence's working files, whose names stay the same while edits
    // change their content. The cut comes from the variant in place now.
    auto rest = WriteRest(g, w.slot, w.kind, run.src / WorkFileName(w.fill), run.src / "alpha.avi", run.src / "wipe.avi",
                          run.src / "tga", run.src / "clip.raw", w.number, w.loop, CutOf(r));
    if (w.replace) rest.push_back("--replace");
    if (w.verify) rest.push_back("--verify");
    if (w.flag == WriteSpec::Flag::Continue) rest.push_back("--continue");
    if (w.flag == WriteSpec::Flag::New) rest.push_back("--new");
    return Tool(g, rest);
  }

  // Runs a write and applies its outcome to the model.
  void DoWrite(Run& run, StepRecord& record, WriteSpec w) {
    // Taken from the working files as they are for this run. A continue after an edit therefore
    // gets the key of the new content, even though its pending write began with the old.
    const std::string key = KeyFor(run.per, w, run.now);
    ToolRun t = RunTool(run, record, WriteArgs(run, w), w.slot);
    record.outcome = t.outcome;
    // A write that says done has to name the number it was asked for; a missing number reads as 0
    // and fails this too.
    if (t.outcome.kind == StepOutcome::Kind::Done && !t.lines.empty() &&
        t.lines.back().value("number", 0) != w.number)
      record.findings.push_back({"false success", "the write reports clip " +
                                                      std::to_string(t.lines.back().value("number", 0)) + ", asked " +
                                                      std::to_string(w.number)});
    run.model.Write(w.slot, w.number, key, t.outcome);
    UpdatePending(run, w, t.outcome);
  }

  void DoLoad(Run& run, StepRecord& record) {
    const Step& step = record.step;
    const Generation g = run.per.g;
    json clips = json::array();
    // Runs parallel to the manifest: keys[i] is what entry i should store.
    std::vector<std::string> keys;
    for (const LoadEntry& e : step.manifest) {
      json entry = {{"generation", Name(g)},
                    {g == Generation::HD ? "medium" : "channel", SlotTitle(g, e.slot)},
                    {"number", e.number},
                    {"fill", WorkFileName(e.file)},
                    {"loop", e.loop}};
      if (g == Generation::HD) entry["comment"] = "soak";
      clips.push_back(entry);
      // The fields left alone keep their defaults, so an entry counts as an AVI write.
      WriteSpec w;
      w.slot = e.slot;
      w.number = e.number;
      w.fill = e.file;
      w.loop = e.loop;
      keys.push_back(KeyFor(run.per, w, run.now));
    }
    const fs::path manifest = run.src / "manifest.json";
    // The temporary stream closes the file at the end of this statement, so the manifest is
    // complete on disk before the tool starts.
    std::ofstream(manifest) << json{{"clips", clips}}.dump(1) << "\n";
    // The same JSON as a shell command, so a replay can make the manifest without the soak.
    record.edit = "cat > " + manifest.string() + " <<'EOF'\n" + json{{"clips", clips}}.dump(1) + "\nEOF";
    // Taking the front entry needs a manifest that is not empty, which GenerateSequence sees to.
    ToolRun t = RunTool(run, record, Tool(g, {"load", manifest.string()}), step.manifest.front().slot);
    record.outcome = t.outcome;
    std::size_t entry = 0;
    // The first write line belongs to the first entry, the second to the second, so the tool has
    // to report entries in manifest order. Afterwards entry points at the first one without a
    // line.
    for (const json& line : t.lines) {
      if (line.value("command", "") != "write" || entry >= step.manifest.size()) continue;
      const LoadEntry& e = step.manifest[entry];
      const StepOutcome said = OutcomeOf(line);
      // Kept for each place, because a load that failed as a whole may still have said done about
      // one clip. RunSequence uses it to call a fault at that place a false success.
      if (said.kind == StepOutcome::Kind::Done) record.done.insert({e.slot, e.number});
      run.model.Write(e.slot, e.number, keys[entry], said);
      ++entry;
    }
    // The entry being written when the host died may be there.
    if (t.outcome.Unknown() && entry < step.manifest.size())
      run.model.Write(step.manifest[entry].slot, step.manifest[entry].number, keys[entry], t.outcome);
  }

  // Carries out one step and tells the model how it ended, but does not look at what the device
  // holds afterwards; that is left to Check. Findings made here are those the run itself shows,
  // such as a crash or a wrong claim of success.
  StepRecord Execute(Run& run, const Step& step) {
    StepRecord record;
    record.step = step;
    const Generation g = run.per.g;
    // The block joins the list before the tool runs, so this step already meets it. Without a
    // measured range for the slot the step runs without a new bad block.
    if (step.fault == FaultKind::BadBlock && run.per.clipBlocks.count(step.slot) && run.per.chipsOf.count(step.slot)) {
      const auto [first, last] = run.per.clipBlocks.at(step.slot);
      const auto& chips = run.per.chipsOf.at(step.slot);
      // The set is ordered, so the same seed gives the same chip: with four chips, fault seed 10
      // takes index 2, the third lowest.
      const int chip = *std::next(chips.begin(), static_cast<long>(step.faultSeed % chips.size()));
      // With blocks 10 to 50 and a share of 0.5 this is 10 + 0.5 x 48 = 34. A share near the top
      // can land up to seven blocks past the measured clip.
      const auto block = first + static_cast<std::uint32_t>(step.faultAt * (last - first + 8));
      run.badBlocks.push_back({chip, block});
    }
    switch (step.command) {
      case StepCommand::Edit: {
        std::string error;
        if (!PlaceVariant(run.src, step.edited, step.variant, error)) record.findings.push_back({"soak error", error});
        // The record of variants has to follow the file, since the keys of later writes come from
        // it.
        run.now[step.edited] = step.variant;
        record.outcome = StepOutcome::FromResult(true, 0, "");
        const fs::path from = VariantPath(step.edited, step.variant);
        record.edit = (step.edited == WorkFile::Tga ? "rm -rf " + (run.src / "tga").string() + " && cp -r " : "cp ") +
                      from.string() + " " + (run.src / WorkFileName(step.edited)).string();
        break;
      }
      case StepCommand::Write: {
        WriteSpec w;
        w.slot = step.slot;
        w.number = step.number;
        w.kind = step.source;
        w.fill = step.file;
        w.loop = step.loop;
        w.replace = step.replace;
        w.verify = step.verify;
        // The option is given just when there is a pending write to drop; otherwise a fresh step
        // is an ordinary write.
        if (run.pending && step.fresh) w.flag = WriteSpec::Flag::New;
        DoWrite(run, record, w);
        break;
      }
      case StepCommand::Continue: {
        WriteSpec w;
        if (run.pending) {
          w = *run.pending;
          // Changes the copy and not the pending write itself, which UpdatePending replaces or
          // clears once the outcome is known. Other source kinds have no second fill to swap.
          if (step.swap && w.kind == SourceKind::Avi) w.fill = w.fill == WorkFile::Fill ? WorkFile::FillB : WorkFile::Fill;
        } else {
          // Nothing is known to be pending, so the command asks to continue at the step's own
          // place, with a looping AVI write of the first fill.
          w.slot = step.slot;
          w.number = step.number;
        }
        w.flag = WriteSpec::Flag::Continue;
        DoWrite(run, record, w);
        break;
      }
      case StepCommand::Delete: {
        ToolRun t = RunTool(run, record, Tool(g, {"delete", SlotArg(step.slot), std::to_string(step.number)}), step.slot);
        record.outcome = t.outcome;
        // With the planted fault the model is not told about deletes on slot 1. After a stored
        // clip there has been deleted the model still expects it, so the soak can be seen to find,
        // shrink and report a failure.
        const bool planted = options.plantModelFault && step.slot == 1;
        if (!planted) run.model.Delete(step.slot, step.number, t.outcome);
        break;
      }
      case StepCommand::Format: {
        std::vector<std::string> rest{"format", SlotArg(step.slot)};
        if (step.full) rest.push_back("--full");
        ToolRun t = RunTool(run, record, Tool(g, rest), step.slot);
        record.outcome = t.outcome;
        run.model.Format(step.slot, t.outcome);
        break;
      }
      case StepCommand::Cue: {
        ToolRun t = RunTool(run, record, Tool(g, {"cue", SlotArg(step.slot), std::to_string(step.number)}), step.slot);
        record.outcome = t.outcome;
        if (t.outcome.kind == StepOutcome::Kind::Done) {
          const auto options = run.model.Options(step.slot, step.number);
          // Reported just when the model is sure that the place is empty. While the place has two
          // possibilities, a cue that says done may be right.
          if (options.size() == 1 && options.front() == DeviceModel::kAbsent)
            record.findings.push_back({"false success", "cued clip " + std::to_string(step.number) + " of " +
                                                            SlotTitle(g, step.slot) + ", which is not stored"});
          else if (!t.cueSeen)
            record.findings.push_back({"false success", "cue reported done, the device's cue registers never strobed"});
        }
        break;
      }
      case StepCommand::List: {
        ToolRun t = RunTool(run, record, Tool(g, {"list"}), step.slot);
        record.outcome = t.outcome;
        break;
      }
      case StepCommand::Export: {
        const fs::path file = run.folder / "export.avi";
        ToolRun t = RunTool(run, record,
                            Tool(g, {"export", SlotArg(step.slot), std::to_string(step.number), "--colour", "-o", file.string()}),
                            step.slot);
        record.outcome = t.outcome;
        if (t.outcome.kind == StepOutcome::Kind::Done) {
          // The exported file may match any clip the model holds possible. The entry for an empty
          // place is skipped, so an export that says done for a place known to be empty matches
          // nothing and is reported.
          const auto options = run.model.Options(step.slot, step.number);
          const std::uint64_t hash = FileHash(file);
          bool matches = false;
          std::string error;
          for (const std::string& key : options) {
            if (key.empty()) continue;
            // May write and export a new reference first, on the reference device; the sequence's
            // own device is not involved.
            const Reference* ref = ReferenceOf(run.per, key, error);
            if (!ref) record.findings.push_back({"soak error", error});
            matches |= ref && ref->hash == hash;
          }
          if (!matches)
            record.findings.push_back({"false success", "export of clip " + std::to_string(step.number) + " of " +
                                                            SlotTitle(g, step.slot) + " reported done, but it is not " +
                                                            "the clip the device holds there (" +
                                                            run.model.Text() + ")"});
        }
        std::error_code ignored;
        fs::remove(file, ignored);
        break;
      }
      case StepCommand::Load:
        DoLoad(run, record);
        break;
    }
    return record;
  }

  // The device against the model: lists, changed media read back, nothing else touched.
  void Check(Run& run, StepRecord& record) {
    const Generation g = run.per.g;
    std::string error;
    // Read between the end of the step's device and the start of the check's own, while nothing is
    // using the folder.
    const auto digests = ChipDigests(run.state, g, error);
    std::set<int> changed;
    // A slot counts as changed when one of its chips differs from the last check, or has no
    // earlier digest to compare with.
    for (const auto& [slot, chips] : run.per.chipsOf)
      for (const int chip : chips)
        if (static_cast<std::size_t>(chip) < digests.size() &&
            (static_cast<std::size_t>(chip) >= run.digests.size() || digests[static_cast<std::size_t>(chip)] != run.digests[static_cast<std::size_t>(chip)]))
          changed.insert(slot);
    run.digests = digests;
    // A place with more than one possibility has to be read back even if its chips look as before,
    // or it could not be settled.
    for (const auto& [slot, number] : run.model.Places())
      if (run.model.Options(slot, number).size() > 1) changed.insert(slot);

    devsim::DeviceConfig config = Config(g, run.endpoint, run.state);
    // Bad blocks belong to the device's flash and stay. The step's other faults are gone, so a
    // failure to list or export here cannot be put down to the link.
    config.faults.badBlocks = run.badBlocks;
    Device device(config);
    if (!device.Start(error)) {
      record.findings.push_back({"soak error", error});
      return;
    }
    // A home apart from the sequence's own, so the list and the exports do not draw on what the
    // tool noted there during its writes.
    const auto env = HomeEnv(run.folder / "check-home", run.endpoint);
    const std::string stem = (run.logs / ("check-" + std::to_string(run.runs))).string();
    const RunResult listed = RunProgram(Tool(g, {"list"}), env, stem + "-list", kRunLimit);
    std::set<DeviceModel::Place> places;
    std::set<DeviceModel::Place> partly;
    std::map<DeviceModel::Place, std::pair<int, bool>> shown;  // frames, audio
    std::set<int> listedSlots;
    for (const json& line : JsonLines(listed.out)) {
      const auto slot = SlotOfTitle(g, line.value(g == Generation::HD ? "medium" : "channel", ""));
      // A medium with an unknown title or a failed list is left out of listedSlots, and the loop
      // further down decides whether that is a finding.
      if (!slot || !line.value("ok", false)) continue;
      listedSlots.insert(*slot);
      for (const json& clip : line.value("clips", json::array())) {
        const DeviceModel::Place place{*slot, clip.value("number", 0)};
        places.insert(place);
        shown[place] = {clip.value("frames", 0), clip.value("audio", false)};
      }
    }
    // Only the host that ran a replace knows that it stopped between two chips' tables (the
    // device lists a clip mixed from both): asked when a replace's end is open.
    bool replaceOpen = false;
    // Open means two or more different clips are possible at one place. A clip that may or may not
    // be there does not count, since the absent entry is left out.
    for (const auto& [slot, number] : run.model.Places()) {
      const auto options = run.model.Options(slot, number);
      replaceOpen |= std::count_if(options.begin(), options.end(), [](const std::string& o) { return o != DeviceModel::kAbsent; }) >= 2;
    }
    // Listed once more with the sequence's own home, where the tool that ran the replace keeps its
    // notes. A value of 0 or none means no partly replaced clip.
    if (replaceOpen && g == Generation::HD) {
      const RunResult own = RunProgram(Tool(g, {"list"}), run.env, stem + "-own-list", kRunLimit);
      for (const json& line : JsonLines(own.out)) {
        const auto slot = SlotOfTitle(g, line.value("medium", ""));
        if (const int number = line.value("partly_replaced", 0); slot && number > 0) partly.insert({*slot, number});
      }
    }
    std::set<int> slots;
    // The model is checked for the slots that could be listed. One that could not is a finding
    // when the model expects something there, so that its clips are not reported as lost.
    for (int s = 0; s < kSequenceSlots; ++s) {
      if (listedSlots.count(s)) slots.insert(s);
      else if (run.model.Slots().count(s))
        record.findings.push_back({"list failed", SlotTitle(g, s) + " could not be listed on a clean link (" +
                                                      listed.Describe() + ")"});
    }
    int exports = 0;
    // Finds which of the possible keys a listed clip equals, from the cheapest test to the
    // dearest: length and sound from the list, then unchanged chips, then an export. An empty
    // answer means none of them, or a clip that could not be read.
    const auto identify = [&](int slot, int number, const std::vector<std::string>& keys) -> std::string {
      const auto [frames, audio] = shown[{slot, number}];
      std::vector<std::string> fitting;
      for (const std::string& key : keys) {
        const Reference* ref = ReferenceOf(run.per, key, error);
        if (!ref) {
          record.findings.push_back({"soak error", error});
          return {};
        }
        if (ref->frames == frames && ref->audio == audio) fitting.push_back(key);
      }
      if (fitting.empty()) return {};
      // A medium whose chips did not change holds what it held.
      if (!changed.count(slot) && fitting.size() == 1) return fitting.front();
      const fs::path file = run.folder / "check.avi";
      const RunResult r = RunProgram(
          Tool(g, {"export", SlotArg(slot), std::to_string(number), "--colour", "-o", file.string()}), env,
          stem + "-export-" + std::to_string(++exports), kRunLimit);
      // A failed export gets hash 0, which the comparison below refuses, so it cannot match
      // anything.
      const std::uint64_t hash = r.Exited(0) ? FileHash(file) : 0;
      std::error_code ignored;
      fs::remove(file, ignored);
      // The pointer is used without a test because each fitting key got its reference in the loop
      // above, and this call finds it stored.
      for (const std::string& key : fitting)
        if (ReferenceOf(run.per, key, error)->hash == hash && hash != 0) return key;
      return {};
    };
    for (Finding& f : run.model.Check(slots, places, identify, partly)) record.findings.push_back(std::move(f));
    device.Stop(error);
  }

  // `say` takes the lines that tell the steps as they end (none when it is empty).
  SequenceResult RunSequence(PerGeneration& per, const testing::LoopbackEndpoint& endpoint, std::uint64_t seed,
                             const std::vector<Step>& steps, const std::string& tag, const Say& say) {
    SequenceResult result;
    result.generation = per.g;
    result.seed = seed;
    result.steps = steps;
    const auto started = Clock::now();
    // Filled by position, in the order of Run's fields.
    Run run{per, endpoint, options.work / "sequences" / tag, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
    // A folder left by an earlier run with the same tag would mix old state and logs with the new.
    fs::remove_all(run.folder);
    run.state = run.folder / "state";
    run.src = run.folder / "src";
    run.logs = run.folder / "logs";
    fs::create_directories(run.src);
    fs::create_directories(run.logs);
    // A copy of its own, so each sequence begins with a formatted, empty device and jobs do not
    // share a state folder.
    fs::copy(per.base, run.state, fs::copy_options::recursive);
    run.env = HomeEnv(run.folder / "home", endpoint);
    run.digests = per.baseDigests;
    run.model.SetSlotNames({SlotTitle(per.g, 0), SlotTitle(per.g, 1), SlotTitle(per.g, 2)});
    // The second fill starts with variant 1, so the two fills differ until an edit changes that.
    // Replay copies the same starting files and has to follow a change here.
    const std::map<WorkFile, int> initial{{WorkFile::Fill, 0}, {WorkFile::FillB, 1}, {WorkFile::Alpha, 0},
                                          {WorkFile::Wipe, 0}, {WorkFile::Tga, 0},   {WorkFile::Raw, 0}};
    for (const auto& [file, v] : initial) {
      if (!PlaceVariant(run.src, file, v, result.error)) return result;
      run.now[file] = v;
    }
    std::ofstream journal(run.folder / "steps.txt");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      StepRecord record = Execute(run, steps[i]);
      // An edit touches no device, and a step that already has a finding ends the sequence anyway,
      // so neither is checked.
      if (steps[i].command != StepCommand::Edit && record.findings.empty()) {
        const auto checking = Clock::now();
        Check(run, record);
        record.checkSeconds = Since(checking);
      }
      // A result that said done about what the device does not hold.
      for (Finding& f : record.findings)
        if ((record.outcome.kind == StepOutcome::Kind::Done || record.done.count(f.place)) &&
            f.kind.rfind("false success", 0) != 0 && f.kind != "soak error")
          f.kind = "false success: " + f.kind;
      journal << i + 1 << ". " << Describe(steps[i], per.g) << " -> " << record.outcome.Text() << "; model "
              << run.model.Text() << "\n";
      for (const Finding& f : record.findings) journal << "   " << f.kind << ": " << f.what << "\n";
      // Written out after each step, so the journal is up to date even if the soak itself is
      // stopped.
      journal.flush();
      if (say) {
        char line[256];
        std::snprintf(line, sizeof line, "  %2zu. %-72s %-16s %5.1f s + check %4.1f s%s\n", i + 1,
                      Describe(steps[i], per.g).substr(0, 72).c_str(), record.outcome.Text().c_str(), record.seconds,
                      record.checkSeconds, record.findings.empty() ? "" : "  FAIL");
        say(line);
      }
      // Taken before the record is moved away on the next line.
      const bool failed = !record.findings.empty();
      result.records.push_back(std::move(record));
      // Later steps would run against a model that no longer fits the device, so the first failure
      // ends the sequence.
      if (failed) {
        result.failedStep = static_cast<int>(i);
        break;
      }
    }
    result.seconds = Since(started);
    // A passed sequence's flash images are a hundred megabytes on the older device; the
    // logs and the journal stay.
    if (!result.Failed() && !options.keep) {
      std::error_code ignored;
      fs::remove_all(run.state, ignored);
      fs::remove_all(run.src, ignored);
    }
    return result;
  }

  // The replay of a sequence by hand: devices, commands, edits, interruptions.
  std::string Replay(const PerGeneration& per, const SequenceResult& r) const {
    // Writes the records out as shell commands: the starting folder and files first, then for each
    // step its edit, the device with its fault options, and the tool's command with the time of
    // any interruption. It follows what was really run, not what was planned.
    std::ostringstream out;
    const std::string folder = "/tmp/zantor-replay";
    out << "  # by hand (a fresh folder; the devsim runs in a second terminal, stopped with Ctrl-C after each step):\n"
        << "  mkdir -p " << folder << "/home/config/zantor " << folder << "/src && cp -r " << per.base.string() << " "
        << folder << "/state\n"
        << "  printf '[IP Address]\\nAddr=" << per.endpoint.deviceAddress << "\\nPort=" << per.endpoint.port
        << "\\n' > " << folder << "/home/config/zantor/itf_ip.ini\n"
        << "  export XDG_CONFIG_HOME=" << folder << "/home/config XDG_DATA_HOME=" << folder
        << "/home/data XDG_RUNTIME_DIR=" << folder << "/home/run QT_QPA_PLATFORM=offscreen\n"
        << "  cp " << variants[0].fill.string() << " " << folder << "/src/fill.avi; cp " << variants[1].fill.string()
        << " " << folder << "/src/fill-b.avi; cp " << variants[0].alpha.string() << " " << folder
        << "/src/alpha.avi; cp " << variants[0].wipe.string() << " " << folder << "/src/wipe.avi";
    if (per.g == Generation::Plus)
      out << "; cp -r " << variants[0].tgaFolder.string() << " " << folder << "/src/tga; cp " << raws[0].string() << " "
          << folder << "/src/clip.raw";
    out << "\n";
    const std::string src = (options.work / "sequences").string();
    for (std::size_t i = 0; i < r.records.size(); ++i) {
      const StepRecord& rec = r.records[i];
      out << "  # " << i + 1 << ". " << Describe(rec.step, per.g) << " -> " << rec.outcome.Text() << "\n";
      const auto localise = [&](std::string text) {
        // The sequence's own folder (".../sequences/TAG") becomes the replay folder.
        for (std::size_t at = text.find(src); at != std::string::npos; at = text.find(src, at + folder.size())) {
          const std::size_t end = text.find('/', at + src.size() + 1);
          if (end == std::string::npos) break;
          text.replace(at, end - at, folder);
        }
        return text;
      };
      // An edit step has this line and no command. A load has both, and its manifest has to be
      // there before the tool runs.
      if (!rec.edit.empty()) out << "  " << localise(rec.edit) << "\n";
      if (rec.command.empty()) continue;
      out << "  zantor-devsim --generation " << Name(per.g) << " --state " << folder << "/state --addr "
          << per.endpoint.deviceAddress << " --port " << per.endpoint.port << rec.faultOptions << "\n";
      // Leaves out the path of the program, which the plain name below stands in for.
      std::vector<std::string> args(rec.command.begin() + 1, rec.command.end());
      out << "  zantor " << localise(Join(args));
      if (rec.interruptedAfter >= 0)
        out << "   # " << (rec.step.interruption == Interruption::Kill ? "kill -9" : "Ctrl-C") << " after "
            << static_cast<int>(rec.interruptedAfter * 1000) << " ms";
      out << "\n";
      for (const Finding& f : rec.findings) out << "  #   -> " << f.kind << ": " << f.what << "\n";
    }
    return out.str();
  }

  // Picks count from 1, as in the reports: 7, 8, 12 take the elements at 6, 7 and 11. Numbers
  // outside the list are passed over.
  static std::vector<Step> Picked(const std::vector<Step>& generated, const std::vector<int>& picked) {
    std::vector<Step> steps;
    for (const int i : picked)
      if (i >= 1 && static_cast<std::size_t>(i) <= generated.size()) steps.push_back(generated[static_cast<std::size_t>(i - 1)]);
    return steps;
  }

  static std::string PickText(const std::vector<int>& picked) {
    std::string text;
    for (const int i : picked) text += (text.empty() ? "" : ",") + std::to_string(i);
    return text;
  }

  // Shrinks one failure and writes it up with a command that repeats it. It replays on the
  // generation's first endpoint, so Play has to be finished with that. Generated has to be the
  // full list for the failed seed, because the picks are positions in it.
  void Report(PerGeneration& per, const SequenceResult& failed, const std::vector<Step>& generated) {
    const std::string kind = failed.FirstKind();
    // From the failing prefix: the steps after the failure never ran.
    std::vector<int> prefix(failed.picked.begin(), failed.picked.begin() + failed.failedStep + 1);
    SequenceResult shortest = failed;
    shortest.picked = prefix;
    const auto started = Clock::now();
    int attempt = 0;
    ShrinkStats stats;
    bool outOfTime = false;
    const std::function<bool(const std::vector<int>&)> fails = [&](const std::vector<int>& candidate) {
      // Once the time is up each further candidate counts as not failing without being played, so
      // the shrinking runs out quickly with the best found so far.
      outOfTime = outOfTime || Since(started) > options.shrinkSeconds;
      if (outOfTime) return false;
      SequenceResult r = RunSequence(per, per.endpoint, failed.seed, Picked(generated, candidate),
                                     std::string(Name(per.g)) + "-" + std::to_string(failed.seed) + "-shrink-" +
                                         std::to_string(++attempt),
                                     {});
      // The first finding has to be of the same kind, or the shrinking could wander off to another
      // failure.
      const bool same = r.Failed() && r.FirstKind() == kind;
      // A candidate may fail before its last step. Its picks are then cut to the steps that ran,
      // so the shortest result holds no steps after the failure.
      if (same && r.records.size() <= shortest.records.size()) {
        r.picked.assign(candidate.begin(), candidate.begin() + static_cast<long>(r.records.size()));
        shortest = r;
      }
      return same;
    };
    // The return value is not needed, as the function above keeps the shortest failing replay
    // itself.
    Shrink<int>(prefix, fails, options.shrinkTries, &stats);
    std::ostringstream out;
    out << "FAILURE " << Name(per.g) << " seed " << failed.seed << ", step " << failed.picked[static_cast<std::size_t>(failed.failedStep)]
        << " of " << generated.size() << ": " << kind << "\n";
    for (const Finding& f : failed.records.back().findings) out << "  " << f.kind << ": " << f.what << "\n";
    // Tries the time limit turned away replayed nothing.
    out << "  shrunk to " << shortest.records.size() << " steps (from " << failed.failedStep + 1 << ", " << attempt
        << " replays" << (outOfTime ? ", time limit reached" : stats.exhausted ? ", limit of tries reached" : "") << ", "
        << static_cast<int>(Since(started))
        << " s): steps " << PickText(shortest.picked) << "\n  replay: scripts/soak --sequences --generation "
        << Name(per.g) << " --seed " << failed.seed << " --count 1 --steps " << generated.size() << " --pick "
        << PickText(shortest.picked) << (options.plantModelFault ? " --plant-model-fault" : "") << "\n";
    out << Replay(per, shortest);
    failures.push_back(out.str());
    std::printf("%s", out.str().c_str());
    std::fflush(stdout);
  }

  // One sequence to play: a seed, the length of its sequence and the steps of it that run.
  struct Task {
    std::uint64_t seed = 0;
    int steps = 0;
    std::vector<int> picked;
    std::string tag;  // its folder
  };

  std::vector<Task> TasksOf(Generation g) const {
    std::vector<Task> tasks;
    for (int i = 0; i < options.sequences; ++i) {
      // The seeds follow one another from the given one. A list of picks applies to each of them
      // alike, and without one the loop below picks every step.
      Task t{options.seed + static_cast<std::uint64_t>(i), options.steps, options.pick, {}};
      if (t.picked.empty())
        for (int s = 1; s <= options.steps; ++s) t.picked.push_back(s);
      t.tag = std::string(Name(g)) + "-" + std::to_string(t.seed);
      tasks.push_back(std::move(t));
    }
    // Generated just up to the largest pick, 12 steps for 7, 8, 12. That works because a shorter
    // list is the start of a longer one. The tag keeps the folder apart from that of an ordinary
    // sequence with the same seed.
    for (const FixedSequence& f : options.fixed)
      if (f.generation == g && !f.pick.empty())
        tasks.push_back({f.seed, *std::max_element(f.pick.begin(), f.pick.end()), f.pick,
                         std::string(Name(g)) + "-" + std::to_string(f.seed) + "-fixed"});
    return tasks;
  }

  // Plays the tasks, one job on each endpoint at a time. One job tells each step as it
  // ends; more keep each sequence's lines until it ends and print them in task order.
  std::vector<SequenceResult> Play(PerGeneration& per, const std::vector<Task>& tasks,
                                   const std::vector<testing::LoopbackEndpoint>& endpoints) {
    // These lists have their full size before the threads start, so no job's entry moves while
    // another is writing.
    std::vector<SequenceResult> played(tasks.size());
    std::vector<std::string> logs(tasks.size());
    std::vector<bool> ended(tasks.size(), false);
    std::mutex mutex;
    std::size_t next = 0, printed = 0;
    const bool live = endpoints.size() == 1;
    const auto job = [&](const testing::LoopbackEndpoint& endpoint) {
      for (;;) {
        std::size_t i = 0;
        {
          const std::lock_guard lock(mutex);
          if (next == tasks.size()) return;
          i = next++;
        }
        const Task& t = tasks[i];
        const Say say = [&, i](const std::string& text) {
          // Written without the lock, which is sound because one job has task i, and the printing
          // loop reads its text after ended[i] was set under the mutex.
          if (!live) return void(logs[i] += text);
          std::fputs(text.c_str(), stdout);
          std::fflush(stdout);
        };
        say("soak: " + std::string(Name(per.g)) + " sequence seed " + std::to_string(t.seed) + ", " +
            (static_cast<int>(t.picked.size()) == t.steps ? std::to_string(t.steps) + " steps"
                                                          : "steps " + PickText(t.picked) + " of " +
                                                                std::to_string(t.steps)) +
            (endpoints.size() > 1 ? " (device " + endpoint.deviceAddress + ":" + std::to_string(endpoint.port) + ")"
                                  : "") +
            "\n");
        SequenceResult r =
            RunSequence(per, endpoint, t.seed, Picked(GenerateSequence(t.seed, t.steps, per.g), t.picked), t.tag, say);
        r.picked = t.picked;
        if (!r.error.empty()) say("soak: " + r.error + "\n");
        // The lock is needed for the flags too: std::vector<bool> packs them into shared words, so
        // two jobs setting different entries would otherwise collide.
        const std::lock_guard lock(mutex);
        played[i] = std::move(r);
        ended[i] = true;
        // Prints each finished task up to the first unfinished one. If task 1 ends before task 0
        // its lines wait, and both come out when task 0 ends. With one job the logs are empty, as
        // the lines were printed at once.
        for (; printed < tasks.size() && ended[printed]; ++printed) std::fputs(logs[printed].c_str(), stdout);
        std::fflush(stdout);
      }
    };
    if (live) {
      job(endpoints.front());
    } else {
      // The jthreads join when this block ends, so the results are complete when they are
      // returned.
      std::vector<std::jthread> threads;
      for (const testing::LoopbackEndpoint& endpoint : endpoints) threads.emplace_back(job, std::cref(endpoint));
    }
    return played;
  }

  bool RunAll() {
    std::string error;
    fs::create_directories(options.work);
    std::printf("soak: making sources in %s\n", (options.work / "sources").c_str());
    std::fflush(stdout);
    if (!MakeSources(error)) {
      std::fprintf(stderr, "soak: %s\n", error.c_str());
      return false;
    }
    bool passed = true;
    for (const Generation g : options.generations) {
      // The map builds the entry in place, which it has to, since the mutex inside can be neither
      // copied nor moved. This also takes the generation's two endpoints.
      PerGeneration& per = gens[g];
      per.g = g;
      std::printf("soak: %s device on %s:%u, references on %s:%u; preparing\n", Name(g), per.endpoint.deviceAddress.c_str(),
                  per.endpoint.port, per.refEndpoint.deviceAddress.c_str(), per.refEndpoint.port);
      std::fflush(stdout);
      if (!Prepare(per, error)) {
        std::fprintf(stderr, "soak: preparing the %s device: %s\n", Name(g), error.c_str());
        passed = false;
        // The other generations still run, but the soak as a whole has failed.
        continue;
      }
      // Each job its own address and port: the newer tool binds its port on every local
      // address, so two jobs on one port would take each other's replies.
      std::vector<testing::LoopbackEndpoint> endpoints{per.endpoint};
      while (static_cast<int>(endpoints.size()) < options.jobs) endpoints.push_back(testing::NextLoopbackEndpoint());
      const std::vector<Task> tasks = TasksOf(g);
      const std::vector<SequenceResult> played = Play(per, tasks, endpoints);
      // Failures shrink one after another, on the first job's device.
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        results.push_back(played[i]);
        if (!played[i].Failed()) continue;
        passed = false;
        // A sequence that could not be set up has no failing step to shrink and is left out here.
        // For the others the full list is made again from the seed.
        if (played[i].error.empty()) Report(per, played[i], GenerateSequence(tasks[i].seed, tasks[i].steps, g));
      }
      std::string ignored;
      // Stopped after the reports, because the replays of the shrinking may still ask for
      // references.
      if (per.refDevice) per.refDevice->Stop(ignored);
    }
    // A soak that played nothing does not count as passed.
    return passed && !results.empty();
  }
};

// Past failures as seed and picks, replayed besides the random sequences. They hold for the
// present draws of GenerateSequence: another weight, or a draw added or moved, would turn the same
// numbers into other steps, and these cases would no longer be tried.
std::vector<FixedSequence> FixedDefectSequences() {
  using wire::Generation;
  return {
      // A late duplicate of an earlier reply taken for the current one: a write under short
      // delays stored other frames than it read back.
      {Generation::Plus, 18, {1, 3, 4}},
      {Generation::Plus, 199, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      // A load run again skipped an entry as stored after a plain write had replaced it.
      {Generation::HD, 80, {7, 8, 12}},
      // A full format killed on the first chip left the second listing the old clip; the
      // next write of the number mixed new and old chips.
      {Generation::HD, 19, {5, 8, 14}},
  };
}

SequenceSoak::SequenceSoak(SequenceOptions options) : options_(std::move(options)) {}
SequenceSoak::~SequenceSoak() = default;

// The results and failures are written straight into this object's lists, so they outlast the
// Impl, which ends with its devices when the run is over. Table is meant for afterwards, once the
// time taken is known too.
bool SequenceSoak::Run() {
  const auto started = Clock::now();
  Impl impl(options_, results_, failures_);
  const bool passed = impl.RunAll();
  seconds_ = Since(started);
  return passed;
}

std::string SequenceSoak::Table() const {
  std::ostringstream out;
  std::map<std::string, std::map<std::string, int>> byCommand;  // command -> fault -> steps
  std::map<std::string, int> outcomes, interruptions, findings;
  std::set<std::string> faults;
  // Summed over the sequences. With several jobs at once this can be more than the time of the
  // whole run, so the last line shows both.
  double seconds = 0;
  int steps = 0, sequences = 0, failed = 0;
  for (const SequenceResult& r : results_) {
    ++sequences;
    failed += r.Failed() ? 1 : 0;
    seconds += r.seconds;
    for (const StepRecord& rec : r.records) {
      ++steps;
      const std::string command = std::string(Name(r.generation)) + " " + CommandName(rec.step.command);
      const std::string fault = FaultName(rec.step.fault);
      faults.insert(fault);
      ++byCommand[command][fault];
      ++outcomes[rec.outcome.Text()];
      // Counts interruptions that were sent. A step whose tool ended before the planned moment has
      // no time set and is left out.
      if (rec.interruptedAfter >= 0) ++interruptions[InterruptionName(rec.step.interruption)];
      for (const Finding& f : rec.findings) ++findings[f.kind];
    }
  }
  char line[512];
  std::snprintf(line, sizeof line, "%-16s", "steps");
  out << line;
  for (const std::string& f : faults) {
    std::snprintf(line, sizeof line, " %12s", f.c_str());
    out << line;
  }
  out << "   total\n";
  for (const auto& [command, row] : byCommand) {
    std::snprintf(line, sizeof line, "%-16s", command.c_str());
    out << line;
    int total = 0;
    // The columns are the faults that occurred in at least one step, in the same order as the
    // heading, so a command that did not meet one shows 0.
    for (const std::string& f : faults) {
      const auto it = row.find(f);
      const int n = it == row.end() ? 0 : it->second;
      total += n;
      std::snprintf(line, sizeof line, " %12d", n);
      out << line;
    }
    std::snprintf(line, sizeof line, " %7d\n", total);
    out << line;
  }
  out << "outcomes:";
  for (const auto& [o, n] : outcomes) out << "  " << o << " " << n;
  out << "\ninterruptions carried out:";
  for (const auto& [o, n] : interruptions) out << "  " << o << " " << n;
  out << "\nfindings:";
  if (findings.empty()) out << "  none";
  for (const auto& [o, n] : findings) out << "  " << o << " " << n;
  std::snprintf(line, sizeof line, "\n%d sequences, %d steps, %d failed, %.0f s in sequences, %.0f s in all with %d %s\n",
                sequences, steps, failed, seconds, seconds_, options_.jobs, options_.jobs == 1 ? "job" : "jobs");
  out << line;
  for (const std::string& f : failures_) out << "\n" << f;
  return out.str();
}

}  // namespace zantor::soak
