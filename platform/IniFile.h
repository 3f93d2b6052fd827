#pragma once
// Settings files with the Windows profile-file rules the programs were written against
// ("itf_ip.ini", "quillon.ini", "Zantor_Plus.ini"):
// - a bare file name lives in SettingsDir(); an absolute path is used as it is;
// - sections and keys match without regard to (ASCII) case; blanks around section
//   names, keys and values do not count; a value in matching double quotes loses them;
//   lines starting with ';' are comments; the first of duplicate sections and keys wins;
// - every call opens, reads (or rewrites) and closes the file: nothing is cached, so
//   two programs sharing a file see each other's writes at once.
// Bad content never throws and reads as the defaults: lines with NUL bytes or longer
// than kMaxLineBytes are skipped, keys after a '[' line without ']' belong to no section,
// and a file over kMaxFileBytes (or one that cannot be read) reads as defaults entirely.
// Only regular files are read, opened without blocking; a UTF-8 byte-order mark is
// skipped (and kept when the file is rewritten).
// Writes keep every other line byte for byte, replace the file atomically (temporary
// file in the same folder, then rename), serialise writers of the folder through a flock
// on it, and return false rather than touch a file they could not read in full.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zantor::platform {

// The class library's StrToIntDef: optional sign, then decimal digits, or hex digits
// after "0x" or "$" (up to 8, taken as a 32-bit pattern, so "$FFFFFFFF" is -1). Leading
// blanks are skipped; anything else, or a decimal outside the int range, gives the default.
int StrToIntDef(std::string_view text, int defaultValue);
std::optional<int> ParseInteger(std::string_view text);

class IniFile {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxLineBytes = 16 * 1024;

  // Resolves the name once; SettingsDir() is read from the environment here.
  explicit IniFile(std::string_view fileName);

  const std::filesystem::path& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  // Stored as an integer; any non-zero number is true.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  // Why the file cannot serve as settings ("not a regular file", "larger than 1024 KiB",
  // "holds binary data, not settings text", or the system's cause); nothing when it reads
  // well or is missing.
  std::optional<std::string> Problem() const;
  // Why a write of the file would fail: a Problem(), or a folder in which no file can be
  // made (tried with a file of its own); nothing when it can be written.
  std::optional<std::string> WriteProblem() const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Updates the first occurrence of the key in place, or appends it to the end of its
  // section, or adds the section at the end of the file; creates folder and file when
  // missing. A value with outer blanks or outer quotes is stored quoted so that it reads
  // back unchanged. False when the file could not be written or read in full, or when
  // the names or value cannot be stored (line breaks, NUL, '=' in a key, ']' in a
  // section, empty names, a line over kMaxLineBytes); the file is then unchanged.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  // Remove every block of the section / every line of the key in the section. True when
  // nothing of it is left (a missing file counts; it is not created).
  bool EraseSection(std::string_view section);
  bool DeleteKey(std::string_view section, std::string_view key);

 private:
  std::filesystem::path path_;
};

}  // namespace zantor::platform
