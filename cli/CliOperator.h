#pragma once
// The person at the controls, as the command line plays it: every question and prompt of
// the workflows is answered by its name from the command's options; the question's text
// is only shown, never read. A question whose option was not given is answered No and
// noted, and from then on every question, prompt and chooser is cancelled and the running
// operation asked to stop, so nothing goes on on a guess and the command ends as a usage
// error naming the option. An input box whose option was not given takes the text it
// proposes (as pressing OK would). Messages go to the error stream (not with --quiet);
// progress events go to the command's handler; Ctrl-C is the cancel request.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/Operator.h"

namespace zantor::cli {

class ProgressLine;

struct QuestionAnswer {
  platform::Ask ask;
  std::optional<bool> answer;  // nothing: the option was not given
  std::string option;          // how the person gives the answer, e.g. "--continue or --new"
};

struct PromptAnswer {
  platform::Ask ask;
  std::optional<std::string> answer;  // nothing: the proposed text is taken
};

class CliOperator final : public platform::Operator {
 public:
  CliOperator(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}

  // Replaces an answer given before for the same question.
  void Answer(QuestionAnswer answer);
  void Answer(PromptAnswer answer);
  // The next file chooser (open or save) gets this path.
  void QueuePath(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  void SetProgressHandler(std::function<void(const platform::ProgressEvent&)> handler) { onProgress_ = std::move(handler); }
  // A progress line to end before a message is written.
  void SetProgressLine(ProgressLine* line) { line_ = line; }

  // Options a question needed that were not given ("--continue or --new").
  const std::vector<std::string>& MissingOptions() const { return missing_; }
  // How many messages the person was shown (the texts go to the error stream only).
  std::size_t MessageCount() const { return messages_; }
  // While muted, messages are counted but not written (a command that reports the same
  // thing in its own result, such as `list` on an unformatted channel).
  void SetMuted(bool muted) { muted_ = muted; }

  void ShowMessage(std::string_view text) override;
  bool AskYesNo(platform::Ask ask, std::string_view text) override;
  std::optional<std::string> AskText(platform::Ask ask, std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override;
  std::optional<std::filesystem::path> ChooseOpenFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseSaveFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseFolder(platform::Ask ask, const std::filesystem::path& start) override;
  void SetStatusText(int, std::string_view) override {}
  void SetProgress(int, int) override {}
  void ReportProgress(const platform::ProgressEvent& event) override;
  void SetTitle(std::string_view) override {}
  void SetWaitCursor(bool) override {}
  void Pump() override {}
  bool CancelRequested() override;
  void RequestTermination() override {}

 private:
  std::optional<std::filesystem::path> NextPath(platform::Ask ask);
  void Note(const std::string& missing);

  std::ostream& err_;
  bool quiet_;
  std::vector<QuestionAnswer> questions_;
  std::vector<PromptAnswer> prompts_;
  std::vector<std::filesystem::path> paths_;
  std::function<void(const platform::ProgressEvent&)> onProgress_;
  ProgressLine* line_ = nullptr;
  std::vector<std::string> missing_;
  std::size_t messages_ = 0;
  bool muted_ = false;
};

}  // namespace zantor::cli
