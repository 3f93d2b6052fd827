#include "soak/Campaign.h"

#include "soak/Generations.h"
#include "soak/ToolHome.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devsim/StateCompare.h"
#include "soak/ChildProcess.h"
#include "soak/Sources.h"
#include "support/Loopback.h"

namespace zantor::soak {
namespace {

namespace fs = std::filesystem;
using wire::Generation;

constexpr int kPreClipNumber = 1;   // stored before the run, must stay untouched
constexpr int kClipNumber = 2;      // what every case writes
constexpr long kRssGrowthLimitKb = 64 * 1024;  // a few frames' worth


struct Medium {
  enum class Sources { Fill, KeyAndWipe, TgaFolder };
  std::string name;
  Sources sources;
};

std::vector<Medium> MediaOf(Generation g) {
  if (g == Generation::HD) return {{"Clip 1", Medium::Sources::Fill}, {"Super wipe", Medium::Sources::KeyAndWipe}};
  return {{"Clip 1", Medium::Sources::Fill}, {"SuperWipe", Medium::Sources::TgaFolder}};
}

struct FaultCase {
  std::string name;
  devsim::FaultSettings faults;
  int busyPolls = 0;
  int powerCuts = 0;      // spread over the write, each followed by power back and --continue
  int kills = 0;          // SIGKILL of the tool at random pages, each followed by --continue
  bool restart = false;   // the device restarts on its state folder between runs
  bool badBlock = false;  // the erase block where the allocation goes refuses to erase
  // A link too poor for the write to finish in the runs given: every run must fail
  // honestly (a message, exit 1 or 3) and leave what was stored before untouched.
  int honestRuns = 0;
  bool statusLost = false;  // many status requests lost, with a few lost replies
  // What is written: clips of this many frames (0: the campaign's usual length), on the
  // first medium only or on both. A slow link writes less: every lost datagram costs a
  // whole reply wait.
  int frames = 0;
  bool firstMediumOnly = false;
  // Quick run: lost and late datagrams as expected counts over the write rather than rates.
  double expectedLost = 0, expectedLate = 0;
};

// Cases with the same plan share one reference write.
using Plan = std::pair<int, bool>;

FaultCase Named(std::string name) {
  FaultCase faultCase;
  faultCase.name = std::move(name);
  return faultCase;
}

// A private settings, data and runtime folder pointing the tool at the device.
struct ToolHome {
  std::map<std::string, std::string> env;
};

ToolHome MakeHome(const fs::path& root, const testing::LoopbackEndpoint& endpoint) {
  return {ToolHomeEnv(root, endpoint)};
}

// What a run said about how it ended: the tool's own message ("zantor: ..."), else the last
// line of its error output (progress lines are rewritten with carriage returns).
std::string Message(const RunResult& result) {
  std::string last, tool;
  std::string line;
  for (const char c : result.err + "\n") {
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    if (line.find_first_not_of(" \t") != std::string::npos) {
      last = line;
      if (line.rfind("zantor:", 0) == 0) tool = line;
    }
    line.clear();
  }
  return (tool.empty() ? last : tool).substr(0, 200);
}

// The machine name of how a run ended: "reason" of its last JSON result, empty when none.
std::string Reason(const RunResult& result) {
  std::istringstream lines(result.out);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty() && line.front() == '{') last = line;
  const nlohmann::json object = nlohmann::json::parse(last, nullptr, false);
  return object.is_object() ? object.value("reason", std::string()) : std::string();
}

// The tool's own link counters from the last "counters" object of its JSON output, as
// "C-n S-n R-n B-n", when it gave them.
std::string HostCounters(const std::string& out) {
  const std::string key = "\"counters\":{";
  const std::size_t at = out.rfind(key);
  if (at == std::string::npos) return {};
  const std::size_t end = out.find('}', at);
  std::string text;
  std::istringstream fields(out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()));
  std::string field;
  while (std::getline(fields, field, ',')) {
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string name = field.substr(0, colon);
    std::erase(name, '"');
    text += (text.empty() ? "" : " ") + name + "-" + field.substr(colon + 1);
  }
  return text;
}

// The last JSON result of a `list` names clip `number`.
bool ListsClip(const std::string& out, int number) {
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty() && line.front() == '{') last = line;
  const nlohmann::json listed = nlohmann::json::parse(last, nullptr, false);
  if (!listed.is_object() || !listed.contains("clips")) return false;
  for (const auto& clip : listed["clips"])
    if (clip.value("number", 0) == number) return true;
  return false;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  return ReadText(a) == ReadText(b);
}

std::string Megabytes(long kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(kb) / 1024.0);
  return text;
}

}  // namespace

struct Campaign::Impl {
  struct Reference {
    fs::path state;
    std::unique_ptr<devsim::DeviceImage> image;
    CaseReport report;
    std::map<std::string, fs::path> exports;  // by medium
  };
  struct PerGeneration {
    fs::path base;
    std::unique_ptr<devsim::DeviceImage> baseImage;
    std::map<Plan, Reference> references;
  };

  CampaignOptions options;
  std::vector<CaseReport>& reports;
  testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  std::map<std::string, std::string> plainEnv{{"LC_ALL", "C"}};
  SourceSet preClip, clips;
  std::map<int, SourceSet> sourcesByFrames;
  std::vector<MalformedSource> malformed;
  std::map<Generation, PerGeneration> generations;
  std::mt19937_64 random;
  int caseCounter = 0;

  Impl(CampaignOptions o, std::vector<CaseReport>& r) : options(std::move(o)), reports(r), random(options.seed) {}

  int ClipFrames() const { return options.quick ? 3 : 24; }
  Plan PlanOf(const FaultCase& faultCase) const {
    return {faultCase.frames ? faultCase.frames : ClipFrames(), faultCase.firstMediumOnly || options.quick};
  }

  const SourceSet* SourcesFor(int frames, std::string& error) {
    if (frames == ClipFrames()) return &clips;
    if (auto it = sourcesByFrames.find(frames); it != sourcesByFrames.end()) return &it->second;
    SourceSet made;
    if (!SourceMaker(options.work / "sources", plainEnv)
             .Make("clip" + std::to_string(frames), frames, 1, true, made, error))
      return nullptr;
    return &(sourcesByFrames[frames] = made);
  }
  int LongFrames(Generation g) const { return g == Generation::HD ? 1000 : 1500; }

  bool Selected(const std::string& name) const { return options.only.empty() || name.find(options.only) != std::string::npos; }

  std::vector<std::string> Tool(Generation g, std::vector<std::string> rest) const {
    // A killed host leaves the older device's control claim taken; the next run takes it over.
    std::vector<std::string> args{options.zantor.string(), "--json"};
    if (g == Generation::HD) args.push_back("--take-over");
    args.push_back(Name(g));
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  std::vector<std::string> WriteArgs(Generation g, const Medium& m, const SourceSet& s, int number, bool resume,
                                     bool verify) const {
    std::vector<std::string> rest{"write", m.name};
    switch (m.sources) {
      case Medium::Sources::Fill:
        rest.push_back(s.fill.string());
        break;
      case Medium::Sources::KeyAndWipe:
        rest.insert(rest.end(), {s.fill.string(), "--alpha", s.alpha.string(), "--wipe", s.wipe.string()});
        break;
      case Medium::Sources::TgaFolder:
        rest.insert(rest.end(), {"--tga", s.tgaFolder.string(), "--cut", std::to_string(s.frames / 2)});
        break;
    }
    rest.insert(rest.end(), {"--number", std::to_string(number)});
    if (g == Generation::HD) rest.insert(rest.end(), {"--comment", "soak"});
    if (resume) rest.push_back("--continue");
    if (verify) rest.push_back("--verify");
    return Tool(g, rest);
  }

  devsim::DeviceConfig Config(Generation g, const fs::path& state, const FaultCase& faultCase = {}) const {
    devsim::DeviceConfig config;
    config.generation = g;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    config.stateFolder = state;
    config.faults = faultCase.faults;
    config.busyPolls = faultCase.busyPolls;
    return config;
  }

  fs::path CaseFolder(const std::string& name) {
    std::string clean;
    for (const char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d-", ++caseCounter);
    const fs::path folder = options.work / "cases" / (prefix + clean);
    fs::create_directories(folder);
    return folder;
  }

  static void CopyState(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }

  // A case's folder with a copy of the starting device in "state", and its report row.
  fs::path StartCase(Generation g, const std::string& name, CaseReport& report) {
    report.name = name;
    report.generation = g;
    const fs::path folder = CaseFolder(std::string(Name(g)) + "-" + name);
    CopyState(generations[g].base, folder / "state");
    return folder;
  }

  // ---- one case ----

  struct CaseRun {
    Generation g;
    const FaultCase& faultCase;
    Device& device;
    ToolHome home;
    fs::path logs;
    CaseReport& report;
    std::deque<std::uint64_t> killAtPrograms;
    std::deque<std::uint64_t> cutAtRequests;
    std::chrono::milliseconds limit;
    std::string problem;  // set when the case failed
    std::string stoppedAt;  // the message of a write that stopped honestly (a bad block, a poor link)
  };

  void ArmPowerCut(CaseRun& run) {
    if (run.cutAtRequests.empty() || !run.device.Running()) return;
    const std::uint64_t now = run.device.Totals().requests;
    const std::uint64_t at = run.cutAtRequests.front();
    run.device.Sim().SetPowerCutAfter(at > now ? at - now : 1);
  }

  // The kills of a case, shared out over its media, each at a random share of the pages
  // that medium's clean write programmed, counted from where its writing starts (the
  // pages a continue writes again push the later kills further on).
  void ScheduleKills(CaseRun& run, std::size_t medium, const CaseReport& clean) {
    const int media = static_cast<int>(clean.programsByMedium.size());
    const int kills = run.faultCase.kills / media + (static_cast<int>(medium) < run.faultCase.kills % media ? 1 : 0);
    const std::uint64_t start = run.device.Totals().programs;
    const double pages = static_cast<double>(clean.programsByMedium[medium]);
    std::uniform_real_distribution<double> share(0.03, 0.97);
    run.killAtPrograms.clear();
    for (int k = 0; k < kills; ++k)
      run.killAtPrograms.push_back(start + static_cast<std::uint64_t>(share(random) * pages));
    std::sort(run.killAtPrograms.begin(), run.killAtPrograms.end());
  }

  // Writes one medium to its end, continuing after every interruption and honest failure.
  bool WriteMedium(CaseRun& run, const Medium& m, const SourceSet& s, bool verify) {
    bool resume = false, triedFresh = false;
    const int maxRuns = run.faultCase.honestRuns > 0
                            ? run.faultCase.honestRuns
                            : static_cast<int>(run.killAtPrograms.size() + run.cutAtRequests.size()) + 20;
    for (int attempt = 0; attempt < maxRuns; ++attempt) {
      ArmPowerCut(run);
      const std::string stem = (run.logs / ("run-" + std::to_string(run.report.runs + 1))).string();
      ChildProcess child(WriteArgs(run.g, m, s, kClipNumber, resume, verify), run.home.env, stem + ".out",
                         stem + ".err");
      bool killed = false;
      const RunResult result = child.Wait(run.limit, [&] {
        if (killed || run.killAtPrograms.empty()) return;
        if (run.device.Totals().programs < run.killAtPrograms.front()) return;
        child.Signal(SIGKILL);
        killed = true;
        run.killAtPrograms.pop_front();
        ++run.report.interruptions;
      });
      ++run.report.runs;
      run.report.seconds += result.seconds;
      std::ofstream(run.logs / "runs.txt", std::ios::app)
          << "run " << run.report.runs << " " << m.name << (resume ? " --continue" : "") << ": " << result.Describe()
          << (killed ? " (killed by the soak)" : "") << ", " << result.seconds << " s, peak " << result.peakRssKb
          << " kB, device programs " << run.device.Totals().programs << ", requests " << run.device.Totals().requests
          << (run.device.Running() && !run.device.Sim().Powered() ? ", power cut" : "") << "\n";
      run.report.peakRssKb = std::max(run.report.peakRssKb, result.peakRssKb);
      if (const std::string host = HostCounters(result.out); !host.empty()) run.report.host = host;

      const bool cut = run.device.Running() && !run.device.Sim().Powered();
      std::string error;
      if (cut) {
        run.cutAtRequests.pop_front();
        ++run.report.interruptions;
      }
      if ((cut || (run.faultCase.restart && !result.Exited(0))) && !run.device.Restart(error)) {
        run.problem = error;
        return false;
      }
      const std::string said = Message(result);
      const std::string where = m.name + " run " + std::to_string(run.report.runs) + ": ";
      if (result.end == RunResult::End::TimedOut) {
        run.problem = where + "hang (no end within " + std::to_string(run.limit.count() / 1000) + " s)";
        return false;
      }
      if (result.end != RunResult::End::Exited && !(killed && result.signal == SIGKILL)) {
        run.problem = where + "crash (" + result.Describe() + ")";
        return false;
      }
      if (killed) {
        resume = true;
        continue;
      }
      if (result.Exited(0)) return true;
      const bool nothingToContinue = Reason(result) == "no_pending_write";
      if (resume && (nothingToContinue || (result.Exited(2) && !triedFresh))) {
        // Stopped before it kept anything to continue from: the write starts again.
        resume = false;
        triedFresh = true;
        continue;
      }
      if (result.Exited(2) || result.Exited(4) || result.exitCode > 5) {
        run.problem = where + result.Describe() + ": " + said;
        return false;
      }
      if (said.empty()) {
        run.problem = where + result.Describe() + " without a message";
        return false;
      }
      resume = true;  // failed honestly: continue from where it stopped
      if (run.faultCase.honestRuns > 0) run.stoppedAt = std::to_string(attempt + 1) + " runs, each failing: " + said;
    }
    if (run.faultCase.honestRuns > 0) return false;
    run.problem = m.name + ": no end after " + std::to_string(maxRuns) + " runs";
    return false;
  }

  // A block that refuses to erase where the allocation goes: the tool either marks it bad
  // and moves on (judged by the read-back), or stops and says so. Stopping passes when the
  // tool says so twice, honestly, and damages nothing.
  bool StopsAtBadBlock(CaseRun& run, const Medium& m, const SourceSet& s) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string stem = (run.logs / ("run-" + std::to_string(run.report.runs + 1))).string();
      ChildProcess child(WriteArgs(run.g, m, s, kClipNumber, attempt > 0, false), run.home.env, stem + ".out",
                         stem + ".err");
      const RunResult result = child.Wait(run.limit);
      ++run.report.runs;
      run.report.seconds += result.seconds;
      run.report.peakRssKb = std::max(run.report.peakRssKb, result.peakRssKb);
      const std::string said = Message(result);
      if (result.Exited(0)) return true;  // moved past the block: judged by the read-back
      if (!result.Exited(1) || said.empty()) {
        run.problem = m.name + ": " + result.Describe() + " at the bad block: " + said;
        return false;
      }
      if (run.stoppedAt.empty()) run.stoppedAt = said;
    }
    return false;
  }

  // Runs the writes of both media on a copy of the starting device; the device's state is
  // left in `state`.
  CaseReport WriteCase(Generation g, const FaultCase& faultCase, const fs::path& folder, const fs::path& state,
                       const Reference* reference) {
    CaseReport report;
    report.name = faultCase.name;
    report.generation = g;
    CopyState(generations[g].base, state);
    Device device(Config(g, state, faultCase));
    std::string error;
    if (!device.Start(error)) {
      report.verdict = error;
      return report;
    }
    const Plan plan = PlanOf(faultCase);
    const SourceSet* sources = SourcesFor(plan.first, error);
    if (!sources) {
      report.verdict = error;
      return report;
    }
    CaseRun run{g, faultCase, device, MakeHome(folder / "home", endpoint), folder, report, {}, {}, std::chrono::minutes(30), {}, {}};
    if (reference) {
      const Tally& clean = reference->report.device;
      for (int i = 0; i < faultCase.powerCuts; ++i)
        run.cutAtRequests.push_back(clean.requests * static_cast<std::uint64_t>(i + 1) /
                                    static_cast<std::uint64_t>(faultCase.powerCuts + 1));
      // A hang: far past the clean time and every time-out the faults may cost.
      const double lossRate = faultCase.faults.dropIncomingRate + faultCase.faults.dropOutgoingRate +
                              (faultCase.faults.delayOutgoingMs ? faultCase.faults.delayOutgoingRate : 0.0);
      const double budget = 120.0 + 20.0 * reference->report.seconds +
                            4.0 * lossRate * static_cast<double>(clean.requests) * ReplyWaitMs(g) / 1000.0;
      run.limit = std::chrono::milliseconds(static_cast<long>(budget * 1000));
      report.cleanSeconds = reference->report.seconds;
    }
    auto media = MediaOf(g);
    if (plan.second) media.resize(1);
    for (std::size_t i = 0; i < media.size(); ++i) {
      const Medium& m = media[i];
      const std::uint64_t programsBefore = device.Totals().programs;
      if (faultCase.badBlock) {
        if (!StopsAtBadBlock(run, m, *sources)) break;
        continue;
      }
      if (reference && i < reference->report.programsByMedium.size()) ScheduleKills(run, i, reference->report);
      const bool written = WriteMedium(run, m, *sources, false);
      run.killAtPrograms.clear();  // a kill not reached before the medium was written
      report.programsByMedium.push_back(device.Totals().programs - programsBefore);
      if (!written) break;
      if (faultCase.restart && !device.Restart(error)) {
        run.problem = error;
        break;
      }
    }
    if (!device.Stop(error) && run.problem.empty()) run.problem = error;
    report.device = device.Totals();
    report.timeoutSeconds = static_cast<double>(report.device.Lost()) * ReplyWaitMs(g) / 1000.0;
    report.verdict = run.problem;
    report.passed = run.problem.empty();
    if (report.passed && !run.stoppedAt.empty()) {
      report.verdict = "stops: " + run.stoppedAt;
      report.stopped = true;
    }
    return report;
  }

  // On a clean link, every medium's table still lists the clip stored before the run.
  bool ListsPreClips(Generation g, const fs::path& state, const fs::path& folder, std::string& error) {
    Device device(Config(g, state));
    if (!device.Start(error)) return false;
    const ToolHome home = MakeHome(folder / "list-home", endpoint);
    for (const Medium& m : MediaOf(g)) {
      const RunResult result =
          RunProgram(Tool(g, {"list", m.name}), home.env, folder / ("list-" + m.name), std::chrono::minutes(5));
      if (!result.Exited(0) || !ListsClip(result.out, kPreClipNumber)) {
        error = m.name + " no longer lists media " + std::to_string(kPreClipNumber) + " (" + result.Describe() + ": " +
                Message(result) + ")";
        device.Stop(error);
        return false;
      }
    }
    return device.Stop(error);
  }

  // Reads the written clips back through the tool into AVI files.
  bool Export(Generation g, const fs::path& state, const fs::path& folder, std::map<std::string, fs::path>& out,
              long& peakRssKb, std::string& error, bool firstMediumOnly = false) {
    Device device(Config(g, state));
    if (!device.Start(error)) return false;
    const ToolHome home = MakeHome(folder / "home", endpoint);
    auto media = MediaOf(g);
    if (firstMediumOnly) media.resize(1);
    for (const Medium& m : media) {
      const fs::path file = folder / ("export-" + std::string(Name(g)) + "-" + m.name + ".avi");
      const RunResult result =
          RunProgram(Tool(g, {"export", m.name, std::to_string(kClipNumber), "-o", file.string(), "--force"}), home.env,
                     folder / ("export-" + m.name), std::chrono::minutes(30));
      peakRssKb = std::max(peakRssKb, result.peakRssKb);
      if (!result.Exited(0)) {
        error = "export of " + m.name + ": " + result.Describe() + ": " + Message(result);
        return false;
      }
      out[m.name] = file;
    }
    return device.Stop(error);
  }

  Reference* ReferenceFor(Generation g, const Plan& plan) {
    auto& refs = generations[g].references;
    if (auto it = refs.find(plan); it != refs.end()) return it->second.image ? &it->second : nullptr;
    Reference& ref = refs[plan];
    const std::string what = std::to_string(plan.first) + " frames, " + (plan.second ? "first medium" : "both media");
    FaultCase faultCase = Named("clean write: " + what);
    faultCase.frames = plan.first;
    faultCase.firstMediumOnly = plan.second;
    const fs::path folder = CaseFolder("reference-" + std::string(Name(g)) + "-" + what);
    ref.state = folder / "state";
    ref.report = WriteCase(g, faultCase, folder, ref.state, nullptr);
    ref.report.cleanSeconds = ref.report.seconds;
    std::string error;
    if (ref.report.passed) {
      ref.image = devsim::LoadDeviceImage(ref.state, g, error);
      if (!ref.image) ref.report.verdict = error;
    }
    ref.report.passed = ref.image != nullptr;
    if (ref.report.passed) ref.report.verdict = "reference";
    reports.push_back(ref.report);
    return ref.image ? &ref : nullptr;
  }

  void Case(Generation g, const FaultCase& faultCase) {
    if (!Selected(faultCase.name)) return;
    Reference* ref = ReferenceFor(g, PlanOf(faultCase));
    if (!ref) return;
    FaultCase actual = faultCase;
    const fs::path folder = CaseFolder(std::string(Name(g)) + "-" + faultCase.name);
    const fs::path state = folder / "state";
    const double requests = static_cast<double>(std::max<std::uint64_t>(ref->report.device.requests, 1));
    if (faultCase.expectedLost > 0) {
      actual.faults.dropIncomingRate = faultCase.expectedLost / requests;
      actual.faults.dropOutgoingRate = faultCase.expectedLost / requests;
    }
    if (faultCase.expectedLate > 0) {
      actual.faults.delayOutgoingMs = static_cast<std::uint32_t>(ReplyWaitMs(g) + 40);
      actual.faults.delayOutgoingRate = faultCase.expectedLate / requests;
    }
    if (faultCase.statusLost) {
      // A lost acknowledgement whose status request is lost too fails the write: the host
      // cannot know whether the device carried it out. Each lost status request costs its
      // whole reply wait, and the older device's write sends some 3000 of them as fences
      // behind reads of pages with equal pieces: a tenth of them keeps it to a minute.
      actual.faults.statusDropRate = g == Generation::HD ? 0.1 : 0.5;
      actual.faults.dropOutgoingRate = 6.0 / requests;
    }
    if (faultCase.badBlock) {
      // The first erase block of the first chip that the clean write took.
      const auto& before = *generations[g].baseImage;
      for (const std::uint32_t row : ref->image->flash.Rows(0)) {
        if (row < kSystemRows || before.flash.Find(0, row)) continue;
        actual.faults.badBlocks.push_back({0, row / devsim::kPagesPerBlock});
        break;
      }
    }
    CaseReport report = WriteCase(g, actual, folder, state, ref);
    if (report.passed) Judge(g, actual, *ref, state, folder, report);
    reports.push_back(report);
  }

  void Judge(Generation g, const FaultCase& faultCase, Reference& ref, const fs::path& state, const fs::path& folder,
             CaseReport& report) {
    std::string error;
    const auto image = devsim::LoadDeviceImage(state, g, error);
    if (!image) {
      report.passed = false;
      report.verdict = error;
      return;
    }
    if (!faultCase.badBlock && !report.stopped) {
      const devsim::ImageDifferences differences = devsim::CompareImages(*ref.image, *image);
      report.passed = differences.Same();
      // Every medium ended with a run that reported success, so a difference is a failure
      // reported as success.
      report.verdict = report.passed ? "exact" : "reported success, but the flash differs from the clean write: " +
                                                     differences.Summary();
      return;
    }
    // The allocation moved past the bad block: the pages differ in place, so the clips
    // are compared as the tool reads them back, and what was stored before page by page.
    const auto& before = *generations[g].baseImage;
    const devsim::ImageDifferences kept = devsim::CompareImages(
        before, *image,
        [&](int chip, std::uint32_t row) { return row >= kSystemRows && before.flash.Find(chip, row) != nullptr; },
        false);
    if (!kept.Same()) {
      report.passed = false;
      report.verdict = "clips stored before were changed: " + kept.Summary();
      return;
    }
    if (report.stopped) {
      // Stopped honestly; the device must hold nothing new but the pages of the stopped
      // write (no clip claims them), and its table must still list what was stored before.
      if (!ListsPreClips(g, state, folder, error)) {
        report.passed = false;
        report.verdict = "the write " + report.verdict + ", and " + error;
        return;
      }
      report.verdict = "expected: the write " + report.verdict + "; earlier clips untouched";
      return;
    }
    if (report.device.eraseFailures == 0) {
      report.passed = false;
      report.verdict = "the bad block was never erased (soak set-up)";
      return;
    }
    long rss = 0;
    // Only the media the case wrote: a quick run writes the first one alone.
    const bool firstMediumOnly = PlanOf(faultCase).second;
    if (ref.exports.empty() && !Export(g, ref.state, CaseFolder(std::string(Name(g)) + "-reference-export"),
                                       ref.exports, rss, error, firstMediumOnly)) {
      report.passed = false;
      report.verdict = "reference " + error;
      return;
    }
    std::map<std::string, fs::path> exports;
    if (!Export(g, state, folder, exports, rss, error, firstMediumOnly)) {
      report.passed = false;
      report.verdict = error;
      return;
    }
    for (const auto& [medium, file] : exports) {
      if (SameFile(file, ref.exports[medium])) continue;
      report.passed = false;
      report.verdict = medium + " reads back otherwise than the clean write";
      return;
    }
    report.verdict = "exact read-back, bad block skipped, earlier clips untouched";
  }

  // ---- malformed sources ----

  void Malformed(Generation g) {
    for (const MalformedSource& source : malformed) {
      const std::string name = "malformed " + source.name;
      if (!Selected(name)) continue;
      // The quick run keeps the sources that must be refused; those whose frames decode
      // after all write a whole clip.
      if (options.quick && source.decodable) continue;
      const Medium* medium = nullptr;
      const auto media = MediaOf(g);
      for (const Medium& m : media)
        if ((m.sources == Medium::Sources::TgaFolder) == source.tga &&
            (source.tga || m.sources == Medium::Sources::Fill))
          medium = &m;
      if (!medium) continue;  // TGA folders are for the newer generation only
      CaseReport report;
      const fs::path folder = StartCase(g, name, report);
      const fs::path state = folder / "state";
      Device device(Config(g, state));
      std::string error;
      if (!device.Start(error)) {
        report.verdict = error;
        reports.push_back(report);
        continue;
      }
      SourceSet bad = clips;
      bad.fill = source.path;
      bad.tgaFolder = source.path;
      RunResult result;
      for (int attempt = 0; attempt < 2; ++attempt) {
        // A status reply that comes late on a busy machine reads as a silent device: once more.
        result = RunProgram(WriteArgs(g, *medium, bad, kClipNumber, false, false),
                            MakeHome(folder / "home", endpoint).env, folder / ("run-" + std::to_string(attempt + 1)),
                            std::chrono::minutes(5));
        if (!result.Exited(3)) break;
      }
      device.Stop(error);
      report.runs = 1;
      report.seconds = result.seconds;
      report.peakRssKb = result.peakRssKb;
      report.device = device.Totals();
      const std::string said = Message(result);
      const auto image = devsim::LoadDeviceImage(state, g, error);
      const bool untouched = image && devsim::CompareImages(*generations[g].baseImage, *image, {}, false).Same() &&
                             report.device.programs == 0 && report.device.erases == 0;
      if (result.end != RunResult::End::Exited)
        report.verdict = result.Describe();
      else if (result.exitCode == 0 && source.decodable) {
        report.passed = true;
        report.verdict = "written: what is there reads cleanly whatever the headers say";
      } else if (result.exitCode == 0)
        report.verdict = "accepted (exit 0)";
      else if (said.empty())
        report.verdict = result.Describe() + " without a message";
      else if (!untouched)
        report.verdict = "refused, but the device was written: " + std::to_string(report.device.programs) +
                         " programs, " + std::to_string(report.device.erases) + " erases";
      else {
        report.passed = true;
        report.verdict = "refused (" + result.Describe() + "): " + said;
      }
      reports.push_back(report);
    }
  }

  // ---- long clips ----

  void LongClip(Generation g) {
    const std::string name = "long clip " + std::to_string(LongFrames(g)) + " frames";
    if (!Selected(name)) return;
    Reference* ref = ReferenceFor(g, PlanOf(Named("clean")));
    if (!ref) return;
    CaseReport report;
    const fs::path folder = StartCase(g, name, report);
    const fs::path state = folder / "state";
    std::string error;
    SourceSet sources;
    if (!SourceMaker(options.work / "sources", plainEnv)
             .Make("long-" + std::string(Name(g)), LongFrames(g), 3, false, sources, error)) {
      report.verdict = error;
      reports.push_back(report);
      return;
    }
    const Medium clip1 = MediaOf(g).front();
    long writeRss = 0, exportRss = 0, shortExportRss = 0;
    {
      Device device(Config(g, state));
      if (!device.Start(error)) {
        report.verdict = error;
        reports.push_back(report);
        return;
      }
      const RunResult result = RunProgram(WriteArgs(g, clip1, sources, kClipNumber, false, false),
                                          MakeHome(folder / "home", endpoint).env, folder / "write",
                                          std::chrono::minutes(60));
      device.Stop(error);
      report.runs = 1;
      report.seconds = result.seconds;
      report.device = device.Totals();
      writeRss = result.peakRssKb;
      if (!result.Exited(0)) {
        report.verdict = "write: " + result.Describe() + ": " + Message(result);
        reports.push_back(report);
        return;
      }
    }
    std::map<std::string, fs::path> exports;
    if (ref->exports.empty() && !Export(g, ref->state, CaseFolder(std::string(Name(g)) + "-reference-export"),
                                        ref->exports, shortExportRss, error)) {
      report.verdict = "reference " + error;
      reports.push_back(report);
      return;
    }
    report.peakRssKb = writeRss;
    if (!Export(g, state, folder, exports, exportRss, error, true)) {
      report.verdict = error + " (peak of the write " + Megabytes(writeRss) + ")";
      reports.push_back(report);
      return;
    }
    report.peakRssKb = std::max(writeRss, exportRss);
    const long shortWriteRss = ref->report.peakRssKb;
    report.passed = writeRss - shortWriteRss < kRssGrowthLimitKb &&
                    (shortExportRss == 0 || exportRss - shortExportRss < kRssGrowthLimitKb);
    report.verdict = std::string(report.passed ? "" : "MEMORY GROWS: ") + "peak write " + Megabytes(writeRss) +
                     " (" + std::to_string(ClipFrames()) + " frames: " + Megabytes(shortWriteRss) + "), export " +
                     Megabytes(exportRss) +
                     (shortExportRss ? " (" + std::to_string(ClipFrames()) + " frames: " + Megabytes(shortExportRss) + ")"
                                     : std::string());
    reports.push_back(report);
  }

  // ---- the starting device ----

  bool PrepareBase(Generation g, std::string& error) {
    PerGeneration& per = generations[g];
    const fs::path folder = CaseFolder(std::string(Name(g)) + "-starting-device");
    per.base = folder / "state";
    Device device(Config(g, per.base));
    if (!device.Start(error)) return false;
    const ToolHome home = MakeHome(folder / "home", endpoint);
    int step = 0;
    const auto tool = [&](const std::vector<std::string>& args) {
      const RunResult result = RunProgram(args, home.env, folder / ("step-" + std::to_string(++step)),
                                          std::chrono::minutes(10));
      if (!result.Exited(0)) {
        std::string command;
        for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
        error = "preparing the " + std::string(Name(g)) + " device:" + command + ": " + result.Describe() + ": " +
                Message(result);
      }
      return result.Exited(0);
    };
    for (const Medium& m : MediaOf(g)) {
      if (!tool(Tool(g, {"format", m.name, "--full"})) ||
          !tool(WriteArgs(g, m, preClip, kPreClipNumber, false, false)))
        return false;
    }
    if (!device.Stop(error)) return false;
    per.baseImage = devsim::LoadDeviceImage(per.base, g, error);
    return per.baseImage != nullptr;
  }

  std::vector<FaultCase> Cases(Generation g) const {
    const bool hd = g == Generation::HD;
    const auto loss = [](const std::string& name, double rate) {
      FaultCase c = Named(name);
      c.faults.dropIncomingRate = rate;
      c.faults.dropOutgoingRate = rate;
      c.firstMediumOnly = true;
      c.frames = 3;
      return c;
    };
    const auto late = [&](FaultCase c, double rate) {
      c.faults.delayOutgoingMs = static_cast<std::uint32_t>(ReplyWaitMs(g) + 40);
      c.faults.delayOutgoingRate = rate;
      return c;
    };
    FaultCase status = Named("status requests lost");
    status.statusLost = true;
    FaultCase bad = Named("bad erase block");
    bad.badBlock = true;

    if (options.quick) {
      // A few minutes on two cores: the first medium only, a handful of lost and late
      // datagrams, the faults grouped into few writes.
      FaultCase link = Named(hd ? "~20 lost + duplicated 0.5% + ~10 late" : "~20 lost + duplicated 5% + ~10 late");
      link.expectedLost = 10;
      link.expectedLate = 10;
      // The older device's write is some 115 000 exchanges and each duplicate there costs
      // a status round and the read-back of pages nearby: 0.5 % keeps the case to minutes.
      link.faults.duplicateRate = hd ? 0.005 : 0.05;
      // Bit flips: every write reads the stored clips' thumbnails (raw pages, no page code)
      // and writes them back, so a flip kept from that read would be stored for good; both
      // generations read them by majority. The older device meets them with its busy
      // polls, the newer one across its kills.
      FaultCase chip = Named(hd ? "busy polls 3 + bit flips 0.2%" : "busy polls 3");
      chip.busyPolls = 3;
      if (hd) chip.faults.bitFlipRate = 0.002;
      FaultCase cut = Named("power cut + restart");
      cut.powerCuts = 1;
      FaultCase kill = Named(hd ? "host killed x3" : "host killed x3 + bit flips 0.2%");
      kill.kills = 3;
      if (!hd) kill.faults.bitFlipRate = 0.002;
      return {Named("clean"), link, status, chip, bad, cut, kill};
    }
    FaultCase duplicate = Named("replies duplicated 5%");
    duplicate.faults.duplicateRate = 0.05;
    FaultCase busy = Named("busy polls 3");
    busy.busyPolls = 3;
    FaultCase flips = Named("bit flips 0.2%");
    flips.faults.bitFlipRate = 0.002;
    FaultCase restart = Named("device restarted between runs");
    restart.restart = true;
    FaultCase cuts = Named("power cut x5");
    cuts.powerCuts = 5;
    FaultCase kills = Named("host killed x20");
    kills.kills = 20;
    FaultCase combined = late(loss("lost 0.2% + duplicated 5% + late 0.2%", 0.002), 0.002);
    combined.faults.duplicateRate = 0.05;
    FaultCase killRestart = Named("host killed x3 + restarts + bit flips");
    killRestart.kills = 3;
    killRestart.restart = true;
    killRestart.faults.bitFlipRate = 0.002;
    FaultCase cutDuplicate = Named("power cut x2 + duplicated 5%");
    cutDuplicate.powerCuts = 2;
    cutDuplicate.faults.duplicateRate = 0.05;
    std::vector<FaultCase> cases{Named("clean"), loss("lost 1%", 0.01)};
    // The older device's shortest write is some 115 000 requests: at 5 % and 20 % loss its
    // reply waits alone would take 40 minutes and hours; the newer device runs them on a
    // one-frame clip.
    if (!hd) {
      cases.push_back(loss("lost 5%", 0.05));
      // One read gets one 50 ms window, and the driver tries a piece six times: at 20 %
      // loss each way the channel's table (some 300 pieces) is rarely read whole. The
      // write must fail honestly and damage nothing.
      FaultCase heavy = loss("lost 20%", 0.20);
      heavy.frames = 1;
      heavy.honestRuns = 3;
      cases.push_back(heavy);
    }
    FaultCase lateOnly = late(loss("late 0.5%", 0.0), 0.005);
    cases.insert(cases.end(), {duplicate, lateOnly, status, busy, flips, bad, restart, cuts, kills, combined,
                               killRestart, cutDuplicate});
    return cases;
  }

  bool Run() {
    std::string error;
    fs::create_directories(options.work);
    SourceMaker maker(options.work / "sources", plainEnv);
    std::printf("soak: making sources in %s\n", (options.work / "sources").c_str());
    std::fflush(stdout);
    if (!maker.Make("pre", 3, 2, true, preClip, error) || !maker.Make("clip", ClipFrames(), 1, true, clips, error) ||
        !maker.MakeMalformed(clips, malformed, error)) {
      std::fprintf(stderr, "soak: %s\n", error.c_str());
      return false;
    }
    for (const Generation g : options.generations) {
      std::printf("soak: %s device on %s:%u\n", Name(g), endpoint.deviceAddress.c_str(), endpoint.port);
      std::fflush(stdout);
      if (!PrepareBase(g, error)) {
        CaseReport report;
        report.name = "starting device";
        report.generation = g;
        report.verdict = error;
        reports.push_back(report);
        continue;
      }
      for (const FaultCase& faultCase : Cases(g)) {
        const std::size_t before = reports.size();
        Case(g, faultCase);
        for (std::size_t i = before; i < reports.size(); ++i) Progress(reports[i]);
      }
      const std::size_t before = reports.size();
      Malformed(g);
      if (!options.quick) LongClip(g);
      for (std::size_t i = before; i < reports.size(); ++i) Progress(reports[i]);
    }
    return std::all_of(reports.begin(), reports.end(), [](const CaseReport& r) { return r.passed; }) &&
           !reports.empty();
  }

  static void Progress(const CaseReport& r) {
    std::printf("soak: %-5s %-40s %s %s (%.1f s)\n", Name(r.generation), r.name.c_str(), r.passed ? "ok  " : "FAIL",
                r.verdict.c_str(), r.seconds);
    std::fflush(stdout);
  }
};

Campaign::Campaign(CampaignOptions options) : options_(std::move(options)) {}

bool Campaign::Run() {
  Impl impl(options_, reports_);
  return impl.Run();
}

std::string Campaign::Table() const {
  std::ostringstream out;
  char line[512];
  std::snprintf(line, sizeof line, "%-4s %-38s %-4s %4s %8s %6s %6s %6s %5s %5s %8s %8s %6s %6s %8s %-16s %s\n", "gen",
                "fault", "res", "runs", "wall s", "xclean", "lost", "dup", "late", "int", "t-out s", "overhd s",
                "progs", "erases", "peak", "host", "verdict");
  out << line;
  for (const CaseReport& r : reports_) {
    const double overhead = r.seconds - r.cleanSeconds - r.timeoutSeconds;
    std::snprintf(line, sizeof line, "%-4s %-38s %-4s %4d %8.1f %6.2f %6llu %6llu %5llu %5d %8.1f %8.1f %6llu %6llu %8s %-16s %s\n",
                  r.generation == wire::Generation::HD ? "hd" : "plus", r.name.substr(0, 38).c_str(),
                  r.passed ? "ok" : "FAIL", r.runs, r.seconds, r.cleanSeconds > 0 ? r.seconds / r.cleanSeconds : 0.0,
                  static_cast<unsigned long long>(r.device.droppedIn + r.device.droppedOut + r.device.statusIgnored),
                  static_cast<unsigned long long>(r.device.duplicated), static_cast<unsigned long long>(r.device.delayed),
                  r.interruptions, r.timeoutSeconds, r.cleanSeconds > 0 ? overhead : 0.0,
                  static_cast<unsigned long long>(r.device.programs), static_cast<unsigned long long>(r.device.erases),
                  Megabytes(r.peakRssKb).c_str(), r.host.c_str(), r.verdict.c_str());
    out << line;
  }
  return out.str();
}

}  // namespace zantor::soak
