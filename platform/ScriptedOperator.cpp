/*
 * Plays the person at the controls from a script. Each question, prompt or chooser starts from its
 * default answer, lets the front of its queue replace it, and passes through Record, which echoes
 * one line and appends the transcript entry. The query methods filter that one transcript by kind
 * or by the question's name. Pump acts as the clock: it counts calls, raises a scheduled cancel
 * and then runs the hook.
 */
#include "platform/ScriptedOperator.h"

#include <ostream>

namespace zantor::platform {

// These words go between the brackets of an echo line. Without a default label, compilers that
// check enum switches can point out a kind that has no word yet.
std::string_view ToString(ScriptedOperator::Kind kind) {
  using Kind = ScriptedOperator::Kind;
  switch (kind) {
    case Kind::Message: return "message";
    case Kind::Question: return "question";
    case Kind::TextPrompt: return "text prompt";
    case Kind::OpenFile: return "open file";
    case Kind::SaveFile: return "save file";
    case Kind::Folder: return "folder";
    case Kind::Termination: return "termination";
  }
  return "?";
}

void ScriptedOperator::CancelAfterPumps(std::int64_t pumps) {
  if (pumps <= 0) {
    cancel_ = true;
    return;
  }
  // The target is an absolute count: with 5 pumps done, a call with 3 stores 8. A later schedule
  // replaces an earlier one.
  cancelAtPump_ = pumps_ + pumps;
}

void ScriptedOperator::ClearCancel() {
  cancel_ = false;
  // A target left standing would raise the flag again at a later Pump.
  cancelAtPump_.reset();
}

std::vector<std::string> ScriptedOperator::TextsOf(Kind kind) const {
  std::vector<std::string> texts;
  for (const Entry& entry : transcript_)
    if (entry.kind == kind) texts.push_back(entry.text);
  return texts;
}

std::string ScriptedOperator::StatusText(int panel) const {
  // Looked up with find, because operator[] would insert an entry and cannot be used in a const
  // method.
  const auto it = status_.find(panel);
  return it == status_.end() ? std::string() : it->second;
}

void ScriptedOperator::Record(Kind kind, std::string text, std::string answer, std::optional<Ask> ask) {
  // The echo comes first, since the strings are moved into the entry below.
  if (echo_) {
    *echo_ << '[' << ToString(kind) << "] ";
    if (ask) *echo_ << '(' << AskName(*ask) << ") ";
    *echo_ << text;
    // A cancel and an empty text both arrive as an empty answer, so neither prints an arrow.
    if (!answer.empty()) *echo_ << " -> " << answer;
    *echo_ << '\n';
  }
  transcript_.push_back({kind, std::move(text), std::move(answer), {}, ask});
}

void ScriptedOperator::ShowMessage(std::string_view text) { Record(Kind::Message, std::string(text), ""); }

bool ScriptedOperator::AskYesNo(Ask ask, std::string_view text) { return AskYesNoTitled(ask, {}, text); }

bool ScriptedOperator::AskYesNoTitled(Ask ask, std::string_view title, std::string_view text) {
  bool yes = defaultYesNo_;
  if (!yesNo_.empty()) {
    yes = yesNo_.front();
    yesNo_.pop_front();
  }
  Record(Kind::Question, std::string(text), yes ? "Yes" : "No", ask);
  // Record leaves the title empty, so it is filled in on the entry just appended; the echo line
  // does not show it.
  transcript_.back().title = std::string(title);
  return yes;
}

std::vector<std::string> ScriptedOperator::QuestionTitles() const {
  std::vector<std::string> titles;
  for (const Entry& e : transcript_)
    if (e.kind == Kind::Question) titles.push_back(e.title);
  return titles;
}

std::optional<std::string> ScriptedOperator::AskText(Ask ask, std::string_view caption, std::string_view prompt,
                                                     std::string_view /*initial*/) {
  std::optional<std::string> answer = defaultText_;
  if (!texts_.empty()) {
    // A queued nothing also replaces the default, so a cancel can be scripted even when a default
    // text is set.
    answer = std::move(texts_.front());
    texts_.pop_front();
  }
  std::string text(prompt);
  // Caption "Name" and prompt "New name" are kept as "Name: New name".
  if (!caption.empty()) text = std::string(caption) + ": " + text;
  // The transcript shows a cancel and an empty text alike; only the returned optional tells them
  // apart.
  Record(Kind::TextPrompt, std::move(text), answer.value_or(""), ask);
  return answer;
}

std::optional<std::filesystem::path> ScriptedOperator::NextPath(Kind kind, std::string text, Ask ask) {
  std::optional<std::filesystem::path> answer = defaultPath_;
  if (!paths_.empty()) {
    answer = std::move(paths_.front());
    paths_.pop_front();
  }
  Record(kind, std::move(text), answer ? answer->string() : "", ask);
  return answer;
}

std::optional<std::filesystem::path> ScriptedOperator::ChooseOpenFile(Ask ask, std::string_view filter,
                                                                      const std::filesystem::path& /*start*/) {
  return NextPath(Kind::OpenFile, std::string(filter), ask);
}

std::optional<std::filesystem::path> ScriptedOperator::ChooseSaveFile(Ask ask, std::string_view filter,
                                                                      const std::filesystem::path& /*start*/) {
  return NextPath(Kind::SaveFile, std::string(filter), ask);
}

std::optional<std::filesystem::path> ScriptedOperator::ChooseFolder(Ask ask, const std::filesystem::path& start) {
  return NextPath(Kind::Folder, start.string(), ask);
}

void ScriptedOperator::SetStatusText(int panel, std::string_view text) { status_[panel] = std::string(text); }

void ScriptedOperator::SetProgress(int position, int maximum) { progress_ = {position, maximum}; }

void ScriptedOperator::ReportProgress(const ProgressEvent& event) { events_.push_back(event); }

std::vector<Ask> ScriptedOperator::Asked() const {
  std::vector<Ask> asked;
  // Entries without a name, such as messages and terminations, are skipped.
  for (const Entry& e : transcript_)
    if (e.ask) asked.push_back(*e.ask);
  return asked;
}

void ScriptedOperator::SetTitle(std::string_view title) { title_ = std::string(title); }

void ScriptedOperator::SetWaitCursor(bool on) { waitCursor_ = on; }

void ScriptedOperator::Pump() {
  ++pumps_;
  if (cancelAtPump_ && pumps_ >= *cancelAtPump_) {
    cancel_ = true;
    cancelAtPump_.reset();
  }
  // Runs last, so the hook already sees a cancel raised by this same pump.
  if (pumpHook_) pumpHook_(pumps_);
}

// Only notes the request; control returns to the caller, which can go on to read the transcript.
void ScriptedOperator::RequestTermination() {
  terminationRequested_ = true;
  Record(Kind::Termination, "", "");
}

}  // namespace zantor::platform
