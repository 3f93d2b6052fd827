/*
 * Answers the workflows from lists filled beforehand: questions and prompts are looked up by their
 * Ask value, choosers take paths from a queue. missing_ ties the methods together: once Note has
 * put an entry there, AskYesNo returns false, AskText and NextPath return nothing, and
 * CancelRequested returns true. Nothing clears missing_, so the refusal lasts as long as the
 * object.
 */
#include "cli/CliOperator.h"

#include <algorithm>
#include <ostream>

#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"

namespace zantor::cli {

void CliOperator::Answer(QuestionAnswer answer) {
  // Replacing in place keeps at most one entry per Ask, so the first match in AskYesNo is the only
  // one.
  for (QuestionAnswer& q : questions_)
    if (q.ask == answer.ask) {
      q = std::move(answer);
      return;
    }
  questions_.push_back(std::move(answer));
}

void CliOperator::Answer(PromptAnswer answer) {
  for (PromptAnswer& p : prompts_)
    if (p.ask == answer.ask) {
      p = std::move(answer);
      return;
    }
  prompts_.push_back(std::move(answer));
}

void CliOperator::ShowMessage(std::string_view text) {
  ++messages_;
  if (quiet_ || muted_) return;
  if (line_) line_->Finish();
  err_ << "zantor: " << text << '\n' << std::flush;
}

void CliOperator::Note(const std::string& missing) {
  // Repeats are dropped and first-asked order is kept, because PersonOutcome joins these entries
  // into one error text.
  if (std::find(missing_.begin(), missing_.end(), missing) == missing_.end()) missing_.push_back(missing);
}

bool CliOperator::AskYesNo(platform::Ask ask, std::string_view text) {
  if (!missing_.empty()) return false;
  for (const QuestionAnswer& q : questions_) {
    if (q.ask != ask) continue;
    // Tests that an answer exists, not its value: an explicit No returns false without a note.
    if (q.answer) return *q.answer;
    Note(q.option);
    return false;
  }
  // A question this command has no option for: nothing is done that it guards.
  Note("an answer to \"" + std::string(text) + "\"");
  return false;
}

std::optional<std::string> CliOperator::AskText(platform::Ask ask, std::string_view, std::string_view, std::string_view initial) {
  if (!missing_.empty()) return std::nullopt;
  // An entry without a value gives the proposed text, just as no entry does; an entry holding an
  // empty string gives that empty string.
  for (const PromptAnswer& p : prompts_)
    if (p.ask == ask) return p.answer ? *p.answer : std::string(initial);
  return std::string(initial);
}

namespace {

// How the person gives the command line what a chooser asks for.
std::string OptionFor(platform::Ask ask) {
  switch (ask) {
    case platform::Ask::RawFile: return "--raw FILE";
    case platform::Ask::RawTarget:
    case platform::Ask::ExportTarget: return "-o FILE";
    case platform::Ask::TgaFolder: return "--tga FOLDER with TGA images";
    default: return "a file to open";
  }
}

}  // namespace

std::optional<std::filesystem::path> CliOperator::NextPath(platform::Ask ask) {
  if (paths_.empty() || !missing_.empty()) {
    Note(OptionFor(ask));
    return std::nullopt;
  }
  // Copied before the erase, which would leave a reference to the front element dangling. Paths go
  // out in queue order whichever chooser asks; ask only picks the wording of the note.
  auto path = paths_.front();
  paths_.erase(paths_.begin());
  return path;
}

std::optional<std::filesystem::path> CliOperator::ChooseOpenFile(platform::Ask ask, std::string_view,
                                                                const std::filesystem::path&) {
  return NextPath(ask);
}

std::optional<std::filesystem::path> CliOperator::ChooseSaveFile(platform::Ask ask, std::string_view,
                                                                const std::filesystem::path&) {
  return NextPath(ask);
}

std::optional<std::filesystem::path> CliOperator::ChooseFolder(platform::Ask ask, const std::filesystem::path&) {
  return NextPath(ask);
}

void CliOperator::ReportProgress(const platform::ProgressEvent& event) {
  if (onProgress_) onProgress_(event);
}

bool CliOperator::CancelRequested() { return InterruptRequested() || !missing_.empty(); }

}  // namespace zantor::cli
