#pragma once
// The Operator of tests and command-line tools: answers come from queues filled in
// advance (an empty queue gives the default: No, or cancel), and everything shown or
// asked is kept in a transcript, in order. Status, progress, title and busy keep their
// last values. Used from one thread; only the cancel request may be set from another.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Operator.h"

namespace zantor::platform {

class ScriptedOperator final : public Operator {
 public:
  enum class Kind { Message, Question, TextPrompt, OpenFile, SaveFile, Folder, Termination };

  struct Entry {
    Kind kind;
    std::string text;    // message, question, prompt, file filter, or the start folder
    std::string answer;  // "Yes"/"No", the text or path given, empty for a cancel
    std::string title;   // the box's own title, when it has one
    std::optional<Ask> ask;  // the question's name (questions, prompts and choosers)
  };

  struct ProgressState {
    int position = 0;
    int maximum = 0;
  };

  // ---- the script ----
  void QueueYesNo(bool yes) { yesNo_.push_back(yes); }
  void QueueYes() { QueueYesNo(true); }
  void QueueNo() { QueueYesNo(false); }
  // Nothing = the person cancels the input box.
  void QueueText(std::optional<std::string> text) { texts_.push_back(std::move(text)); }
  // One queue for the open, save and folder choosers, in the order they are asked.
  // Nothing = the person cancels the chooser.
  void QueuePath(std::optional<std::filesystem::path> path) { paths_.push_back(std::move(path)); }

  void SetDefaultYesNo(bool yes) { defaultYesNo_ = yes; }
  void SetDefaultText(std::optional<std::string> text) { defaultText_ = std::move(text); }
  void SetDefaultPath(std::optional<std::filesystem::path> path) { defaultPath_ = std::move(path); }

  // Answers still waiting; a test usually expects all of them used.
  std::size_t PendingYesNo() const { return yesNo_.size(); }
  std::size_t PendingTexts() const { return texts_.size(); }
  std::size_t PendingPaths() const { return paths_.size(); }

  // Cancel now, or at the n-th Pump from now (n >= 1; n <= 0 cancels now).
  void RequestCancel() { cancel_ = true; }
  void CancelAfterPumps(std::int64_t pumps);
  void ClearCancel();

  // Called after every Pump with the pump count (e.g. to cut the device's power mid-write).
  void SetPumpHook(std::function<void(std::int64_t)> hook) { pumpHook_ = std::move(hook); }

  // Every transcript entry is also written here as one line (command-line tools).
  void SetEcho(std::ostream* echo) { echo_ = echo; }

  // ---- what happened ----
  const std::vector<Entry>& Transcript() const { return transcript_; }
  std::vector<std::string> Messages() const { return TextsOf(Kind::Message); }
  std::vector<std::string> Questions() const { return TextsOf(Kind::Question); }
  // The title of each question in order, empty where the box had none.
  std::vector<std::string> QuestionTitles() const;
  std::vector<std::string> TextPrompts() const { return TextsOf(Kind::TextPrompt); }
  std::vector<std::string> TextsOf(Kind kind) const;
  // Last text set for the panel; empty when never set.
  std::string StatusText(int panel) const;
  ProgressState Progress() const { return progress_; }
  const std::string& Title() const { return title_; }
  bool WaitCursor() const { return waitCursor_; }
  std::int64_t PumpCount() const { return pumps_; }
  bool TerminationRequested() const { return terminationRequested_; }
  // The names of the questions, prompts and choosers asked, in order.
  std::vector<Ask> Asked() const;
  // Every progress event reported, in order.
  const std::vector<ProgressEvent>& ProgressEvents() const { return events_; }

  // ---- Operator ----
  void ShowMessage(std::string_view text) override;
  bool AskYesNo(Ask ask, std::string_view text) override;
  bool AskYesNoTitled(Ask ask, std::string_view title, std::string_view text) override;
  std::optional<std::string> AskText(Ask ask, std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override;
  std::optional<std::filesystem::path> ChooseOpenFile(Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseSaveFile(Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseFolder(Ask ask, const std::filesystem::path& start) override;
  void SetStatusText(int panel, std::string_view text) override;
  void SetProgress(int position, int maximum) override;
  void ReportProgress(const ProgressEvent& event) override;
  void SetTitle(std::string_view title) override;
  void SetWaitCursor(bool on) override;
  void Pump() override;
  bool CancelRequested() override { return cancel_; }
  void RequestTermination() override;

 private:
  std::optional<std::filesystem::path> NextPath(Kind kind, std::string text, Ask ask);
  void Record(Kind kind, std::string text, std::string answer, std::optional<Ask> ask = std::nullopt);

  std::deque<bool> yesNo_;
  std::deque<std::optional<std::string>> texts_;
  std::deque<std::optional<std::filesystem::path>> paths_;
  bool defaultYesNo_ = false;
  std::optional<std::string> defaultText_;
  std::optional<std::filesystem::path> defaultPath_;

  std::vector<Entry> transcript_;
  std::map<int, std::string> status_;
  ProgressState progress_;
  std::string title_;
  bool waitCursor_ = false;
  std::int64_t pumps_ = 0;
  std::optional<std::int64_t> cancelAtPump_;
  std::atomic<bool> cancel_{false};
  bool terminationRequested_ = false;
  std::function<void(std::int64_t)> pumpHook_;
  std::ostream* echo_ = nullptr;
  std::vector<ProgressEvent> events_;
};

std::string_view ToString(ScriptedOperator::Kind kind);

}  // namespace zantor::platform
