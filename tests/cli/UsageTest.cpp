// What `zantor` refuses before it touches a device, and what it says of a silent one.
#include "CliRig.h"

namespace zantor::clitest {
namespace {

// One refused command line. Each row runs for both generations, so it can only hold a mistake that
// both of them reject with exit 2 and with the same words.
struct UsageCase {
  // Becomes the end of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  std::vector<std::string> args;  // after --device ... --json <generation>
  const char* said;               // a part of the error
};

class UsageTest : public ::testing::TestWithParam<std::tuple<wire::Generation, UsageCase>> {};

// Runs the row's command through a rig with a simulated device, then checks three things: the exit
// code, the reason on the error stream, and that the simulator received nothing at all.
TEST_P(UsageTest, RefusedWithExitTwoAndTheReason) {
  const auto& [generation, c] = GetParam();
  CliRig rig(generation);
  // A copy, since the parameter is const. The word SOURCE stands in the table for a real
  // three-frame file, whose path is known only once the rig exists.
  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a == "SOURCE") a = rig.Source(3).string();
  const RunResult run = rig.Zantor(args);
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  // Nothing reached the device.
  EXPECT_EQ(rig.Sim().GetCounters().received, 0u);
}

// Eight rows, run for two generations, make sixteen tests. A row should break one rule only:
// SuperWipeWithoutWipe passes --alpha so that --wipe is the option left to complain about.
const UsageCase kUsageCases[] = {
    {"BadChannelName", {"list", "clip 3"}, "unknown"},
    {"MissingFill", {"write", "clip1", "/nonexistent/fill.avi"}, "no such file"},
    {"NumberOutOfRange", {"write", "clip1", "SOURCE", "--number", "101"}, "101"},
    {"UnknownOption", {"write", "clip1", "SOURCE", "--sparkle"}, "sparkle"},
    {"LogoWithoutAlpha", {"write", "logo", "SOURCE"}, "--alpha"},
    {"SuperWipeWithoutWipe", {"write", "superwipe", "SOURCE", "--alpha", "SOURCE"}, "--wipe"},
    {"LoopAndNoLoop", {"write", "clip1", "SOURCE", "--loop", "--no-loop"}, "excludes"},
    {"DeleteWithoutNumber", {"delete", "clip1"}, "number"},
};

// Combine pairs every generation with every row, giving names such as HdBadChannelName and
// PlusBadChannelName.
INSTANTIATE_TEST_SUITE_P(Cases, UsageTest,
                         ::testing::Combine(::testing::Values(wire::Generation::HD, wire::Generation::Plus),
                                            ::testing::ValuesIn(kUsageCases)),
                         [](const auto& info) {
                           // Without this prefix both generations would yield the same name for a
                           // row, and GoogleTest does not accept duplicate names within a suite.
                           return std::string(std::get<0>(info.param) == wire::Generation::HD ? "Hd" : "Plus") +
                                  std::get<1>(info.param).name;
                         });

TEST(HelpTest, ListsTheCommandsAndExitCodes) {
  ProgramHome home;
  // No --device is given, so help has to work without an address.
  const RunResult run = Child({"hd", "--help"}, home.Root()).Wait();
  EXPECT_EQ(run.exit, 0);
  // The two spaces after a code are part of the expected text, so a change to the layout of the
  // table fails here too.
  for (const char* text : {"write", "export", "load", "Exit codes", "3  the device is not answering", "5  interrupted"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// Without XDG_RUNTIME_DIR (root under tmux, cron) the error stream holds what the command
// says, nothing of the libraries underneath.
TEST(HelpTest, NoLibraryWarningWithoutARuntimeFolder) {
  ProgramHome home;
  const std::string source = (home.Root() / "src.avi").string();
  // The make-raw case really converts this clip, so it has to be a playable file; two frames keep
  // that short.
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -c:v mjpeg " + source);
  const struct {
    std::vector<std::string> args;
    const char* err;  // the whole error stream
  } cases[] = {
      {{"--help"}, ""},
      {{"plus", "write", "--help"}, ""},
      {{"--quiet", "plus", "make-raw", "clip1", source, "-o", (home.Root() / "x.raw").string()}, ""},
      {{"hd", "list", "clip 9"}, "zantor: unknown medium \"clip 9\": use one of clip1, clip2, superwipe, logo\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = Child(c.args, home.Root(), true).Wait();
    // The whole stream is compared, not searched, so a single extra line from a library fails the
    // case.
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
}

// A missing address is wrong use and gives exit 2, whereas an address at which nothing answers
// gives exit 3, as SilentDeviceTest expects.
TEST(DeviceAddressTest, MissingAddressIsAUsageError) {
  CliRig rig(wire::Generation::Plus);
  const RunResult run = Child({"plus", "status"}, rig.Folder()).Wait();
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("itf_ip.ini"), std::string::npos) << run.err;
}

struct SilentCase {
  const char* generation;
  std::vector<std::string> args;
};

class SilentDeviceTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentDeviceTest, ExitThreeNamingTheAddress) {
  ProgramHome home;
  // No simulator is started on this endpoint, so the command talks to an address where nothing
  // replies.
  const testing::LoopbackEndpoint nobody = testing::NextLoopbackEndpoint();
  // The error is searched for this exact address:port text, the same string that was passed to
  // --device.
  const std::string device = nobody.deviceAddress + ":" + std::to_string(nobody.port);
  std::vector<std::string> args{"--device", device, "--json", GetParam().generation};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult run = Child(args, home.Root()).Wait();
  EXPECT_EQ(run.exit, 3) << run.err;
  EXPECT_NE(run.err.find(device), std::string::npos) << run.err;
  // The defaults, -1 here and true below, are values that fail, so a result without these keys
  // does not pass by accident.
  EXPECT_EQ(run.Last().value("exit", -1), 3);
  EXPECT_EQ(run.Last().value("ok", true), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentDeviceTest,
                         ::testing::Values(SilentCase{"hd", {"status"}}, SilentCase{"plus", {"list", "clip1"}},
                                           SilentCase{"plus", {"format", "logo", "--full"}}));

}  // namespace
}  // namespace zantor::clitest
