// `zantor --version`: the tools' one version, the same the Zantor_Plus caption shows, from
// any level of the command line and without a device address.
#include "CliRig.h"
#include "plus_station/PlusStation.h"

namespace zantor::clitest {
namespace {

TEST(VersionTest, EveryLevelPrintsTheVersionTheWindowShowsAndExitsZero) {
  ProgramHome home;  // no itf_ip.ini: --version needs no device
  std::string first;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"plus", "--version"}, {"hd", "write", "--version"}, {"--json", "--version"}}) {
    const RunResult run = Child(args, home.Root()).Wait();
    EXPECT_EQ(run.exit, 0) << args.front() << ": " << run.err;
    ASSERT_EQ(run.out.rfind("zantor ", 0), 0u) << run.out;
    if (first.empty()) first = run.out;
    EXPECT_EQ(run.out, first) << args.front();
  }
  const std::string version = first.substr(std::string("zantor ").size(), first.find('\n') - std::string("zantor ").size());
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(std::string(plus::PlusStation::kCaption), "Zantor_Plus v" + version + " - ");
}

}  // namespace
}  // namespace zantor::clitest
