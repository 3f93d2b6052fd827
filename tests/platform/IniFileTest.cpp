// Settings files: profile-file reading rules, writes that keep the rest of the file,
// and bad content that must read as defaults without ever losing the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace zantor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A bare name without a folder, which IniFile resolves against the settings folder. FilePath()
// builds the same path by hand, so the two must stay in step.
constexpr const char* kFile = "itf_ip.ini";
// The default handed to most reads. No case stores this text, so a read that returns it has found
// no usable entry.
constexpr const char* kDefault = "DEF";

// Gives each test a settings home of its own, whose settings folder does not exist until Store()
// or a successful write makes it. Store() and Load() go round IniFile, so a test can plant exact
// bytes, act through IniFile and then compare exact bytes.
class IniFileTest : public ::testing::Test {
 protected:
  fs::path FilePath() const { return home_.SettingsDir() / kFile; }

  void Store(const std::string& content) {
    // The folder has to come first, because an ofstream does not create missing folders and would
    // fail without a word.
    fs::create_directories(home_.SettingsDir());
    // Binary mode and a counted write keep CR LF pairs and NUL bytes as given. Earlier content is
    // replaced, which is how a test plays another program rewriting the file.
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  std::string Load() const {
    std::ifstream in(FilePath(), std::ios::binary);
    std::ostringstream text;
    // A missing file gives the same empty string as an empty one, so tests that care about the
    // difference ask fs::exists instead.
    text << in.rdbuf();
    return text.str();
  }

  std::size_t EntriesInSettingsDir() const {
    std::size_t n = 0;
    // The iterator throws when the folder is missing, so call this only after something has
    // created it. A result of 1 means the settings file stands alone.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home_.SettingsDir())) ++n;
    return n;
  }

  testing::ScopedSettingsHome home_;
};

// ---- reading -------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  // An empty string is not the same as nothing here: "Addr=" exists and reads as "", while an
  // absent key reads as the default.
  std::optional<std::string> expected;  // nothing: the key does not exist, default read
};
// Lets the test framework print a failing parameter by its name instead of dumping its bytes. It
// is found through the type's namespace, so it must stay in the same one as the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The base fixture is a plain one shared with the TEST_F tests, so the parameter is mixed in here
// through WithParamInterface. The other parameterised fixtures below do the same.
class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// One optional drives both checks, so ReadString may fall back to the default exactly where
// ValueExists says no.
TEST_P(IniReadTest, ReadsAsProfileFunctionsDo) {
  const ReadCase& c = GetParam();
  Store(c.content);
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString(c.section, c.key, kDefault), c.expected.value_or(kDefault));
  EXPECT_EQ(ini.ValueExists(c.section, c.key), c.expected.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"Exact", "[IP Address]\nAddr=127.0.0.7\n", "IP Address", "Addr", "127.0.0.7"},
        ReadCase{"SectionAndKeyIgnoreCase", "[ip address]\nADDR=127.0.0.7\n", "IP ADDRESS", "addr", "127.0.0.7"},
        ReadCase{"BlanksAroundKeyAndValue", "[IP Address]\n  Addr \t=  127.0.0.7 \t\n", "IP Address", "Addr",
                 "127.0.0.7"},
        ReadCase{"BlanksInsideBrackets", "  [  IP Address ]\nAddr=1\n", "IP Address", "Addr", "1"},
        ReadCase{"BlanksAroundLookupNames", "[IP Address]\nAddr=1\n", " IP Address ", " Addr ", "1"},
        ReadCase{"TextAfterBracketIgnored", "[IP Address] ; the device\nAddr=1\n", "IP Address", "Addr", "1"},
        ReadCase{"QuotesStripped", "[IP Address]\nAddr=\" 127.0.0.7 \"\n", "IP Address", "Addr", " 127.0.0.7 "},
        ReadCase{"SingleQuotesKept", "[IP Address]\nAddr='x'\n", "IP Address", "Addr", "'x'"},
        ReadCase{"UnmatchedQuoteKept", "[IP Address]\nAddr=\"x\n", "IP Address", "Addr", "\"x"},
        ReadCase{"LoneQuoteKept", "[IP Address]\nAddr=\"\n", "IP Address", "Addr", "\""},
        ReadCase{"EmptyValueExists", "[IP Address]\nAddr=\n", "IP Address", "Addr", ""},
        ReadCase{"ValueMayHoldEquals", "[IP Address]\nAddr=a=b\n", "IP Address", "Addr", "a=b"},
        ReadCase{"CrLfLines", "[IP Address]\r\nAddr=127.0.0.7\r\n", "IP Address", "Addr", "127.0.0.7"},
        ReadCase{"NoFinalNewline", "[IP Address]\nAddr=127.0.0.7", "IP Address", "Addr", "127.0.0.7"},
        ReadCase{"LineWithoutEqualsSkipped", "[IP Address]\nAddr\nAddr=3\n", "IP Address", "Addr", "3"},
        ReadCase{"CommentedKeys", "[IP Address]\n;Addr=1\n  ; Addr=2\nPort=5\n", "IP Address", "Addr",
                 std::nullopt},
        ReadCase{"CommentedSection", ";[IP Address]\nAddr=1\n", "IP Address", "Addr", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "Addr=1\n[IP Address]\n", "IP Address", "Addr", std::nullopt},
        ReadCase{"KeyOfAnotherSection", "[Other]\nAddr=1\n[IP Address]\nPort=2\n", "IP Address", "Addr",
                 std::nullopt},
        ReadCase{"MissingSection", "[Other]\nAddr=1\n", "IP Address", "Addr", std::nullopt},
        ReadCase{"EmptyFile", "", "IP Address", "Addr", std::nullopt},
        ReadCase{"FirstDuplicateKeyWins", "[IP Address]\nAddr=1\naddr=2\n", "IP Address", "Addr", "1"},
        ReadCase{"FirstDuplicateSectionWins", "[IP Address]\nAddr=1\n[IP ADDRESS]\nAddr=2\n", "IP Address", "Addr",
                 "1"},
        ReadCase{"KeyOnlyInLaterDuplicateSection", "[IP Address]\nPort=1\n[ip address]\nAddr=2\n", "IP Address",
                 "Addr", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, MissingFileReadsDefaultsAndCreatesNothing) {
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", "203.0.113.9"), "203.0.113.9");
  EXPECT_EQ(ini.ReadInteger("IP Address", "Port", 21248), 21248);
  EXPECT_FALSE(ini.SectionExists("IP Address"));
  // Reading must not create even the folder as a side effect.
  EXPECT_FALSE(fs::exists(home_.SettingsDir()));
}

// Only the resolved paths are compared, so neither file has to exist.
TEST_F(IniFileTest, BareNameLivesInSettingsDirAbsolutePathIsKept) {
  EXPECT_EQ(IniFile(kFile).Path(), home_.SettingsDir() / kFile);
  const fs::path elsewhere = home_.Root() / "elsewhere.ini";
  EXPECT_EQ(IniFile(elsewhere.string()).Path(), elsewhere);
}

struct IntegerCase {
  const char* name;
  const char* stored;
  int expected;
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IniIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

// No case stores this number, so getting it back means the text was refused, not parsed.
constexpr int kIntDefault = -99;

TEST_P(IniIntegerTest, ParsesLikeStrToIntDef) {
  // The s suffix makes the first literal a std::string; without it the + would try to add two
  // pointers and not compile.
  Store("[Data]\nN="s + GetParam().stored + "\n");
  EXPECT_EQ(IniFile(kFile).ReadInteger("Data", "N", kIntDefault), GetParam().expected);
}

// Hexadecimal is read as a 32-bit pattern, so $FFFFFFFF has every bit set and gives -1, while
// 0x100000000 needs a 33rd bit and gives the default. Decimal must fit an int: 2147483648 is one
// too many and falls back instead of wrapping. A sign goes before the prefix, so -$10 is -16 but
// 0x-1 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniIntegerTest,
    ::testing::Values(IntegerCase{"Decimal", "21248", 21248}, IntegerCase{"LeadingZeros", "007", 7},
                      IntegerCase{"Negative", "-5", -5}, IntegerCase{"Plus", "+7", 7},
                      IntegerCase{"Hex0x", "0x1F", 31}, IntegerCase{"Hex0X", "0X1f", 31},
                      IntegerCase{"HexDollar", "$ff", 255}, IntegerCase{"NegativeHex", "-$10", -16},
                      IntegerCase{"HexIsBitPattern", "$FFFFFFFF", -1}, IntegerCase{"Max", "2147483647", INT_MAX},
                      IntegerCase{"Min", "-2147483648", INT_MIN}, IntegerCase{"Quoted", "\"17\"", 17},
                      IntegerCase{"Blanks", "  42  ", 42},
                      IntegerCase{"JustOverMax", "2147483648", kIntDefault},
                      IntegerCase{"HugeDecimal", "99999999999999999999", kIntDefault},
                      IntegerCase{"HexTooWide", "0x100000000", kIntDefault},
                      IntegerCase{"TrailingJunk", "12abc", kIntDefault}, IntegerCase{"Word", "abc", kIntDefault},
                      IntegerCase{"Empty", "", kIntDefault}, IntegerCase{"Bare0x", "0x", kIntDefault},
                      IntegerCase{"BareDollar", "$", kIntDefault}, IntegerCase{"BareSign", "-", kIntDefault},
                      IntegerCase{"InnerBlank", "1 2", kIntDefault}, IntegerCase{"Fraction", "1.5", kIntDefault},
                      IntegerCase{"SignAfterPrefix", "0x-1", kIntDefault},
                      IntegerCase{"HexDigitsWithoutPrefix", "1F", kIntDefault}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, BoolsAreIntegers) {
  Store("[Options]\nOne=1\nZero=0\nTwo=2\nMinus=-1\nWord=yes\n");
  IniFile ini(kFile);
  // Each of these four reads passes the opposite of the expected answer as its default, so falling
  // back to the default cannot pass by luck. Anything but 0 counts as true, -1 included.
  EXPECT_TRUE(ini.ReadBool("Options", "One", false));
  EXPECT_FALSE(ini.ReadBool("Options", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("Options", "Two", false));
  EXPECT_TRUE(ini.ReadBool("Options", "Minus", false));
  // Not a number, or missing: the default, either way.
  EXPECT_TRUE(ini.ReadBool("Options", "Word", true));
  EXPECT_FALSE(ini.ReadBool("Options", "Word", false));
  EXPECT_TRUE(ini.ReadBool("Options", "Missing", true));

  // Both writes flip the stored value, so a write that did nothing would show in the text read
  // back below.
  ASSERT_TRUE(ini.WriteBool("Options", "Zero", true));
  ASSERT_TRUE(ini.WriteBool("Options", "One", false));
  EXPECT_EQ(ini.ReadString("Options", "Zero", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "One", ""), "0");
}

// ---- writing -------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string before;
  // The edit under test, returning whether it succeeded. It may chain several calls with &&, as
  // CrLfKept does to update one key and add another.
  std::function<bool(IniFile&)> change;
  std::string after;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

// Compares the whole file byte for byte, so a reordered line, a changed line ending or a tidied
// blank fails as surely as a wrong value.
TEST_P(IniWriteTest, ChangesOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  Store(c.before);
  IniFile ini(kFile);
  ASSERT_TRUE(c.change(ini));
  EXPECT_EQ(Load(), c.after);
  EXPECT_EQ(EntriesInSettingsDir(), 1u) << "a temporary file was left behind";
}

// The blanks around the first equals sign, the comments and the empty line between sections are
// what a careless rewrite would lose. It has to be defined above the case tables that copy it,
// since globals in one source file are initialised from top to bottom.
const std::string kSettings =
    "; device settings\n"
    "[IP Address]\n"
    "Addr = 127.0.0.201\n"
    "Port=21248\n"
    "\n"
    "; options follow\n"
    "[Options]\n"
    "Speed=3\n";

// A new key goes straight after the last key of its section, so Mask lands under Port and above
// the empty line. A new section goes to the end behind one empty line, and a missing final newline
// is supplied first: "[A]\nK=1" grows "\n\n[B]\nK=2\n". A header without its bracket still ends
// the section before it, so the K=1 under "[S" is not S's key and a new K=2 is added above it.
// Updating touches the first duplicate only, but deleting a key or erasing a section takes all
// duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"UpdateInPlace", kSettings,
                  [](IniFile& ini) { return ini.WriteString("ip address", "ADDR", "127.0.0.7"); },
                  "; device settings\n[IP Address]\nAddr = 127.0.0.7\nPort=21248\n\n; options follow\n"
                  "[Options]\nSpeed=3\n"},
        WriteCase{"NewKeyAfterLastKeyOfItsSection", kSettings,
                  [](IniFile& ini) { return ini.WriteString("IP Address", "Mask", "255.0.0.0"); },
                  "; device settings\n[IP Address]\nAddr = 127.0.0.201\nPort=21248\nMask=255.0.0.0\n\n"
                  "; options follow\n[Options]\nSpeed=3\n"},
        WriteCase{"NewSectionAtEnd", kSettings, [](IniFile& ini) { return ini.WriteInteger("Data", "Mode", -2); },
                  kSettings + "\n[Data]\nMode=-2\n"},
        WriteCase{"NewSectionAfterMissingFinalNewline", "[A]\nK=1",
                  [](IniFile& ini) { return ini.WriteString("B", "K", "2"); }, "[A]\nK=1\n\n[B]\nK=2\n"},
        WriteCase{"NewKeyInEmptyLastSection", "[A]\nK=1\n[B]",
                  [](IniFile& ini) { return ini.WriteString("B", "K", "2"); }, "[A]\nK=1\n[B]\nK=2\n"},
        WriteCase{"CrLfKept", "[S]\r\nK=1\r\n",
                  [](IniFile& ini) { return ini.WriteString("S", "K", "2") && ini.WriteString("S", "L", "3"); },
                  "[S]\r\nK=2\r\nL=3\r\n"},
        WriteCase{"FirstDuplicateUpdated", "[S]\nK=1\nK=2\n[s]\nK=3\n",
                  [](IniFile& ini) { return ini.WriteString("S", "K", "9"); }, "[S]\nK=9\nK=2\n[s]\nK=3\n"},
        WriteCase{"JunkKept", "garbage\n[S]\n\x01\x02junk\nK=1\n",
                  [](IniFile& ini) { return ini.WriteString("S", "K", "2"); }, "garbage\n[S]\n\x01\x02junk\nK=2\n"},
        WriteCase{"BrokenHeaderEndsSection", "[S]\nA=1\n[S\nK=1\n",
                  [](IniFile& ini) { return ini.WriteString("S", "K", "2"); }, "[S]\nA=1\nK=2\n[S\nK=1\n"},
        WriteCase{"EraseSectionRemovesEveryBlock", "[A]\nx=1\n[S]\nK=1\n[B]\ny=2\n[s]\nK=2\n",
                  [](IniFile& ini) { return ini.EraseSection("S"); }, "[A]\nx=1\n[B]\ny=2\n"},
        WriteCase{"EraseMissingSectionKeepsFile", kSettings, [](IniFile& ini) { return ini.EraseSection("Nope"); },
                  kSettings},
        WriteCase{"DeleteKeyRemovesOnlyIt", "[S]\nA=1\nK=2\nk=3\nB=4\n[T]\nK=5\n",
                  [](IniFile& ini) { return ini.DeleteKey("S", "K"); }, "[S]\nA=1\nB=4\n[T]\nK=5\n"},
        WriteCase{"DeleteLastLineWithoutNewline", "[S]\nA=1\nK=2",
                  [](IniFile& ini) { return ini.DeleteKey("S", "K"); }, "[S]\nA=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, FirstWriteCreatesFolderAndFile) {
  ASSERT_FALSE(fs::exists(home_.SettingsDir()));
  IniFile ini(kFile);
  ASSERT_TRUE(ini.WriteString("IP Address", "Addr", "127.0.0.7"));
  // The first section of a new file has no empty line before it, unlike a section appended to
  // existing text.
  EXPECT_EQ(Load(), "[IP Address]\nAddr=127.0.0.7\n");
}

// Removing what is not there counts as success, and must not leave an empty file or folder behind.
TEST_F(IniFileTest, EraseAndDeleteOnMissingFileCreateNothing) {
  IniFile ini(kFile);
  EXPECT_TRUE(ini.EraseSection("IP Address"));
  EXPECT_TRUE(ini.DeleteKey("IP Address", "Addr"));
  EXPECT_FALSE(fs::exists(home_.SettingsDir()));
}

TEST_F(IniFileTest, ValuesReadBackExactly) {
  IniFile ini(kFile);
  // Read plainly, " padded " would lose its blanks and "\"quoted\"" its quotes, so the writer has
  // to protect such values. The empty string must come back as itself, not as the default.
  const std::vector<std::string> values = {"",     "plain",  " padded ", "\ttab",           "\"quoted\"",
                                           "\"",   "x\"y\"", "a=b",      "; not a comment", "[not a section]",
                                           "caf\xc3\xa9"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = "K" + std::to_string(i);
    ASSERT_TRUE(ini.WriteString("Values", key, values[i])) << key;
  }
  // Reading starts only after all the writes, so a later write that spoils an earlier entry is
  // caught too.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = "K" + std::to_string(i);
    EXPECT_EQ(ini.ReadString("Values", key, kDefault), values[i]) << key;
  }
}

struct RefusedCase {
  const char* name;
  std::string section, key, value;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class IniRefusedWriteTest : public IniFileTest, public ::testing::WithParamInterface<RefusedCase> {};

// The stored text has no section S, so an accepted write would have to add one. The comparison
// shows that not even a header was left behind by the refusal.
TEST_P(IniRefusedWriteTest, WouldNotReadBackSoFileStaysUnchanged) {
  const RefusedCase& c = GetParam();
  Store(kSettings);
  EXPECT_FALSE(IniFile(kFile).WriteString(c.section, c.key, c.value));
  EXPECT_EQ(Load(), kSettings);
}

// Each of these would come back as something else: a key "a=b" would read as key "a" with value
// "b=v". The NUL case needs the s suffix, since a plain literal would end at the NUL and leave the
// valid value "a". In the last case the value alone fills kMaxLineBytes, and "K=" takes the line
// past it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRefusedWriteTest,
    ::testing::Values(RefusedCase{"EmptyKey", "S", "", "v"}, RefusedCase{"BlankKey", "S", "  ", "v"},
                      RefusedCase{"KeyWithEquals", "S", "a=b", "v"}, RefusedCase{"KeyLikeComment", "S", ";k", "v"},
                      RefusedCase{"KeyLikeSection", "S", "[k", "v"}, RefusedCase{"EmptySection", "", "K", "v"},
                      RefusedCase{"SectionWithBracket", "a]b", "K", "v"},
                      RefusedCase{"SectionWithNewline", "a\nb", "K", "v"},
                      RefusedCase{"ValueWithNewline", "S", "K", "a\nb"},
                      RefusedCase{"ValueWithCarriageReturn", "S", "K", "a\rb"},
                      RefusedCase{"ValueWithNul", "S", "K", "a\0b"s},
                      RefusedCase{"LineTooLong", "S", "K", std::string(IniFile::kMaxLineBytes, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, EveryCallSeesTheFileAsItIsNow) {
  IniFile first(kFile), second(kFile);
  ASSERT_TRUE(first.WriteString("IP Address", "Addr", "127.0.0.7"));
  EXPECT_EQ(second.ReadString("IP Address", "Addr", kDefault), "127.0.0.7");
  Store("[IP Address]\nAddr=127.0.0.8\n");  // another program rewrote it
  EXPECT_EQ(first.ReadString("IP Address", "Addr", kDefault), "127.0.0.8");
  ASSERT_TRUE(second.WriteString("IP Address", "Port", "1"));
  EXPECT_EQ(Load(), "[IP Address]\nAddr=127.0.0.8\nPort=1\n");
}

TEST_F(IniFileTest, ReplacementKeepsPermissionsAndLinks) {
  Store(kSettings);
  const fs::path real = home_.Root() / "real.ini";
  // The real file moves away first, because the link can only be created at a free path.
  fs::rename(FilePath(), real);
  fs::create_symlink(real, FilePath());
  ::chmod(real.c_str(), 0640);

  ASSERT_TRUE(IniFile(kFile).WriteString("Options", "Speed", "4"));
  // A write that simply renamed a new file over the settings path would replace the link with a
  // regular file and leave the real one stale.
  EXPECT_TRUE(fs::is_symlink(FilePath()));
  EXPECT_EQ(IniFile(kFile).ReadString("Options", "Speed", kDefault), "4");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // 0640 differs both from the 0644 a new file usually gets and from the 0600 of a private
  // temporary file, so the mode must have been carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFileTest, ConcurrentWritersLoseNothingAndReadersNeverSeeHalfAFile) {
  IniFile ini(kFile);
  // Written before any thread starts, so the reader must find it from its very first read. Getting
  // the default later means it met a missing or partial file.
  ASSERT_TRUE(ini.WriteString("Stable", "Key", "present"));
  constexpr int kRounds = 40;
  std::atomic<int> missedReads{0};
  // Every write adds a key of its own, so one lost read-modify-write loses a key for good.
  auto writer = [&](std::string prefix) {
    // Each thread has its own object, so writers must exclude each other through something shared
    // by file, not through a member of one IniFile.
    IniFile own(kFile);
    for (int i = 0; i < kRounds; ++i) own.WriteInteger("Counters", prefix + std::to_string(i), i);
  };
  std::thread a(writer, "A"), b(writer, "B");
  std::thread reader([&] {
    IniFile own(kFile);
    // Four reads for each round of a writer, 160 in all, to spread them over the time the writers
    // are busy.
    for (int i = 0; i < 4 * kRounds; ++i)
      if (own.ReadString("Stable", "Key", kDefault) != "present") ++missedReads;
  });
  a.join();
  b.join();
  reader.join();
  EXPECT_EQ(missedReads.load(), 0);
  // All 80 counters are looked up, with -1 as the default because no counter stores it. A key
  // dropped by an overlapping write therefore shows up by name.
  for (const char* prefix : {"A", "B"})
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(ini.ReadInteger("Counters", prefix + std::to_string(i), -1), i) << prefix << i;
  EXPECT_EQ(EntriesInSettingsDir(), 1u);
}

// ---- bad content ---------------------------------------------------------------------

std::string RandomJunk(std::size_t size) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::string junk(size, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  return junk;
}

struct BadCase {
  const char* name;
  std::string content;
  std::optional<std::string> expected;  // what [IP Address] Addr reads; nothing = default
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class IniBadContentTest : public IniFileTest, public ::testing::WithParamInterface<BadCase> {};

// The section written is new, so it goes to the end and the original content must remain as an
// exact prefix of the file. Bad lines therefore have to be carried through a write untouched, not
// dropped because they could not be parsed.
TEST_P(IniBadContentTest, ReadsSafelyAndWritesKeepTheBytes) {
  const BadCase& c = GetParam();
  Store(c.content);
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), c.expected.value_or(kDefault));
  EXPECT_EQ(ini.ReadInteger("IP Address", "Port", 21248), 21248);

  ASSERT_TRUE(ini.WriteString("Written", "K", "v"));
  EXPECT_EQ(ini.ReadString("Written", "K", kDefault), "v");
  EXPECT_EQ(Load().substr(0, c.content.size()), c.content) << "the original bytes were not kept";
}

// The intact entry that some cases put behind junk, and the first lines of the files
// SettingsOfSize() builds.
const std::string kGood = "[IP Address]\nAddr=127.0.0.7\n";

// The s suffix keeps the NUL bytes in these literals. In the UTF-16 text the literal is split
// before the 1, because "\01" would be one octal escape instead of a NUL and a digit. The overlong
// key line is "Addr=" plus kMaxLineBytes digits, five bytes past the limit, and must be ignored,
// not cut to fit. RandomJunk(4096) is followed by a newline so that the good header starts a line
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniBadContentTest,
    ::testing::Values(
        BadCase{"BinaryJunk", RandomJunk(64 * 1024), std::nullopt},
        BadCase{"NulInKeyLine", "[IP Address]\nAddr=127.0.0.7\0junk\n"s, std::nullopt},
        BadCase{"NulInSectionLine", "[IP\0 Address]\nAddr=127.0.0.7\n"s, std::nullopt},
        BadCase{"Utf16Text", "\xFF\xFE[\0I\0P\0 \0A\0d\0d\0r\0e\0s\0s\0]\0\n\0A\0d\0d\0r\0=\0""1\0\n\0"s, std::nullopt},
        BadCase{"SectionMissingBracket", "[IP Address\nAddr=127.0.0.7\n", std::nullopt},
        BadCase{"BrokenHeaderDoesNotLeakIntoPrevious", "[IP Address]\nMask=1\n[Other\nAddr=127.0.0.7\n",
                std::nullopt},
        BadCase{"OverlongKeyLine", "[IP Address]\nAddr=" + std::string(IniFile::kMaxLineBytes, '9') + "\n",
                std::nullopt},
        BadCase{"OverlongLineBeforeGood", ";" + std::string(200 * 1024, 'x') + "\n" + kGood, "127.0.0.7"},
        BadCase{"JunkAndNulsBeforeGood", RandomJunk(4096) + "\n" + kGood, "127.0.0.7"},
        BadCase{"DuplicatesWithJunk", "[IP Address]\n\x7f\x80\nAddr=127.0.0.7\nAddr=127.0.0.8\n", "127.0.0.7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of kMaxFileBytes: the first line is the good one, comments fill the rest.
std::string SettingsOfSize(std::size_t size) {
  // The size must be at least that of this text, 28 bytes, or the result comes out longer than
  // asked for.
  std::string text = kGood;
  while (text.size() < size) {
    const std::size_t room = size - text.size();
    // A filler line is a semicolon, up to 1000 dashes and a newline, at most 1002 bytes. With 1500
    // bytes to go, one full line leaves 498, filled by a line with 496 dashes. When 1 byte is left
    // no comment line fits, so a bare newline ends the file at the exact size.
    text += room >= 2 ? ";" + std::string(std::min<std::size_t>(room - 2, 1000), '-') + "\n" : std::string(room, '\n');
  }
  return text;
}

TEST_F(IniFileTest, FileAtTheSizeLimitStillWorks) {
  const std::string content = SettingsOfSize(IniFile::kMaxFileBytes);
  // A file one byte short would pass the rest without ever testing the limit, so the builder's
  // result is checked first.
  ASSERT_EQ(content.size(), IniFile::kMaxFileBytes);
  Store(content);
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), "127.0.0.7");
  ASSERT_TRUE(ini.WriteString("IP Address", "Addr", "127.0.0.8"));  // same size
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), "127.0.0.8");
  // Growing it past the limit would make it unreadable: refused, file kept.
  const std::string before = Load();
  EXPECT_FALSE(ini.WriteString("IP Address", "Port", "21248"));
  EXPECT_EQ(Load(), before);
}

TEST_F(IniFileTest, HugeFileReadsAsDefaultsAndIsNeverRewritten) {
  const std::string content = SettingsOfSize(IniFile::kMaxFileBytes + 1);
  Store(content);
  IniFile ini(kFile);
  // The good entry is in the first lines, yet the default comes back: one byte over the limit
  // rules out the whole file, not just its tail.
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), kDefault);
  EXPECT_FALSE(ini.SectionExists("IP Address"));
  EXPECT_FALSE(ini.ValueExists("IP Address", "Addr"));
  EXPECT_FALSE(ini.WriteString("IP Address", "Addr", "127.0.0.8"));
  // Erasing from a missing file succeeds, but here it must fail: the file exists and its content
  // is unknown to the caller.
  EXPECT_FALSE(ini.EraseSection("IP Address"));
  EXPECT_FALSE(ini.DeleteKey("IP Address", "Addr"));
  EXPECT_EQ(Load(), content);
  EXPECT_EQ(EntriesInSettingsDir(), 1u);
}

TEST_F(IniFileTest, UnreadableOrUnwritablePlacesFailWithoutHarm) {
  // The settings file is a folder.
  fs::create_directories(FilePath());
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), kDefault);
  EXPECT_FALSE(ini.WriteString("IP Address", "Addr", "127.0.0.7"));
  EXPECT_TRUE(fs::is_directory(FilePath()));
  // Both removals work only on empty folders and throw otherwise, so a temporary file left by the
  // refused write would also fail the test at the next one.
  fs::remove(FilePath());

  // The settings folder cannot be made: a file stands where it should be.
  fs::remove(home_.SettingsDir());
  { std::ofstream(home_.SettingsDir()) << "in the way"; }
  EXPECT_FALSE(IniFile(kFile).WriteString("IP Address", "Addr", "127.0.0.7"));
  EXPECT_EQ(IniFile(kFile).ReadString("IP Address", "Addr", kDefault), kDefault);
}

// A FIFO where the file belongs reads as defaults at once (an open that waited for a
// writer would hang this test) and is never replaced by a write.
TEST_F(IniFileTest, AFifoIsNoSettingsFileAndIsNotWaitedFor) {
  // mkfifo does not create parent folders, so the settings folder has to be made by hand.
  fs::create_directories(home_.SettingsDir());
  ASSERT_EQ(::mkfifo(FilePath().c_str(), 0600), 0);
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), kDefault);
  EXPECT_EQ(ini.Problem(), std::optional<std::string>("not a regular file"));
  EXPECT_FALSE(ini.WriteString("IP Address", "Addr", "127.0.0.7"));
  EXPECT_TRUE(fs::is_fifo(FilePath()));
}

TEST_F(IniFileTest, AByteOrderMarkIsSkippedAndKept) {
  // Taken as text, the three mark bytes would stop the first line from starting with a bracket,
  // and the section would not be found. The write below must leave them in front and give the new
  // Port line the file's CR LF ending.
  Store("\xEF\xBB\xBF[IP Address]\r\nAddr=127.0.0.5\r\n");
  IniFile ini(kFile);
  EXPECT_EQ(ini.ReadString("IP Address", "Addr", kDefault), "127.0.0.5");
  EXPECT_EQ(ini.Problem(), std::nullopt);
  ASSERT_TRUE(ini.WriteInteger("IP Address", "Port", 21248));
  EXPECT_EQ(Load(), "\xEF\xBB\xBF[IP Address]\r\nAddr=127.0.0.5\r\nPort=21248\r\n");
}

TEST_F(IniFileTest, ProblemSaysWhatMakesAFileUnusable) {
  // No problem text means the file is usable. The second case begins with a well-formed section,
  // so the binary bytes at its end must be noticed even though the entry before them parses.
  struct Case {
    std::string content;
    std::optional<std::string> problem;
  } cases[] = {
      {"[IP Address]\nAddr=1.2.3.4\n", std::nullopt},
      {"[IP Address]\nAddr=1.2.3.4\n\0\x01"s, "holds binary data, not settings text"},
      {SettingsOfSize(IniFile::kMaxFileBytes + 1), "larger than 1024 KiB"},
  };
  for (const Case& c : cases) {
    Store(c.content);
    // The failure message shows only the first 30 characters, since the largest case is over a
    // megabyte.
    EXPECT_EQ(IniFile(kFile).Problem(), c.problem) << c.content.substr(0, 30);
    // What cannot be read cannot be written either; a file that reads well can.
    EXPECT_EQ(IniFile(kFile).WriteProblem(), c.problem) << c.content.substr(0, 30);
  }
  // A write makes its new file in the folder: the probe leaves nothing behind there.
  Store("[IP Address]\nAddr=1.2.3.4\n");
  ASSERT_EQ(IniFile(kFile).WriteProblem(), std::nullopt);
  // Exactly one entry is the settings file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.SettingsDir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zantor::platform
