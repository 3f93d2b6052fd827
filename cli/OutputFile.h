#pragma once
// Files the command line makes (export's AVI, make-raw's raw file): checked before any
// work is done, written under a temporary name in the target's folder and renamed over
// the target only when complete, with the mode the umask gives. Errors carry the
// system's cause ("Permission denied", "No space left on device").
#include <array>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

namespace zantor::cli {

// The target can be made: its folder exists and may be written, the name is no folder,
// and no file of that name exists unless `force`. False with the reason otherwise.
bool CheckOutputTarget(const std::filesystem::path& target, bool force, std::string& error);
// For export: CheckOutputTarget, said with "--force" as the way to write over a file.
bool CheckExportTarget(const std::filesystem::path& target, bool force, std::string& error);

// A stream buffer over a file descriptor that remembers why a write failed (the standard
// streams keep only that one did).
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~DescriptorBuffer() override { sync(); }
  // errno of the first failed write; 0 when every byte went out.
  int Error() const { return error_; }

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  bool Drain();
  int fd_;
  int error_ = 0;
  std::array<char, 4096> buffer_{};
};

// The program's standard output: when any of it could not be written (a full disk, a
// closed pipe, /dev/full), says so with the system's cause and turns a success into exit
// code 1; a script must not take a truncated listing for a whole one.
int CheckOutputWritten(int exitCode, std::ostream& out, const DescriptorBuffer& buffer, std::ostream& err);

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
