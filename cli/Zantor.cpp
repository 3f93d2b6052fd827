/*
 * Turns an argument list into one command run and its exit status. RunZantor builds a CLI11 tree
 * with a separate Parsed for each generation, and scans the raw words first, so that a mistyped
 * generation or command gets a suggestion instead of the parser's message. After the parse, Runner
 * completes the request from Parsed and checks names, files and manifest. Only then does it
 * resolve the device address, take the lock and hand over to RunLoad or to the tool of the
 * generation. The make-raw command leaves before the address and the lock, since it needs no
 * device.
 */
#include "cli/Zantor.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "cli/Context.h"
#include "cli/HdTool.h"
#include "cli/Load.h"
#include "cli/Manifest.h"
#include "cli/OutputFile.h"
#include "cli/PlusTool.h"
#include "cli/Suggest.h"
#include "platform/SingleInstance.h"
#include "version/Version.h"

namespace zantor::cli {
namespace {

namespace fs = std::filesystem;

// Plain text shown under the help. The slot names, the number range and the exit codes are
// repeated here by hand, so a change to any of them in the code has to be made here too.
constexpr const char* kFooter = R"(Channels (plus) and media (hd) are named as the windows show them, in any case:
"Clip 1" (clip1), "Clip 2" (clip2), "SuperWipe" / "Super wipe" (superwipe), "Logo" (logo).
Clip numbers are 1 .. 100. The device address comes from --device ADDR[:PORT], else from
the environment variable ZANTOR_DEVICE (the same form), else from Addr and Port of itf_ip.ini
in $XDG_CONFIG_HOME/zantor (default ~/.config/zantor).

Exit codes:
  0  done
  1  failed (also a --verify that found a page differing from what was sent)
  2  usage: bad option, name, number or file, or an answer the device asked for is missing
  3  the device is not answering
  4  not enough free space on the channel or medium
  5  interrupted (Ctrl-C); a write goes on with the same command and --continue)";

// What the options of one generation's commands fill in.
struct Parsed {
  // CLI11 keeps references to these members and writes through them while parsing, so a Parsed
  // must stay alive and in place until the parse is over.
  std::string slot;
  // Partly filled by the parser itself (number, verify, replace and the like); Runner::Run adds
  // the slot, the paths and the flag pairs.
  WriteRequest request;
  ExportRequest exportRequest;
  std::string fill, alpha, wipe, tga, raw, out, manifest;
  // Each choice has two flags, so "neither given" can be told apart and leaves the request's own
  // default standing.
  bool loop = false, noLoop = false, continueWrite = false, newWrite = false;
  bool full = false, format = false, dryRun = false;
  // For delete, cue and export; write has its number in the request, because there it may be left
  // out.
  int number = 0;

  // The subcommands belong to their CLI::App; these pointers only serve to ask which one was
  // parsed. makeRaw stays null for hd.
  CLI::App* status = nullptr;
  CLI::App* list = nullptr;
  CLI::App* write = nullptr;
  CLI::App* makeRaw = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* formatCommand = nullptr;
  CLI::App* cue = nullptr;
  CLI::App* exportCommand = nullptr;
  CLI::App* load = nullptr;
};

// Declares the commands of one generation and binds their options to `p`. Several commands share a
// member (slot, fill, out, number), which works because exactly one command is accepted per run.
void AddCommands(CLI::App& gen, Parsed& p, Generation generation) {
  const bool plus = generation == Generation::Plus;
  const std::string slotHelp = std::string(plus ? "channel" : "medium") + ": clip1, clip2, superwipe, logo";
  // Both ends are included: 1 and 100 pass, 0 and 101 are refused by the parser.
  const auto numberRange = CLI::Range(1, 100);

  p.status = gen.add_subcommand("status", "link state, chip identifiers, counters");
  p.list = gen.add_subcommand("list", "stored clips: number, frames, audio, blocks" +
                                          std::string(plus ? "" : ", comment") + "; free blocks");
  p.list->add_option("slot", p.slot, slotHelp);

  CLI::App* w = p.write = gen.add_subcommand("write", "write a clip from its sources");
  w->add_option("slot", p.slot, slotHelp)->required();
  // Not marked as required, because with plus a TGA folder or a raw file can take its place;
  // MissingSource asks for it in the other cases.
  w->add_option("fill", p.fill, "fill video");
  w->add_option("--alpha", p.alpha, "alpha (key) video of a logo or super wipe");
  w->add_option("--wipe", p.wipe, "wipe video of a super wipe");
  w->add_option("--number", p.request.number, "clip number 1 .. 100 (default: the first free one)")->check(numberRange);
  // The inner add_flag returns the option it has just made, which is then named as the one that
  // --loop excludes; giving both is a parse error.
  w->add_flag("--loop", p.loop, "the clip loops (Clip 1, Clip 2; the default)")->excludes(
      w->add_flag("--no-loop", p.noLoop, "the clip ends on held frames"));
  w->add_flag("--continue", p.continueWrite, "continue the interrupted write")->excludes(
      w->add_flag("--new", p.newWrite, "drop the interrupted write and write anew"));
  w->add_flag("--verify", p.request.verify, "read every page back and compare it with what was sent");
  w->add_flag("--replace", p.request.replace, "write over a clip stored under the same number");
  w->add_flag("--accept-short", p.request.acceptShort,
              "write a source cut short (fewer frames than its header declares) as the shorter clip");
  // The options of the other generation are not declared at all, so for hd the tga and raw paths
  // stay empty in every later check.
  if (plus) {
    w->add_option("--tga", p.tga, "a folder of TGA images (with its WAV file) instead of AVI sources");
    w->add_option("--cut", p.request.cut, "cut point of a TGA super wipe (frame)")->check(CLI::NonNegativeNumber);
    w->add_option("--raw", p.raw, "a raw file made by make-raw");
  } else {
    w->add_option("--comment", p.request.comment, "comment stored with the clip (default \"No comment\")");
    w->add_flag("--timecode", p.request.timecode, "burn the timecode into the pictures");
  }

  if (plus) {
    CLI::App* m = p.makeRaw = gen.add_subcommand("make-raw", "convert sources into a raw file (no device)");
    m->add_option("slot", p.slot, slotHelp)->required();
    m->add_option("fill", p.fill, "fill video")->required();
    m->add_option("--alpha", p.alpha, "alpha (key) video");
    m->add_option("--wipe", p.wipe, "wipe video");
    m->add_option("-o,--output", p.out, "the raw file to write (made under a temporary name, renamed when complete)")
        ->required();
  }

  p.remove = gen.add_subcommand("delete", "delete a stored clip");
  p.remove->add_option("slot", p.slot, slotHelp)->required();
  p.remove->add_option("number", p.number, "clip number")->required()->check(numberRange);

  p.formatCommand = gen.add_subcommand("format", "format the chips of a channel (quick unless --full)");
  p.formatCommand->add_option("slot", p.slot, slotHelp)->required();
  p.formatCommand->add_flag("--full", p.full, "erase every block, marking those that fail as bad");

  p.cue = gen.add_subcommand("cue", "put a stored clip on air");
  p.cue->add_option("slot", p.slot, slotHelp)->required();
  p.cue->add_option("number", p.number, "clip number")->required()->check(numberRange);

  CLI::App* e = p.exportCommand = gen.add_subcommand("export", "read a clip back and save it as an AVI");
  e->add_option("slot", p.slot, slotHelp)->required();
  e->add_option("number", p.number, "clip number")->required()->check(numberRange);
  e->add_option("-o,--output", p.out, "the AVI file to write")->required();
  e->add_flag("--force", p.exportRequest.force, "write over an existing file");
  if (!plus) e->add_option("--chip", p.exportRequest.chip, "the chip whose plane is shown (default the first)");
  e->add_flag("--colour,--color", p.exportRequest.colour,
              "luma and chroma together: the colour picture the device plays, with the sound");
  e->add_option("--codec", p.exportRequest.codec, "video codec: rawvideo (uncompressed, the default) or ffv1 (lossless)")
      ->check(CLI::IsMember({"rawvideo", "ffv1"}));

  CLI::App* l = p.load = gen.add_subcommand("load", "write a whole set of clips from a JSON manifest");
  l->add_option("manifest", p.manifest, "MANIFEST.json (its form below)")->required();
  l->add_flag("--dry-run", p.dryRun, "say what would be written, skipped and continued; write nothing");
  l->footer(kManifestHelp);
  l->add_flag("--format", p.format, "format the channels of the manifest first");
  // Shares its member with the --verify of write; Run passes it on in LoadOptions.
  l->add_flag("--verify", p.request.verify, "verify every clip written");

  // An empty filter yields all declared subcommands, not just the parsed ones. Fallthrough passes
  // options a command does not know up to its parents, so "zantor plus list --json" works as well
  // as --json in front.
  for (CLI::App* sub : gen.get_subcommands({})) sub->fallthrough();
}

// A file of the folder that the TGA page takes for an image (its name says "tga").
bool HoldsTgaImages(const fs::path& folder) {
  // With an error code instead of exceptions, a folder that cannot be opened skips the loop and
  // counts as holding no images.
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error) && it->path().filename().string().find("tga") != std::string::npos) return true;
  return false;
}

// A source file that is not there is a usage error, said before the device is touched.
std::optional<std::string> MissingFile(const WriteRequest& r) {
  // An empty path means that the option was not given and is passed over; the first file not found
  // is the one reported.
  for (const fs::path* path : {&r.fill, &r.alpha, &r.wipe, &r.raw}) {
    if (!path->empty() && !fs::is_regular_file(*path)) return path->string() + ": no such file";
  }
  if (!r.tga.empty() && !fs::is_directory(r.tga)) return r.tga.string() + ": no such folder";
  if (!r.tga.empty() && !HoldsTgaImages(r.tga)) return r.tga.string() + ": the folder holds no TGA images";
  return std::nullopt;
}

// The sources a write of the slot needs.
std::optional<std::string> MissingSource(Generation generation, const std::string& command, const WriteRequest& r) {
  // A raw file or a TGA folder replaces the separate videos, so none of them is asked for.
  if (!r.raw.empty() || !r.tga.empty()) return std::nullopt;
  const std::string name = command + " " + SlotName(generation, r.slot);
  if (r.fill.empty()) return name + ": the fill video is missing";
  // Slot 2 is the super wipe and needs alpha and wipe besides the fill; slot 3, the logo, needs
  // only alpha; slots 0 and 1 need neither.
  if ((r.slot == 2 || r.slot == 3) && r.alpha.empty()) return name + ": --alpha is missing";
  if (r.slot == 2 && r.wipe.empty()) return name + ": --wipe is missing";
  return std::nullopt;
}

// Takes one parsed command from its checks to its exit status. It holds references only, so the
// Context and the Parsed must outlive it, and Run changes both: it completes the request and
// stores the device address.
class Runner {
 public:
  Runner(Context& ctx, Parsed& p) : ctx_(ctx), p_(p) {}

  int Run() {
    CLI::App* command = nullptr;
    // The null test is needed for make-raw, which hd does not have.
    for (CLI::App* sub : std::initializer_list<CLI::App*>{p_.status, p_.list, p_.write, p_.makeRaw, p_.remove, p_.formatCommand, p_.cue,
                          p_.exportCommand, p_.load})
      if (sub && sub->parsed()) command = sub;
    if (!command) return ToInt(ExitCode::Usage);
    // Set before the first call of Usage, which puts this name on its message.
    name_ = command->get_name();

    // Stays empty when no slot was named, as with status, load and a bare list; RunWith passes it
    // on in that form.
    std::optional<int> slot;
    if (!p_.slot.empty()) {
      slot = ParseSlotName(p_.slot);
      if (!slot)
        return Usage("unknown " + std::string(ctx_.generation == Generation::Plus ? "channel" : "medium") + " \"" +
                     p_.slot + "\": use one of " + SlotNameList());
    }
    WriteRequest& w = p_.request;
    // The request has no "none", so 0 goes in here; commands with an optional slot read `slot`
    // instead.
    w.slot = slot.value_or(0);
    w.fill = p_.fill;
    w.alpha = p_.alpha;
    w.wipe = p_.wipe;
    w.tga = p_.tga;
    w.raw = p_.raw;
    // Written only when a flag was given; an unconditional copy would turn a missing --loop into a
    // request not to loop.
    if (p_.loop) w.loop = true;
    if (p_.noLoop) w.loop = false;
    if (p_.continueWrite) w.continueWrite = true;
    if (p_.newWrite) w.continueWrite = false;
    // Files named but absent are reported before sources not named at all.
    if (command == p_.write || command == p_.makeRaw) {
      if (auto missing = MissingFile(w)) return Usage(*missing);
      if (auto missing = MissingSource(ctx_.generation, name_, w)) return Usage(*missing);
    }
    // Ends here, ahead of the address and the lock, so a raw file can be made while another
    // program uses the device.
    if (command == p_.makeRaw) {
      std::string error;
      if (!CheckOutputTarget(p_.out, true, error)) return Usage(error);
      return ToInt(PlusTool(ctx_).MakeRaw(w, p_.out));
    }
    if (command == p_.load && !fs::is_regular_file(p_.manifest)) return Usage(p_.manifest + ": no such file");
    if (command == p_.load) {
      // The manifest is checked whole before the device is touched.
      std::string error;
      if (!CheckManifest(p_.manifest, error)) return Usage(error);
    }
    // Checked before the device is opened, so an unusable output path is reported without reading
    // a clip first.
    if (command == p_.exportCommand) {
      std::string error;
      if (!CheckExportTarget(p_.out, p_.exportRequest.force, error)) return Usage(error);
    }

    std::string error;
    const auto target = ResolveDevice(ctx_.global.device, error);
    if (!target) return Usage(error);
    // RunLoad and the tools get the address through the context, so it has to be stored before
    // either starts.
    ctx_.target = *target;
    // Kept in a local so that it lasts until Run returns and spans the whole command; load takes
    // it for a dry run too.
    const auto lock = platform::SingleInstanceLock::Acquire();
    if (!lock)
      return ToInt(ctx_.Fail(name_, ExitCode::Failed, "another Zantor program is using the device (close it first)"));

    // The values go in by position: format, verify, dry run.
    if (command == p_.load) return ToInt(RunLoad(ctx_, p_.manifest, LoadOptions{p_.format, w.verify, p_.dryRun}));
    return ToInt(ctx_.generation == Generation::Hd ? RunWith<HdTool>(command, slot) : RunWith<PlusTool>(command, slot));
  }

 private:
  int Usage(const std::string& text) { return ToInt(ctx_.Fail(name_, ExitCode::Usage, text)); }

  // Compiled for HdTool and PlusTool alike, so both must offer every method called here with
  // matching arguments. load and make-raw have returned before this point.
  template <class Tool>
  ExitCode RunWith(CLI::App* command, std::optional<int> slot) {
    Tool tool(ctx_);
    // Open gives an exit code on failure and nothing on success.
    if (auto failed = tool.Open(name_, slot)) return *failed;
    if (command == p_.status) return tool.Status();
    if (command == p_.list) return tool.List(slot);
    if (command == p_.write) return tool.Write(p_.request);
    if (command == p_.remove) return tool.Delete(*slot, p_.number);
    if (command == p_.formatCommand) return tool.Format(*slot, p_.full);
    if (command == p_.cue) return tool.Cue(*slot, p_.number);
    // Export is what remains after the tests above; a new command needs its own line before this
    // one, or it would run as an export.
    return tool.Export(ExportFor(*slot));
  }

  // Works on a copy: force, chip, colour and codec come from the parser, while slot, number and
  // output path are added from where they are kept.
  ExportRequest ExportFor(int slot) {
    ExportRequest e = p_.exportRequest;
    e.slot = slot;
    e.number = p_.number;
    e.out = p_.out;
    return e;
  }

  Context& ctx_;
  Parsed& p_;
  std::string name_ = "zantor";
};

// These lists must match AddCommands. A command declared there but absent here is turned away by
// UnknownName before the parser sees it.
const std::vector<std::string> kHdCommands{"status", "list", "write", "delete", "format", "cue", "export", "load"};
const std::vector<std::string> kPlusCommands{"status", "list", "write", "make-raw", "delete", "format", "cue", "export", "load"};

// Where the command line names its generation and command, as far as it does.
struct Named {
  // Empty while generationText is set means that the word typed is no generation.
  std::optional<Generation> generation;
  std::string generationText;  // the word typed in the generation's place
  std::string command;         // the word typed in the command's place
  bool json = false;
};

// Finds the names without CLI11, so they are known even if the parse fails. "--device ADDR plus
// lsit Logo" gives generation plus and command "lsit"; the words after the command are ignored.
Named ScanNames(const std::vector<std::string>& args) {
  Named named;
  bool valueNext = false;
  for (const std::string& a : args) {
    if (a == "--") break;
    if (valueNext) {
      valueNext = false;
      continue;
    }
    if (a == "--json") named.json = true;
    // The word after --device is an address and must not be taken for a generation. The other
    // options with values belong to a command, so they come after its word, when both names are
    // already set.
    if (a == "--device") valueNext = true;
    if (a.empty() || a[0] == '-') continue;
    if (named.generationText.empty()) {
      named.generationText = a;
      if (a == "hd") named.generation = Generation::Hd;
      if (a == "plus") named.generation = Generation::Plus;
      if (!named.generation) break;
    } else if (named.command.empty()) {
      named.command = a;
    }
  }
  return named;
}

// A word in the place of the generation or the command that names none: what is nearest.
std::optional<std::string> UnknownName(const Named& named) {
  // "pls" is one edit from "plus" and gets the suggestion; "h" is too short for one and gets the
  // plain hint.
  if (!named.generationText.empty() && !named.generation) {
    const auto near = Nearest(named.generationText, {"hd", "plus"});
    return "unknown generation \"" + named.generationText + "\"" +
           (near ? "; did you mean \"" + *near + "\"?" : std::string("; use hd or plus"));
  }
  // Nothing to judge yet; a missing word is left to the parser, which requires a subcommand at
  // both levels.
  if (!named.generation || named.command.empty()) return std::nullopt;
  const bool plus = *named.generation == Generation::Plus;
  const auto& mine = plus ? kPlusCommands : kHdCommands;
  if (std::find(mine.begin(), mine.end(), named.command) != mine.end()) return std::nullopt;
  const auto& other = plus ? kHdCommands : kPlusCommands;
  const std::string gen = plus ? "plus" : "hd";
  // Asked before the spelling: "hd make-raw" is typed correctly and only belongs to plus, so a
  // nearest name would mislead.
  if (std::find(other.begin(), other.end(), named.command) != other.end())
    return named.command + " is a command of zantor " + (plus ? "hd" : "plus") + " only, not of " + gen;
  const auto near = Nearest(named.command, mine);
  return "unknown command \"" + named.command + "\" for " + gen +
         (near ? "; did you mean \"" + *near + "\"?" : "; see zantor " + gen + " --help");
}

// A usage error found before a command runs: said on the error stream, and as a JSON
// result with --json.
int UsageError(const Named& named, const std::string& text, std::ostream& out, std::ostream& err) {
  // The parse has not succeeded, so the options are default ones with only json carried over.
  // Context needs a generation even if none was recognised; Plus then stands in.
  GlobalOptions global;
  global.json = named.json;
  Context ctx(named.generation.value_or(Generation::Plus), global, out, err, false);
  return ToInt(ctx.Fail(named.command.empty() ? "zantor" : named.command, ExitCode::Usage, text));
}

}  // namespace

int RunZantor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  CLI::App app{"zantor: loads, checks and exports the clips of a Zantor device (hd: Zantor_HD's, plus: Zantor_Plus's)",
               "zantor"};
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", "zantor " ZANTOR_VERSION, "the version of the tools, then exit");
  GlobalOptions global;
  app.add_option("--device", global.device, "device address ADDR or ADDR:PORT (else ZANTOR_DEVICE, else itf_ip.ini)");
  app.add_flag("--json", global.json, "one JSON object per result on the output");
  app.add_flag("--quiet", global.quiet, "no progress lines and messages");
  app.add_flag("--take-over", global.takeOver, "take the device over when another program holds it (hd)");
  CLI::App* hd = app.add_subcommand("hd", "the older generation (Zantor_HD's device)");
  CLI::App* plus = app.add_subcommand("plus", "the newer generation (Zantor_Plus's device)");
  // One for each generation, as both command trees are declared before it is known which will be
  // used.
  Parsed hdParsed, plusParsed;
  // The tuples hold pointers, so the copies made by the loop still lead to the real subcommands
  // and Parsed objects.
  for (auto [gen, parsed, generation] : {std::tuple{hd, &hdParsed, Generation::Hd}, std::tuple{plus, &plusParsed, Generation::Plus}}) {
    gen->require_subcommand(1);
    gen->fallthrough();
    AddCommands(*gen, *parsed, generation);
  }

  const Named named = ScanNames(args);
  const bool wantsHelp = std::find(args.begin(), args.end(), "--help") != args.end() ||
                         std::find(args.begin(), args.end(), "-h") != args.end();
  // Skipped when help is asked for, so the parser can print it even beside an unknown word.
  if (auto unknown = UnknownName(named); unknown && !wantsHelp) return UsageError(named, *unknown, out, err);
  // The pointers lead into the strings of `args`, which must not change before the parse ends. The
  // first entry is the program's name, which CLI11 does not parse as an argument.
  std::vector<const char*> argv{"zantor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, with exit code 0; these print their text even
    // with --json.
    if (e.get_exit_code() == 0 || !named.json) {
      const int code = app.exit(e, out, err);
      // CLI11 has error codes of its own, from 100 up; they are folded into Usage so that the exit
      // status keeps to the documented values.
      return code == 0 ? ToInt(ExitCode::Done) : ToInt(ExitCode::Usage);
    }
    return UsageError(named, e.what(), out, err);
  }
  // The parse succeeded with exactly one generation, so if it was not hd it was plus. The Parsed
  // handed to Runner must be of that same generation, as the other one was never filled.
  const Generation generation = hd->parsed() ? Generation::Hd : Generation::Plus;
  Context ctx(generation, global, out, err, errIsTerminal);
  Runner runner(ctx, generation == Generation::Hd ? hdParsed : plusParsed);
  return runner.Run();
}

}  // namespace zantor::cli
