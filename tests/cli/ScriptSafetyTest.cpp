// `zantor` as scripts rely on it: usage errors in JSON with a suggestion, output that
// cannot be written, settings files that are not what they should be, ZANTOR_DEVICE,
// the checked manifest and --dry-run, and the files export and make-raw leave behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "CliRig.h"
#include "cli/ProgressLine.h"
#include "cli/Suggest.h"

namespace zantor::clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result is used both as the generation word in manifest entries and to choose the suffix of
// parameterised test names, so it must stay exactly what `zantor` takes on its command line.
// Whatever is not HD comes out as "plus".
std::string Generation(wire::Generation g) { return g == wire::Generation::HD ? "hd" : "plus"; }
// Chip numbers count from 0 without gaps: 0 to 11 for HD and 0 to 10 for Plus. DryRunTest hands
// the list to Flash() to compare the whole flash before and after a command.
std::vector<int> AllChips(wire::Generation g) {
  std::vector<int> chips(g == wire::Generation::HD ? 12 : 11);
  for (std::size_t i = 0; i < chips.size(); ++i) chips[i] = static_cast<int>(i);
  return chips;
}

// Binary mode keeps CR LF, NUL and other odd bytes as given, which the settings cases depend on.
// An existing file is replaced. The stream is a temporary that closes at the end of the statement,
// so the text is on disk before a child process is started.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string and not as an error. A comparison with
// "mine" therefore fails both when the file was changed and when it was deleted.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A three-frame source stored under `number` on Clip 1 of a formatted channel.
void StoreClip(CliRig& rig, int number) {
  // A failed ASSERT returns from this helper only, which is why it must be void: the failure is
  // recorded, but the calling test goes on. The full format clears Clip 1, so a test that stores
  // several clips must call this before it stores the others.
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  const RunResult run = rig.Zantor({"write", "clip1", rig.Source(3).string(), "--number", std::to_string(number)});
  ASSERT_EQ(run.exit, 0) << run.err;
}

// ---- usage errors ---------------------------------------------------------------------

struct UsageJsonCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  std::vector<std::string> args;  // after --device ... --json <generation>; FOLDER is the rig's folder
  const char* command;            // the JSON result's "command"
  const char* said;               // a part of the error
};

// The tuple pairs a generation with a case, so the seven rows of the table run as fourteen tests.
class UsageJsonTest : public ::testing::TestWithParam<std::tuple<wire::Generation, UsageJsonCase>> {};

// The error must appear twice, in the JSON result and as text on stderr, and the simulator's
// receive counter must still be 0. That proves that the arguments and the output path are checked
// before the device is spoken to.
TEST_P(UsageJsonTest, ExitTwoWithTheErrorAsJsonAndNothingSent) {
  const auto& [generation, c] = GetParam();
  CliRig rig(generation);
  WriteText(rig.Folder() / "exists.avi", "mine");
  fs::create_directories(rig.Folder() / "emptytga");
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    // substr(7) drops "FOLDER/" with its slash: "FOLDER/none/x.avi" becomes "none/x.avi" below the
    // rig's folder. The slash is required, since a bare "FOLDER" has only six characters and
    // substr(7) would throw.
    if (a.rfind("FOLDER", 0) == 0) a = (rig.Folder() / a.substr(7)).string();
    if (a == "SOURCE") a = rig.Source(1).string();
  }
  const RunResult run = rig.Zantor(args);
  EXPECT_EQ(run.exit, 2) << run.err;
  const json result = run.Last();
  // The defaults given to value() here and below are wrong answers on purpose: a result without
  // "ok" reads as true, one without "exit" as -1, and so a missing key fails the test instead of
  // passing unnoticed.
  EXPECT_EQ(result.value("ok", true), false) << run.out;
  EXPECT_EQ(result.value("exit", -1), 2);
  EXPECT_EQ(result.value("command", ""), c.command);
  EXPECT_NE(result.value("error", "").find(c.said), std::string::npos) << result.dump();
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  EXPECT_EQ(rig.Sim().GetCounters().received, 0u);
  EXPECT_EQ(ReadText(rig.Folder() / "exists.avi"), "mine");
}

// For a mistyped command the JSON names the word as typed, so "statsu" is expected as the command
// while the error suggests "status". The export rows ask for a clip on a channel that was not
// formatted, yet the error is about the file or codec, because those are looked at first.
const UsageJsonCase kUsageJsonCases[] = {
    {"MistypedCommand", {"statsu"}, "statsu", "did you mean \"status\""},
    {"MistypedList", {"lsit", "clip1"}, "lsit", "did you mean \"list\""},
    {"UnknownOption", {"list", "--sparkle"}, "list", "--sparkle"},
    {"NumberOutOfRange", {"delete", "clip1", "101"}, "delete", "101"},
    {"ExportOverAnExistingFile", {"export", "clip1", "1", "-o", "FOLDER/exists.avi"}, "export", "--force"},
    {"ExportIntoAMissingFolder", {"export", "clip1", "1", "--output", "FOLDER/none/x.avi"}, "export",
     "No such file or directory"},
    {"UnknownCodec", {"export", "clip1", "1", "-o", "FOLDER/x.avi", "--codec", "h264"}, "export", "h264"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsageJsonTest,
                         ::testing::Combine(::testing::Values(wire::Generation::HD, wire::Generation::Plus),
                                            ::testing::ValuesIn(kUsageJsonCases)),
                         [](const auto& info) {
                           // Each row is run for both generations, so its name alone would appear
                           // twice. The prefix keeps them apart, as in HdMistypedList and
                           // PlusMistypedList.
                           return std::string(std::get<0>(info.param) == wire::Generation::HD ? "Hd" : "Plus") +
                                  std::get<1>(info.param).name;
                         });

// Errors of one generation only, and those said before a generation is known.
TEST(UsageJsonTest, OtherGenerationsCommandsAndMistypedGenerations) {
  ProgramHome home;
  // A file that is not an image makes the folder exist and hold something, so the expected error
  // can only be about the lack of TGA images and not about a missing folder.
  WriteText(home.Root() / "emptytga" / "readme.txt", "no images");
  // These rows hold the complete command line, since the generation word itself is wrong in one of
  // them and a command is given to the wrong generation in another. The --tga row names a device
  // address but expects the error about the folder, so the images are checked before a connection
  // matters.
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--json", "hd", "make-raw", "clip1", "x.avi", "-o", "x.raw"}, "command of zantor plus only"},
      {{"--json", "hdd", "list"}, "did you mean \"hd\""},
      {{"--json", "plus", "make-raw", "logo", "SOURCE", "-o", "FOLDER"}, "make-raw Logo: --alpha is missing"},
      {{"--json", "--device", "127.0.0.1:1", "plus", "write", "clip1", "--tga", "TGA"}, "holds no TGA images"},
  };
  const std::string source = (home.Root() / "src.avi").string();
  // A real one-frame AVI for the Logo row: with a readable source in place, the missing --alpha is
  // what is left to complain about.
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 1 -c:v mjpeg " + source);
  for (Case& c : cases) {
    for (std::string& a : c.args) {
      // Here the placeholders stand for whole arguments, and FOLDER becomes the path of an output
      // file, unlike in the parameterised test above, where it is a prefix.
      if (a == "SOURCE") a = source;
      if (a == "FOLDER") a = (home.Root() / "x.raw").string();
      if (a == "TGA") a = (home.Root() / "emptytga").string();
    }
    const RunResult run = Child(c.args, home.Root()).Wait();
    EXPECT_EQ(run.exit, 2) << c.args[2];
    EXPECT_EQ(run.Last().value("exit", -1), 2) << run.out;
    EXPECT_NE(run.Last().value("error", "").find(c.said), std::string::npos) << run.out;
  }
}

// The rows cover swapped letters, a left-out letter and a capital. Words that resemble no command,
// such as "zzzzzz", or are too short to tell, such as "x", must give no suggestion, since a wrong
// one would mislead more than none.
TEST(SuggestTest, NearestCommandWhenCloseEnoughOnly) {
  const std::vector<std::string> commands{"status", "list", "write", "delete", "format", "cue", "export", "load"};
  struct Case {
    const char* typed;
    std::optional<std::string> nearest;
  } cases[] = {{"statsu", "status"}, {"stauts", "status"}, {"lsit", "list"}, {"exprt", "export"},
               {"Write", "write"},   {"frmat", "format"},  {"zzzzzz", std::nullopt}, {"x", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(cli::Nearest(c.typed, commands), c.nearest) << c.typed;
}

// ---- output and settings --------------------------------------------------------------

TEST(OutputTest, ResultsThatCannotBeWrittenFailTheCommandWithTheCause) {
  for (const auto generation : {wire::Generation::HD, wire::Generation::Plus}) {
    CliRig rig(generation);
    // On Linux /dev/full opens normally and then fails every write with ENOSPC. The program
    // therefore learns of the trouble only if it checks its writes or the flush at the end, and an
    // unchecked one would exit 0 with its results lost.
    const fs::path full("/dev/full");
    const RunResult run = Child(rig.Args({"list", "clip1"}), rig.Folder(), full).Wait();
    EXPECT_EQ(run.exit, 1) << Generation(generation) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    // Help needs no device and takes another path to the output, so it is checked separately: text
    // that could not be printed must not count as success either.
    const RunResult help = Child({"--help"}, rig.Folder(), full).Wait();
    EXPECT_EQ(help.exit, 1);
  }
}

struct SettingsCase {
  const char* name;
  std::string content;  // of itf_ip.ini; ADDR and PORT are the simulator's
  int exit;             // 0: the command reached the device
  // Looked at only when exit is not 0, hence the empty strings in the rows that succeed.
  const char* said;     // a part of the error
};

class SettingsFileTest : public ::testing::TestWithParam<SettingsCase> {};

// The child is started without --device, so the address has to come from the file just written. A
// good file must lead to the simulator; a bad one must be refused with its full path and the
// offending key and value, before anything is sent.
TEST_P(SettingsFileTest, ReadOrRefusedNamingTheFileAndKey) {
  const SettingsCase& c = GetParam();
  CliRig rig(wire::Generation::Plus);
  std::string content = c.content;
  const std::string addr = rig.Device().substr(0, rig.Device().find(':'));
  const std::string port = rig.Device().substr(rig.Device().find(':') + 1);
  // The search is case-sensitive, so the keys "Addr=" and "Port=" stay as they are and only the
  // capital placeholders are replaced. Each search starts from the beginning again, which ends
  // because an address or a port never contains the placeholder itself.
  for (const auto& [word, value] : {std::pair{std::string("ADDR"), addr}, {std::string("PORT"), port}})
    for (auto at = content.find(word); at != std::string::npos; at = content.find(word))
      content.replace(at, word.size(), value);
  const fs::path ini = rig.Folder() / "config" / "zantor" / "itf_ip.ini";
  WriteText(ini, content);
  const RunResult run = Child({"--json", "plus", "status"}, rig.Folder()).Wait();
  EXPECT_EQ(run.exit, c.exit) << run.err;
  if (c.exit != 0) {
    EXPECT_NE(run.err.find(ini.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(rig.Sim().GetCounters().received, 0u);
  }
}

// ByteOrderMark starts with the UTF-8 mark and uses CR LF, which must read like the plain file.
// Port 99999 is above 65535, the largest TCP port. The Binary row needs the explicit length 4,
// because its bytes begin with NUL and would otherwise make an empty string. Huge appends 2 << 20,
// that is 2,097,152 semicolons.
const SettingsCase kSettingsCases[] = {
    {"Plain", "[IP Address]\nAddr=ADDR\nPort=PORT\n", 0, ""},
    {"ByteOrderMark", "\xEF\xBB\xBF[IP Address]\r\nAddr=ADDR\r\nPort=PORT\r\n", 0, ""},
    {"PortNotANumber", "[IP Address]\nAddr=ADDR\nPort=abc\n", 2, "Port=abc"},
    {"PortTooLarge", "[IP Address]\nAddr=ADDR\nPort=99999\n", 2, "Port=99999"},
    {"AddressNotAnAddress", "[IP Address]\nAddr=10.0.0\nPort=PORT\n", 2, "Addr=10.0.0"},
    {"Binary", std::string("[IP Address]\nAddr=ADDR\n") + std::string("\0\x01\x02\xff", 4), 2, "binary"},
    {"Huge", "[IP Address]\nAddr=ADDR\n" + std::string(2 << 20, ';'), 2, "larger than"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO where the settings file belongs: nobody writes into it, so an open that waits
// for a writer would hold the program until the harness kills it (exit 137).
TEST(SettingsFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  ProgramHome home;
  const fs::path ini = home.Root() / "config" / "zantor" / "itf_ip.ini";
  // The folder is made by hand because WriteText cannot be used here: opening a FIFO for writing
  // waits for a reader, so the test itself would hang.
  fs::create_directories(ini.parent_path());
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  const RunResult run = Child({"--json", "plus", "list"}, home.Root()).Wait(std::chrono::seconds(60));
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_NE(run.Last().value("error", "").find("not a regular file"), std::string::npos) << run.out;
}

// --device, then ZANTOR_DEVICE, then itf_ip.ini.
TEST(DeviceAddressTest, OptionBeforeEnvironmentBeforeSettingsFile) {
  CliRig rig(wire::Generation::Plus);
  WriteText(rig.Folder() / "config" / "zantor" / "itf_ip.ini", "[IP Address]\nAddr=" +
                                                                  rig.Device().substr(0, rig.Device().find(':')) +
                                                                  "\nPort=" + rig.Device().substr(rig.Device().find(':') + 1) + "\n");
  const char* old = std::getenv("ZANTOR_DEVICE");
  // Copied before the first setenv, because the pointer from getenv may no longer be valid after
  // the environment changes. The optional keeps a variable that was unset apart from one that was
  // set but empty.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    std::optional<std::string> environment;
    std::vector<std::string> option;
    int exit;
  } cases[] = {
      {std::nullopt, {}, 0},                                     // the file
      {rig.Device(), {}, 0},                                     // the environment
      {"127.0.0.1:9", {"--device", rig.Device()}, 0},            // the option before the environment
      {"999.1.1.1", {}, 2},                                      // the environment before the file
      {rig.Device(), {"--device", "127.0.0.1:notaport"}, 2},     // the option before the environment
  };
  for (const Case& c : cases) {
    // The variable is changed in the test process itself and reaches the child by inheritance, so
    // it must be set before the child starts.
    if (c.environment) ::setenv("ZANTOR_DEVICE", c.environment->c_str(), 1);
    else ::unsetenv("ZANTOR_DEVICE");
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.insert(args.end(), {"plus", "status"});
    const RunResult run = Child(args, rig.Folder()).Wait();
    EXPECT_EQ(run.exit, c.exit) << c.environment.value_or("-") << " " << run.err;
  }
  // Puts the environment back for the tests that run after this one in the same process. The loop
  // uses EXPECT and not ASSERT, so a failing row still gets here.
  if (saved) ::setenv("ZANTOR_DEVICE", saved->c_str(), 1);
  else ::unsetenv("ZANTOR_DEVICE");
  const RunResult help = Child({"--help"}, rig.Folder()).Wait();
  EXPECT_NE(help.out.find("ZANTOR_DEVICE"), std::string::npos);
}

TEST(MessagesTest, ANeedToFormatIsSaidOnceForAllChannels) {
  CliRig rig(wire::Generation::Plus);
  const RunResult run = rig.Zantor({"list"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // Counts the occurrences of the message on stderr. The channels are unformatted and each still
  // gets its own result, four in all, but the advice to format must not be repeated four times.
  std::size_t said = 0;
  for (auto at = run.err.find("Need to format the channel."); at != std::string::npos;
       at = run.err.find("Need to format the channel.", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << run.err;
  EXPECT_EQ(run.Results().size(), 4u);
}

TEST(MessagesTest, WarningsAreObjectsAndASoundTheDeviceCannotTakeIsNamed) {
  CliRig rig(wire::Generation::HD);
  const fs::path mono = rig.Folder() / "mono.avi";
  // At 25 frames a second 0.04 s is exactly one frame. The rate is already 48000 Hz, so the single
  // channel is the only thing about this sound that the device cannot take.
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=0.04 -f lavfi -i "
          "sine=sample_rate=48000:duration=0.04 -ac 1 -c:a pcm_s16le -frames:v 1 -c:v mjpeg " + mono.string());
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  struct Case {
    fs::path source;
    const char* said;
  } cases[] = {{rig.Source(1, false), "has no sound"}, {mono, "1 channel, 48000 Hz"}};
  int number = 1;
  for (const Case& c : cases) {
    // Sound that cannot be used does not fail the write: the clip is stored with exit 0, and the
    // one warning says why it is silent.
    const RunResult run = rig.Zantor({"write", "clip1", c.source.string(), "--number", std::to_string(number++)});
    ASSERT_EQ(run.exit, 0) << run.err;
    const json warnings = run.Last().value("warnings", json::array());
    ASSERT_EQ(warnings.size(), 1u) << run.out;
    EXPECT_EQ(warnings[0].value("warning", ""), "no_sound");
    EXPECT_NE(warnings[0].value("message", "").find(c.said), std::string::npos) << warnings.dump();
    // The slot has the same name in both generations.
    EXPECT_EQ(run.Last().value("channel", ""), "Clip 1");
  }
}

// ---- the manifest -----------------------------------------------------------------------

struct ManifestCase {
  const char* name;
  const char* entries;  // the "clips" list; SOURCE is a source beside the manifest
  const char* said;
};

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTest, RefusedWholeBeforeTheDeviceIsTouched) {
  const ManifestCase& c = GetParam();
  CliRig rig(wire::Generation::Plus);
  // The entries name "fill.avi" without a folder, so it has to lie beside the manifest. Because it
  // exists, each row is left with just the mistake it is meant to show.
  fs::copy_file(rig.Source(1), rig.Folder() / "fill.avi");
  const fs::path manifest = rig.Folder() / "set.json";
  // The entries are pasted in as text and not built with the json type, so that a row can hold
  // exactly what a user might type, such as 21.7 or "3" for a number.
  WriteText(manifest, std::string("{\"clips\": ") + c.entries + "}");
  const RunResult run = rig.Zantor({"load", manifest.string()});
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_NE(run.Last().value("error", "").find(c.said), std::string::npos) << run.out;
  EXPECT_EQ(rig.Sim().GetCounters().received, 0u);
}

// Entries are counted from 1 in the messages. DuplicateNumber spells the channel "clip1" and then
// "Clip 1", which must be seen as the same one. ABadEntryLate has a good first entry, and still
// nothing may be sent, so the whole manifest is checked before any entry is carried out.
const ManifestCase kManifestCases[] = {
    {"UnknownKey", R"([{"generation": "plus", "channel": "clip1", "number": 1, "fill": "fill.avi", "colour": true}])",
     "entry 1: unknown key \"colour\""},
    {"NumberNotAnInteger", R"([{"generation": "plus", "channel": "clip1", "number": 21.7, "fill": "fill.avi"}])",
     "\"number\" must be an integer (not 21.7)"},
    {"NumberAsText", R"([{"generation": "plus", "channel": "clip1", "number": "3", "fill": "fill.avi"}])",
     "\"number\" must be an integer"},
    {"DuplicateNumber",
     R"([{"generation": "plus", "channel": "clip1", "number": 3, "fill": "fill.avi"},
         {"generation": "plus", "channel": "Clip 1", "number": 3, "fill": "fill.avi"}])",
     "entry 2: number 3 on Clip 1 is given by entry 1 already"},
    {"LoopNotABoolean", R"([{"generation": "plus", "channel": "clip1", "number": 1, "fill": "fill.avi", "loop": "yes"}])",
     "\"loop\" must be true or false"},
    {"OtherGenerationsKey",
     R"([{"generation": "plus", "channel": "clip1", "number": 1, "fill": "fill.avi", "comment": "c"}])",
     "\"comment\" is for hd entries only"},
    {"ABadEntryLate",
     R"([{"generation": "plus", "channel": "clip1", "number": 1, "fill": "fill.avi"},
         {"generation": "plus", "channel": "clip1", "number": 2, "fill": "missing.avi"}])",
     "entry 2: \"fill\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ManifestTest, ::testing::ValuesIn(kManifestCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DryRunTest : public ::testing::TestWithParam<wire::Generation> {};

TEST_P(DryRunTest, SaysWhatWouldBeDoneAndWritesNothing) {
  const wire::Generation generation = GetParam();
  CliRig rig(generation);
  // Clip 3 is written by hand; clip 1 by a load of the first entry alone, so that the set
  // finds it stored from its own source.
  StoreClip(rig, 3);
  fs::copy_file(rig.Source(3), rig.Folder() / "fill.avi");
  const std::string g = Generation(generation);
  const fs::path manifest = rig.Folder() / "set.json";
  // Each raw string ends at the first )" it meets, so the quotes around the generation belong to
  // the pieces on either side of g. For HD the text begins {"generation": "hd", "channel":
  // "clip1".
  const std::string entry1 = R"({"generation": ")" + g + R"(", "channel": "clip1", "number": 1, "fill": "fill.avi"})";
  WriteText(manifest, R"({"clips": [)" + entry1 + "]}");
  ASSERT_EQ(rig.Zantor({"load", manifest.string()}).exit, 0);
  // One entry for each outcome: number 1 was stored by the load above from the same source, number
  // 2 is free, and number 3 holds a clip that no load wrote. That gives skip, write and refuse, in
  // this order.
  WriteText(manifest, R"({"clips": [)" + entry1 + R"(,
                                    {"generation": ")" + g + R"(", "channel": "clip1", "number": 2, "fill": "fill.avi"},
                                    {"generation": ")" + g + R"(", "channel": "clip1", "number": 3, "fill": "fill.avi"}]})");
  // Taken after all the preparing writes, so that any later difference comes from the dry run.
  const auto before = rig.Flash(AllChips(generation));
  const auto counters = rig.Sim().GetCounters();

  const RunResult run = rig.Zantor({"load", manifest.string(), "--dry-run"});
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> actions;
  for (const json& r : run.Results())
    if (r.value("dry_run", false) && r.contains("action")) actions.push_back(r["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"skip", "write", "refuse"}));
  EXPECT_EQ(run.Last().value("would_write", -1), 1);
  EXPECT_EQ(run.Last().value("would_skip", -1), 1);
  EXPECT_EQ(run.Last().value("would_refuse", -1), 1);

  EXPECT_EQ(rig.Flash(AllChips(generation)), before);
  const auto after = rig.Sim().GetCounters();
  // Equal flash contents alone would not show a block that was erased and written back with the
  // same data. The counters do.
  EXPECT_EQ(after.pagesProgrammed, counters.pagesProgrammed);
  EXPECT_EQ(after.blocksErased, counters.blocksErased);
  // The device's list is as it was.
  EXPECT_EQ(rig.Zantor({"list", "clip1"}).Last()["clips"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Generations, DryRunTest, ::testing::Values(wire::Generation::HD, wire::Generation::Plus),
                         [](const auto& info) { return Generation(info.param) == "hd" ? std::string("Hd") : std::string("Plus"); });

// ---- files export and make-raw make ------------------------------------------------------

// A small tmpfs of its own (the tests run as root); unmounted when it ends.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
    fs::create_directories(at_);
    // The size option is in bytes. A failed mount is only remembered, so that the test can skip
    // itself where it has no right to mount.
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if a file on it is still open. Nothing is
    // unmounted if the constructor's mount failed, since the folder is then an ordinary one.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(at_)) files.push_back(e.path());
    return files;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Lists everything at any depth, folders included, so even an empty subfolder counts as something
// left behind. A work folder that was never made gives an empty list.
std::vector<fs::path> WorkFolderFiles(const fs::path& home) {
  std::vector<fs::path> files;
  const fs::path work = home / "data" / "zantor" / "avistream";
  if (fs::exists(work))
    for (const auto& e : fs::recursive_directory_iterator(work)) files.push_back(e.path());
  return files;
}

class FullDiskTest : public ::testing::TestWithParam<wire::Generation> {};

TEST_P(FullDiskTest, ExportAndMakeRawSayTheCauseAndLeaveNoFile) {
  const wire::Generation generation = GetParam();
  CliRig rig(generation);
  StoreClip(rig, 1);
  // A plain export is raw video of 960 x 540: even at one byte a pixel a frame takes 518,400 of
  // the 524,288 bytes, so the three frames cannot fit. Declared after the rig, the disk is
  // destroyed and unmounted before the rig is.
  SmallDisk disk(rig.Folder() / "small", 512 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (the tests need root)";

  std::vector<std::vector<std::string>> commands{{"export", "clip1", "1", "-o", (rig.Folder() / "small/a.avi").string()},
                                                 {"export", "clip1", "1", "-o", (rig.Folder() / "small/b.avi").string(),
                                                  "--colour"}};
  // make-raw is a command of the Plus generation only; for HD it would end as a usage error with
  // exit 2.
  if (generation == wire::Generation::Plus)
    commands.push_back({"make-raw", "clip1", rig.Source(1).string(), "-o", (rig.Folder() / "small/c.raw").string()});
  for (const auto& args : commands) {
    const RunResult run = rig.Zantor(args);
    EXPECT_EQ(run.exit, 1) << args[0] << " " << run.err;
    EXPECT_NE(run.Last().value("error", "").find("No space left on device"), std::string::npos) << run.out;
    // The check also keeps the commands independent, as a file left by one would take space from
    // the next. front() is evaluated only when the check fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(disk.Files().empty()) << disk.Files().front();
    // Nothing of the export's read-back or sound stays in the work folder either.
    EXPECT_TRUE(WorkFolderFiles(rig.Folder()).empty()) << WorkFolderFiles(rig.Folder()).front();
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, FullDiskTest, ::testing::Values(wire::Generation::HD, wire::Generation::Plus),
                         [](const auto& info) { return Generation(info.param) == "hd" ? std::string("Hd") : std::string("Plus"); });

// Ctrl-C while the chroma chip is read back, the luma chip's file already in the work
// folder: the export ends as interrupted and neither file stays.
TEST(InterruptedExportTest, LeavesNoReadBackFileInTheWorkFolder) {
  CliRig rig(wire::Generation::HD);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  // Forty frames make the read-back long enough for the signal to arrive while it is still under
  // way.
  ASSERT_EQ(rig.Zantor({"write", "clip1", rig.Source(40).string(), "--number", "1", "--no-loop"}).exit, 0);
  auto child = rig.Start({"export", "clip1", "1", "-o", (rig.Folder() / "x.avi").string(), "--colour"});
  const fs::path work = rig.Folder() / "data" / "zantor" / "avistream";
  bool lumaSeen = false;
  // Polls every 5 ms, at most 12,000 times, so the wait is bounded at about a minute.
  for (int i = 0; i < 12000 && !lumaSeen; ++i) {
    std::error_code ignored;
    // The export makes and removes files while this loop looks, and the folder may not exist yet.
    // With the error_code forms such an error just ends this pass and the next one tries again,
    // where the throwing forms would abort the test.
    for (fs::directory_iterator it(work, ignored), end; !ignored && it != end; it.increment(ignored))
      lumaSeen |= it->is_regular_file(ignored);
    if (!lumaSeen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(lumaSeen);
  child->Interrupt();
  const RunResult run = child->Wait();
  EXPECT_EQ(run.exit, 5) << run.err;
  EXPECT_TRUE(WorkFolderFiles(rig.Folder()).empty()) << WorkFolderFiles(rig.Folder()).front();
  EXPECT_FALSE(fs::exists(rig.Folder() / "x.avi"));
}

class ExportFileTest : public ::testing::TestWithParam<wire::Generation> {};

// --force writes over a file; the finished file has the umask's mode; --colour is the
// picture the device plays at its full size; --codec ffv1 compresses it without loss.
TEST_P(ExportFileTest, ForceUmaskFullSizeAndCodec) {
  const wire::Generation generation = GetParam();
  CliRig rig(generation);
  StoreClip(rig, 1);
  const fs::path video = rig.Folder() / "out.avi";
  WriteText(video, "mine");
  // Without --force an existing file is a usage error, and its content must be untouched. Only
  // then do the cases below overwrite it, each one replacing the file of the case before.
  EXPECT_EQ(rig.Zantor({"export", "clip1", "1", "-o", video.string()}).exit, 2);
  EXPECT_EQ(ReadText(video), "mine");

  struct Case {
    mode_t umask;
    std::vector<std::string> options;
    const char* codec;
    int width, height;
  } cases[] = {
      {022, {}, "rawvideo", 960, 540},
      {027, {"--colour"}, "rawvideo", 1920, 1080},
      {002, {"--color", "--codec", "ffv1"}, "ffv1", 1920, 1080},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"export", "clip1", "1", "--output", video.string(), "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The umask belongs to the whole process and is inherited by the child. It is changed just
    // around the run and put back before any check can leave the test.
    const mode_t old = ::umask(c.umask);
    const RunResult run = rig.Zantor(args);
    ::umask(old);
    ASSERT_EQ(run.exit, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(video.c_str(), &st), 0);
    // With umask 027 the mode must be 0666 & ~027 = 0640; 022 gives 0644 and 002 gives 0664.
    // Writing into the old file in place would keep that file's mode, so this also shows that the
    // mode does not come from the file that was replaced.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~c.umask) << c.codec;
    // Parsing without exceptions gives a discarded value for bad output from ffprobe, which the
    // next check reports as an ordinary failure.
    const auto probe = json::parse(
        Capture("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of json " + video.string()),
        nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    const json stream = probe["streams"][0];
    EXPECT_EQ(stream.value("codec_name", ""), c.codec);
    EXPECT_EQ(stream.value("width", 0), c.width);
    EXPECT_EQ(stream.value("height", 0), c.height);
    EXPECT_TRUE(WorkFolderFiles(rig.Folder()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, ExportFileTest, ::testing::Values(wire::Generation::HD, wire::Generation::Plus),
                         [](const auto& info) { return Generation(info.param) == "hd" ? std::string("Hd") : std::string("Plus"); });

// ---- the progress line ------------------------------------------------------------------

TEST(ProgressLineWidthTest, StaysWithinTheTerminalsColumns) {
  std::ostringstream terminal;
  auto now = std::chrono::steady_clock::now();
  int columns = 50;
  // The clock and the width are read through references to the locals, so the test moves time and
  // narrows the terminal itself, without sleeping or a real terminal.
  cli::ProgressLine line(terminal, true, [&now] { return now; }, [&columns] { return columns; });
  line.Begin("SuperWipe writing chip 3 of a long label", 1000, 3 * 73 * 8192);
  // Gives 27 updates, for 1, 38 and so on up to 963. The count 1000/1000 is kept for the narrow
  // terminal, and the check below uses it to tell which width applied.
  for (int done = 1; done < 1000; done += 37) {
    now += std::chrono::milliseconds(400);
    line.Update(done);
  }
  columns = 20;  // the pane was made narrower
  now += std::chrono::milliseconds(400);
  line.Update(1000);
  const std::string text = terminal.str();
  std::size_t lines = 0;
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    const std::size_t end = text.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    const std::string shown = text.substr(at + 1, end - at - 1);
    // Strictly less than the width, so the last column stays free and the cursor does not wrap to
    // a new row, which a carriage return could not undo. The label alone has 40 characters, so at
    // 20 columns it has to give way while the count must still be shown.
    EXPECT_LT(shown.size(), static_cast<std::size_t>(shown.find("1000/1000") != std::string::npos ? 20 : 50)) << shown;
    EXPECT_NE(shown.find("/1000"), std::string::npos) << shown;
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // rewritten in place, never a new line
}

// Frames a continued write passes by come at once; the rate is that of the frames written.
TEST(ProgressLineWidthTest, AResumedLineCountsItsRateFromWhereItResumed) {
  std::ostringstream log;
  auto now = std::chrono::steady_clock::now();
  cli::ProgressLine line(log, false, [&now] { return now; });
  // Must be told before the updates come, so that the first 40 frames are left out of the rate.
  line.ResumeAt(40);
  line.Begin("Clip 1 writing", 50, 1'000'000);
  for (int done = 1; done <= 40; ++done) line.Update(done);  // no time passes
  // Ten frames of 1,000,000 bytes in ten seconds are 1.00 MB/s. If the 40 frames passed by were
  // counted too, 50 MB in the same time would show as 5.00 MB/s.
  for (int done = 41; done <= 50; ++done) {
    now += std::chrono::seconds(1);  // one frame of 1 MB a second
    line.Update(done);
  }
  const std::string text = log.str();
  const std::string last = text.substr(text.rfind("Clip 1 writing"));
  EXPECT_NE(last.find("1.00 MB/s"), std::string::npos) << last;
}

}  // namespace
}  // namespace zantor::clitest
