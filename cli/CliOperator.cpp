#include "cli/CliOperator.h"

#include <algorithm>
#include <ostream>

#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"

namespace zantor::cli {

void CliOperator::Answer(QuestionAnswer answer) {
  for (QuestionAnswer& q : questions_)
    if (q.fragment == answer.fragment) {
      q = std::move(answer);
      return;
    }
  questions_.push_back(std::move(answer));
}

void CliOperator::Answer(PromptAnswer answer) {
  for (PromptAnswer& p : prompts_)
    if (p.fragment == answer.fragment) {
      p = std::move(answer);
      return;
    }
  prompts_.push_back(std::move(answer));
}

bool CliOperator::Said(std::string_view text) const {
  return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
}

std::vector<std::string> CliOperator::MessagesSince(std::size_t from) const {
  if (from >= messages_.size()) return {};
  return {messages_.begin() + static_cast<std::ptrdiff_t>(from), messages_.end()};
}

void CliOperator::ShowMessage(std::string_view text) {
  // A message the run has said already is kept but not written again ("Need to format the
  // channel." once, not for every channel listed).
  const bool said = Said(text);
  messages_.emplace_back(text);
  if (quiet_ || said) return;
  if (line_) line_->Finish();
  err_ << "zantor: " << text << '\n' << std::flush;
}

void CliOperator::Note(const std::string& missing) {
  if (std::find(missing_.begin(), missing_.end(), missing) == missing_.end()) missing_.push_back(missing);
}

bool CliOperator::AskYesNo(std::string_view text) {
  if (!missing_.empty()) return false;
  for (const QuestionAnswer& q : questions_) {
    if (text.find(q.fragment) == std::string_view::npos) continue;
    if (q.answer) return *q.answer;
    Note(q.option);
    return false;
  }
  // A question this command has no option for: nothing is done that it guards.
  Note("an answer to \"" + std::string(text) + "\"");
  return false;
}

std::optional<std::string> CliOperator::AskText(std::string_view, std::string_view prompt, std::string_view initial) {
  if (!missing_.empty()) return std::nullopt;
  for (const PromptAnswer& p : prompts_)
    if (prompt.find(p.fragment) != std::string_view::npos) return p.answer ? *p.answer : std::string(initial);
  return std::string(initial);
}

std::optional<std::filesystem::path> CliOperator::NextPath(std::string_view what) {
  if (paths_.empty() || !missing_.empty()) {
    Note(std::string(what));
    return std::nullopt;
  }
  auto path = paths_.front();
  paths_.erase(paths_.begin());
  return path;
}

std::optional<std::filesystem::path> CliOperator::ChooseOpenFile(std::string_view, const std::filesystem::path&) {
  return NextPath("a file to open");
}

std::optional<std::filesystem::path> CliOperator::ChooseSaveFile(std::string_view, const std::filesystem::path&) {
  return NextPath("-o FILE");
}

std::optional<std::filesystem::path> CliOperator::ChooseFolder(const std::filesystem::path&) {
  return NextPath("a folder");
}

void CliOperator::SetProgress(int position, int maximum) {
  if (onProgress_) onProgress_(position, maximum);
}

bool CliOperator::CancelRequested() { return InterruptRequested() || !missing_.empty(); }

}  // namespace zantor::cli
