#pragma once
// Files the command line makes (export's AVI, make-raw's raw file): checked before any
// work is done, written under a temporary name in the target's folder and renamed over
// the target only when complete, with the mode the umask gives. Errors carry the
// system's cause ("Permission denied", "No space left on device").
#include <filesystem>
#include <string>

namespace zantor::cli {

// The target can be made: its folder exists and may be written, the name is no folder,
// and no file of that name exists unless `force`. False with the reason otherwise.
bool CheckOutputTarget(const std::filesystem::path& target, bool force, std::string& error);
// For export: CheckOutputTarget, said with "--force" as the way to write over a file.
bool CheckExportTarget(const std::filesystem::path& target, bool force, std::string& error);

// The program's standard output: when any of it could not be written (a full disk, a
// closed pipe, /dev/full), says so with the system's cause and turns a success into exit
// code 1; a script must not take a truncated listing for a whole one.
int CheckOutputWritten(int exitCode);

// A new empty file beside the target; removed when this ends unless Commit() renamed it
// over the target.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const std::filesystem::path& target);
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Empty when it could not be made (Error() says why).
  const std::filesystem::path& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  // Renames the file over the target; false with Error() set when that failed.
  bool Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  std::string error_;
};

}  // namespace zantor::cli
