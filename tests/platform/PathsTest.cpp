// Where settings, data and the instance lock live, from the environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ScopedEnv.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace zantor::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Checks how the settings, data and runtime folders follow from the environment, and how EnsureDir
// creates folders. Each test holds its variables in ScopedEnv objects, which must still be alive
// when the path functions are called. The table compares only path text, while the runtime and
// EnsureDir tests work on real temporary folders.
struct DirCase {
  const char* name;
  std::optional<std::string> home, configHome, dataHome;
  std::string settings, data;
};
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class PathsTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(PathsTest, FollowsTheBaseDirectoryRules) {
  const DirCase& c = GetParam();
  ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.configHome), data("XDG_DATA_HOME", c.dataHome);
  EXPECT_EQ(SettingsDir(), fs::path(c.settings));
  EXPECT_EQ(DataDir(), fs::path(c.data));
}

// An XDG value counts only if it is absolute: "cfg" and "" both lead back to
// /home/op/.config/zantor.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsTest,
    ::testing::Values(
        DirCase{"FromHome", "/home/op", std::nullopt, std::nullopt, "/home/op/.config/zantor",
                "/home/op/.local/share/zantor"},
        DirCase{"FromXdg", "/home/op", "/cfg", "/dat", "/cfg/zantor", "/dat/zantor"},
        DirCase{"RelativeXdgIgnored", "/home/op", "cfg", "dat", "/home/op/.config/zantor",
                "/home/op/.local/share/zantor"},
        DirCase{"EmptyXdgIgnored", "/home/op", "", "", "/home/op/.config/zantor", "/home/op/.local/share/zantor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathsFallbackTest, WithoutHomeThePasswordDatabaseAnswers) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getpwuid returns static storage that a later call may overwrite.
  const std::string expected = entry->pw_dir;
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // Cleared as well, since a value from the tester's own session would override the home folder
    // in SettingsDir.
    ScopedEnv h("HOME", home), config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(HomeDir(), fs::path(expected));
    EXPECT_EQ(SettingsDir(), fs::path(expected) / ".config" / "zantor");
  }
}

TEST(PathsRuntimeTest, RuntimeDirOnlyWhenItExists) {
  testing::TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
    EXPECT_EQ(RuntimeDir(), dir.Path());
  }
  // One value is relative and the other names a missing folder; both must end at /tmp.
  for (const char* value : {"relative/run", "/no/such/folder"}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(RuntimeDir(), fs::path("/tmp")) << value;
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(RuntimeDir(), fs::path("/tmp"));
}

TEST(PathsEnsureDirTest, CreatesPrivateFoldersOnceAndReportsObstacles) {
  testing::TempDir dir;
  const fs::path nested = dir.Path() / "a" / "b" / "zantor";
  ASSERT_TRUE(EnsureDir(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // Owner-only access, whatever looser mode the umask would allow.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsureDir(nested));  // already there

  { std::ofstream(dir.Path() / "file") << "x"; }
  // An existing path is not enough: a regular file there must be reported as failure.
  EXPECT_FALSE(EnsureDir(dir.Path() / "file"));
  EXPECT_FALSE(EnsureDir(dir.Path() / "file" / "below"));
  EXPECT_FALSE(EnsureDir(""));
}

}  // namespace
}  // namespace zantor::platform
