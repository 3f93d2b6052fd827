#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Paths.h"

namespace zantor::platform {
namespace {

constexpr std::size_t kMaxFileBytes = IniFile::kMaxFileBytes;
constexpr std::size_t kMaxLineBytes = IniFile::kMaxLineBytes;

// ---- text helpers -------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The explicit length 3 matters: built from a plain C string, the set would end before the NUL and
// a NUL would pass.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// ---- one line -----------------------------------------------------------------------

enum class LineKind { Blank, Comment, Section, BrokenSection, Key, Junk };

// The views point into the raw line given to ParseLine, so a result must not outlive that line or
// be used after it is edited.
struct ParsedLine {
  LineKind kind = LineKind::Junk;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // trimmed, outer quotes removed
  std::size_t valueAt = 0; // where the stored value text starts in the raw line (keys)
};

ParsedLine Line(LineKind kind, std::string_view name = {}) {
  ParsedLine line;
  line.kind = kind;
  line.name = name;
  return line;
}

// Classifies one raw line; the order of the tests matters. A ';' or '[' in front wins over a later
// '=', and only the first '=' splits, so "url=a=b" has the value "a=b". A ';' after the value
// starts no comment: "x=1 ; y" reads as "1 ; y".
ParsedLine ParseLine(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.size() > kMaxLineBytes || raw.find('\0') != raw.npos) return {};
  const std::string_view text = Trim(raw);
  if (text.empty()) return Line(LineKind::Blank);
  if (text.front() == ';') return Line(LineKind::Comment);
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == text.npos) return Line(LineKind::BrokenSection);
    return Line(LineKind::Section, Trim(text.substr(1, close - 1)));
  }
  const auto eq = raw.find('=');
  if (eq == raw.npos) return {};
  const std::string_view key = Trim(raw.substr(0, eq));
  if (key.empty()) return {};
  // In "Port =  80" the '=' is at 5, so valueAt ends at 8 and Set can keep the first eight
  // characters, spacing included.
  std::size_t valueAt = eq + 1;
  while (valueAt < raw.size() && IsBlank(raw[valueAt])) ++valueAt;
  std::string_view value = Trim(raw.substr(eq + 1));
  // Trimmed first, unquoted second: blanks inside the quotes survive, and a lone '"' is too short
  // to count as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  ParsedLine line = Line(LineKind::Key, key);
  line.value = value;
  line.valueAt = valueAt;
  return line;
}

// ---- the whole file -----------------------------------------------------------------

struct Block {
  std::size_t header;  // index of the "[name]" line
  std::size_t end;     // one past the last line of the section
};

// The file as lines (split at '\n'; a '\r' before it stays with its line, so lines we
// do not touch are written back exactly).
class Document {
 public:
  explicit Document(std::string_view text) {
    // A byte-order mark (editors on other systems write one) belongs to no line.
    if (text.starts_with(kUtf8Bom)) {
      bom_ = true;
      text.remove_prefix(kUtf8Bom.size());
    }
    if (text.empty()) return;
    finalNewline_ = text.back() == '\n';
    if (finalNewline_) text.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
      const auto nl = text.find('\n', start);
      lines_.emplace_back(text.substr(start, nl == text.npos ? text.npos : nl - start));
      if (nl == text.npos) break;
      start = nl + 1;
    }
    crlf_ = !lines_.empty() && !lines_.front().empty() && lines_.front().back() == '\r' &&
            (lines_.size() > 1 || finalNewline_);
  }

  std::optional<Block> FindSection(std::string_view name, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      const ParsedLine line = ParseLine(lines_[i]);
      if (line.kind == LineKind::Section && EqualNoCase(line.name, name)) return Block{i, BlockEnd(i)};
    }
    return std::nullopt;
  }

  std::optional<std::size_t> FindKey(const Block& block, std::string_view key) const {
    for (std::size_t i = block.header + 1; i < block.end; ++i) {
      const ParsedLine line = ParseLine(lines_[i]);
      if (line.kind == LineKind::Key && EqualNoCase(line.name, key)) return i;
    }
    return std::nullopt;
  }

  // Returns a copy, because callers use a temporary Document whose lines die with the statement.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    const auto block = FindSection(section);
    if (!block) return std::nullopt;
    const auto at = FindKey(*block, key);
    if (!at) return std::nullopt;
    return std::string(ParseLine(lines_[*at]).value);
  }

  // Sets the value; false when nothing changed.
  bool Set(std::string_view section, std::string_view key, const std::string& storedValue) {
    if (const auto block = FindSection(section)) {
      if (const auto at = FindKey(*block, key)) {
        std::string& raw = lines_[*at];
        const bool cr = !raw.empty() && raw.back() == '\r';
        // Keeps the key's spelling and spacing and the line's own '\r', whatever crlf_ says.
        // Writing 81 to "Port =  80" gives "Port =  81".
        std::string updated = raw.substr(0, ParseLine(raw).valueAt) + storedValue + (cr ? "\r" : "");
        if (updated == raw) return false;
        raw = std::move(updated);
        return true;
      }
      // After the section's last key, so trailing blank lines and the comments that
      // introduce the next section stay where they are.
      std::size_t insertAt = block->header + 1;
      // With the lines "[A]", "x=1", "", "; about B", "[B]", a new key of A goes to index 2, right
      // below "x=1". A section without keys gets it directly below its header.
      for (std::size_t i = block->header + 1; i < block->end; ++i)
        if (ParseLine(lines_[i]).kind == LineKind::Key) insertAt = i + 1;
      Insert(insertAt, std::string(key) + "=" + storedValue);
      return true;
    }
    if (!lines_.empty() && ParseLine(lines_.back()).kind != LineKind::Blank) Insert(lines_.size(), "");
    Insert(lines_.size(), "[" + std::string(section) + "]");
    Insert(lines_.size(), std::string(key) + "=" + storedValue);
    return true;
  }

  // Removes every block of the section; false when there was none.
  bool EraseSection(std::string_view section) {
    bool changed = false;
    while (const auto block = FindSection(section)) {
      EraseLines(block->header, block->end);
      changed = true;
    }
    return changed;
  }

  // Removes every line of the key in the (first) section; false when there was none.
  bool DeleteKey(std::string_view section, std::string_view key) {
    const auto block = FindSection(section);
    if (!block) return false;
    bool changed = false;
    for (std::size_t i = block->end; i-- > block->header + 1;) {
      const ParsedLine line = ParseLine(lines_[i]);
      if (line.kind == LineKind::Key && EqualNoCase(line.name, key)) {
        EraseLines(i, i + 1);
        changed = true;
      }
    }
    return changed;
  }

  std::string Text() const {
    std::string text(bom_ ? kUtf8Bom : std::string_view());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) text += '\n';
      text += lines_[i];
    }
    if (finalNewline_ && !lines_.empty()) text += '\n';
    return text;
  }

 private:
  std::size_t BlockEnd(std::size_t header) const {
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
      const LineKind kind = ParseLine(lines_[i]).kind;
      if (kind == LineKind::Section || kind == LineKind::BrokenSection) return i;
    }
    return lines_.size();
  }

  void Insert(std::size_t at, std::string line) {
    if (crlf_) line += '\r';
    if (at == lines_.size()) finalNewline_ = true;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  }

  void EraseLines(std::size_t from, std::size_t to) {
    // The line before a removed tail was followed by a newline.
    if (to == lines_.size()) finalNewline_ = true;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.begin() + static_cast<std::ptrdiff_t>(to));
  }

  std::vector<std::string> lines_;
  bool bom_ = false;
  bool finalNewline_ = false;
  bool crlf_ = false;
};

// ---- file access --------------------------------------------------------------------

enum class LoadState { Missing, Loaded, Unusable };

struct LoadedFile {
  LoadState state = LoadState::Missing;
  std::string text;
  mode_t mode = 0;  // permission bits of an existing file
  std::string why;  // what makes it Unusable
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports whether the close (and so the last write) went well.
  bool Close() {
    // fd_ is cleared first so that the destructor cannot close the number again, when it might
    // belong to another open file. Nothing open counts as success.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads at most kMaxFileBytes; a larger, unreadable or non-regular file is Unusable.
// Opened without blocking: a FIFO or a device node put where a settings file belongs
// must not hold the program (an open of a FIFO waits for a writer).
LoadedFile LoadFile(const std::filesystem::path& path) {
  LoadedFile result;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    result.state = (errno == ENOENT || errno == ENOTDIR) ? LoadState::Missing : LoadState::Unusable;
    result.why = std::strerror(errno);
    return result;
  }
  result.state = LoadState::Unusable;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    result.why = std::strerror(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.why = "not a regular file";
    return result;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    result.why = "larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
    return result;
  }
  result.mode = st.st_mode & 07777;
  // One byte more than allowed, to notice a file that grew since fstat.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.why = std::strerror(errno);
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) {
    result.why = "larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
    return result;
  }
  text.resize(got);
  result.text = std::move(text);
  result.state = LoadState::Loaded;
  return result;
}

// write may take only part of the data; the rest is sent again. A result of 0 counts as failure,
// since repeating it could loop forever.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes a temporary file next to the target and renames it over the target, so that
// a reader or a crash sees either the old or the new file, never a mixture.
bool ReplaceFile(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode,
                 int dirFd) {
  // Process id and counter keep names apart between programs and threads. O_EXCL rejects a
  // leftover with the same name, and the next number is tried, up to 16 times in all.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  Fd fd(-1);
  for (int attempt = 0; attempt < 16 && !fd.Valid(); ++attempt) {
    temp = target.parent_path() / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter.fetch_add(1)));
    fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.Valid() && errno != EEXIST) return false;
  }
  if (!fd.Valid()) return false;
  bool ok = WriteAll(fd.Get(), text);
  // Gives the old file's permission bits to the new one, past the umask; with no old file there is
  // no mode, and what open set stays.
  if (ok && mode) ok = ::fchmod(fd.Get(), *mode) == 0;
  // The data must be on disk before the rename, or a power loss could leave the target's name on
  // an incomplete file.
  if (ok) ok = ::fsync(fd.Get()) == 0;
  // Close stands first in the expression so that it runs even after a failure.
  ok = fd.Close() && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (dirFd >= 0) ::fsync(dirFd);  // make the rename itself durable
  return true;
}

// The settings folder, opened and flock'ed for one read-modify-write, so that two
// writers (threads or programs) cannot lose each other's keys.
class FolderLock {
 public:
  // Each object opens the folder itself, since a flock belongs to the open file description: two
  // threads sharing one descriptor would not exclude each other. Closing fd_ releases the lock.
  explicit FolderLock(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.Valid()) return;
    while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  int Descriptor() const { return fd_.Get(); }

 private:
  Fd fd_;
};

// A link to a settings file is kept as a link: the new file replaces its target.
std::filesystem::path WriteTarget(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  // Resolving first puts the folder lock, the temporary file and the rename in the folder of the
  // real file; if that fails, the given path is used.
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

// Expects a trimmed name and accepts what ParseLine can give back: "a]b" would read as section
// "a". The 2 stands for the brackets.
bool ValidSection(std::string_view section) {
  return !section.empty() && !HasLineBreakOrNul(section) && section.find(']') == section.npos &&
         section.size() + 2 <= kMaxLineBytes;
}

// Expects a trimmed key and refuses what ParseLine would split or class otherwise: "a=b" would
// read as key "a", ";a" as a comment and "[a" as a broken header.
bool ValidKey(std::string_view key) {
  return !key.empty() && !HasLineBreakOrNul(key) && key.find('=') == key.npos && key.front() != ';' &&
         key.front() != '[';
}

// Outer blanks and outer quotes would be lost on reading; a pair of quotes keeps them.
std::string StoredValue(std::string_view value) {
  // A value that is itself "a" in quotes is stored as ""a"" and loses just the outer pair on
  // reading. A lone quote needs no pair, as ParseLine leaves it alone.
  const bool needsQuotes =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                         (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

// Runs one read-modify-write. `change` edits the document and says whether anything
// changed; an unchanged file is not rewritten. With createMissing false a missing
// folder or file is left missing.
bool Modify(const std::filesystem::path& path, bool createMissing, const std::function<bool(Document&)>& change) {
  const auto target = WriteTarget(path);
  const auto dir = target.parent_path();
  std::error_code ec;
  if (!createMissing && !std::filesystem::is_directory(dir, ec)) return true;
  if (!EnsureDir(dir)) return false;
  const FolderLock lock(dir);
  const LoadedFile loaded = LoadFile(target);
  if (loaded.state == LoadState::Unusable) return false;
  if (loaded.state == LoadState::Missing && !createMissing) return true;
  Document document(loaded.text);
  if (!change(document)) return true;
  const std::string text = document.Text();
  if (text.size() > kMaxFileBytes) return false;  // it would read back as defaults
  std::optional<mode_t> mode;
  if (loaded.state == LoadState::Loaded) mode = loaded.mode;
  return ReplaceFile(target, text, mode, lock.Descriptor());
}

}  // namespace

// ---- integers -----------------------------------------------------------------------

std::optional<int> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  const std::uint64_t base = hex ? 16 : 10;
  // A negative decimal may reach 2147483648, one more than a positive one; hex is bounded by 32
  // bits whatever the sign.
  const std::uint64_t limit = hex ? 0xFFFF'FFFFull : (negative ? 2147483648ull : 2147483647ull);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    std::uint64_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint64_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after every digit, so magnitude stays below 2^36 and the 64-bit product cannot wrap.
    if (magnitude > limit) return std::nullopt;
  }
  // Negating as unsigned avoids signed overflow: "-2147483648" gives the bits 0x80000000, whose
  // negation is the same pattern and so the lowest int.
  const auto bits = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

int StrToIntDef(std::string_view text, int defaultValue) { return ParseInteger(text).value_or(defaultValue); }

// ---- IniFile ------------------------------------------------------------------------

IniFile::IniFile(std::string_view fileName) {
  const std::filesystem::path name{std::string(fileName)};
  path_ = name.is_absolute() ? name : SettingsDir() / name;
}

// The default covers a file that did not load and a key not found; a present but empty "Addr="
// gives an empty string.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  const LoadedFile loaded = LoadFile(path_);
  if (loaded.state != LoadState::Loaded) return std::string(defaultValue);
  return Document(loaded.text).Value(Trim(section), Trim(key)).value_or(std::string(defaultValue));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const LoadedFile loaded = LoadFile(path_);
  if (loaded.state != LoadState::Loaded) return defaultValue;
  const auto text = Document(loaded.text).Value(Trim(section), Trim(key));
  // Text that is no integer falls back too, so "Port=" and "Port=80x" both give the default.
  return text ? StrToIntDef(*text, defaultValue) : defaultValue;
}

// Goes through ReadInteger, so a word such as "true" is no number and gives the default.
bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::optional<std::string> IniFile::Problem() const {
  const LoadedFile loaded = LoadFile(path_);
  if (loaded.state == LoadState::Unusable) return loaded.why;
  if (loaded.state == LoadState::Loaded && loaded.text.find('\0') != std::string::npos)
    return std::string("holds binary data, not settings text");
  return std::nullopt;
}

std::optional<std::string> IniFile::WriteProblem() const {
  if (auto problem = Problem()) return problem;
  const auto dir = WriteTarget(path_).parent_path();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    if (!EnsureDir(dir)) return "the folder " + dir.string() + " cannot be made";
  }
  // A write replaces the file by a new one made beside it: try making one.
  std::string probe = (dir / ".write-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return dir.string() + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

bool IniFile::SectionExists(std::string_view section) const {
  const LoadedFile loaded = LoadFile(path_);
  return loaded.state == LoadState::Loaded && Document(loaded.text).FindSection(Trim(section)).has_value();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  const LoadedFile loaded = LoadFile(path_);
  return loaded.state == LoadState::Loaded && Document(loaded.text).Value(Trim(section), Trim(key)).has_value();
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (!ValidSection(section) || !ValidKey(key) || HasLineBreakOrNul(value)) return false;
  const std::string stored = StoredValue(value);
  // The 1 is the '='. A longer line could be stored, but ParseLine would skip it on reading.
  if (key.size() + 1 + stored.size() > kMaxLineBytes) return false;
  return Modify(path_, true, [&](Document& document) { return document.Set(section, key, stored); });
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::EraseSection(std::string_view section) {
  section = Trim(section);
  if (section.empty()) return true;
  return Modify(path_, false, [&](Document& document) { return document.EraseSection(section); });
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty()) return true;
  return Modify(path_, false, [&](Document& document) { return document.DeleteKey(section, key); });
}

}  // namespace zantor::platform
