// The scripted operator: answers in the scripted order, a faithful transcript, and a
// cancel that fires at the pump the test asked for.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ScriptedOperator.h"

namespace zantor::platform {
namespace {

namespace fs = std::filesystem;
using Kind = ScriptedOperator::Kind;

TEST(ScriptedOperatorTest, AnswersComeFromTheQueuesThenFromTheDefaults) {
  ScriptedOperator op;
  op.QueueYes();
  op.QueueNo();
  EXPECT_TRUE(op.AskYesNo(Ask::ConfirmFormat, "Format chip?"));
  EXPECT_FALSE(op.AskYesNo(Ask::ConfirmFormat, "Really?"));
  EXPECT_FALSE(op.AskYesNo(Ask::ConfirmFormat, "Empty queue says No"));
  op.SetDefaultYesNo(true);
  EXPECT_TRUE(op.AskYesNo(Ask::ConfirmFormat, "Default now Yes"));

  op.QueueText("12");
  op.QueueText(std::nullopt);
  EXPECT_EQ(op.AskText(Ask::ClipNumber, "Media", "Number", "1"), "12");
  EXPECT_EQ(op.AskText(Ask::ClipNumber, "Media", "Number", "1"), std::nullopt);
  EXPECT_EQ(op.AskText(Ask::ClipNumber, "Media", "Number", "1"), std::nullopt);
  op.SetDefaultText("x");
  EXPECT_EQ(op.AskText(Ask::ClipNumber, "Media", "Number", "1"), "x");

  // One path queue serves the open, save and folder choosers in turn.
  op.QueuePath(fs::path("/in.avi"));
  op.QueuePath(fs::path("/out.raw"));
  op.QueuePath(std::nullopt);
  EXPECT_EQ(op.ChooseOpenFile(Ask::SourceFile, "*.avi", "/"), fs::path("/in.avi"));
  EXPECT_EQ(op.ChooseSaveFile(Ask::RawTarget, "*.raw", "/"), fs::path("/out.raw"));
  EXPECT_EQ(op.ChooseFolder(Ask::TgaFolder, "/"), std::nullopt);
  EXPECT_EQ(op.ChooseOpenFile(Ask::SourceFile, "*.avi", "/"), std::nullopt);

  EXPECT_EQ(op.PendingYesNo(), 0u);
  EXPECT_EQ(op.PendingTexts(), 0u);
  EXPECT_EQ(op.PendingPaths(), 0u);
}

TEST(ScriptedOperatorTest, TranscriptKeepsOrderKindsAndAnswers) {
  ScriptedOperator op;
  std::ostringstream echo;
  op.SetEcho(&echo);
  op.QueueYes();
  op.QueueText("a comment");
  op.QueuePath(fs::path("/tga"));

  op.ShowMessage("Chip is not formatted.");
  op.AskYesNo(Ask::ContinueOrNew, "Continue the interrupted write?");
  op.AskText(Ask::Comment, "Write clip", "Comment", "");
  op.ChooseFolder(Ask::TgaFolder, "/home");
  op.ShowMessage("Application will be terminated.");
  op.RequestTermination();

  const std::vector<ScriptedOperator::Entry> expected = {
      {Kind::Message, "Chip is not formatted.", "", ""},
      {Kind::Question, "Continue the interrupted write?", "Yes", ""},
      {Kind::TextPrompt, "Write clip: Comment", "a comment", ""},
      {Kind::Folder, "/home", "/tga", ""},
      {Kind::Message, "Application will be terminated.", "", ""},
      {Kind::Termination, "", "", ""},
  };
  const auto& transcript = op.Transcript();
  ASSERT_EQ(transcript.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(transcript[i].kind, expected[i].kind) << i;
    EXPECT_EQ(transcript[i].text, expected[i].text) << i;
    EXPECT_EQ(transcript[i].answer, expected[i].answer) << i;
  }
  EXPECT_EQ(op.Messages(), (std::vector<std::string>{"Chip is not formatted.", "Application will be terminated."}));
  EXPECT_EQ(op.Questions(), (std::vector<std::string>{"Continue the interrupted write?"}));
  // What a script answers by: the names of what was asked, in order.
  EXPECT_EQ(op.Asked(), (std::vector<Ask>{Ask::ContinueOrNew, Ask::Comment, Ask::TgaFolder}));
  EXPECT_TRUE(op.TerminationRequested());
  EXPECT_EQ(echo.str(),
            "[message] Chip is not formatted.\n"
            "[question] (continue_or_new) Continue the interrupted write? -> Yes\n"
            "[text prompt] (comment) Write clip: Comment -> a comment\n"
            "[folder] (tga_folder) /home -> /tga\n"
            "[message] Application will be terminated.\n"
            "[termination] \n");
}

TEST(ScriptedOperatorTest, DisplayStateKeepsTheLastValues) {
  ScriptedOperator op;
  op.SetStatusText(0, "S-0");
  op.SetStatusText(1, "frame 1");
  op.SetStatusText(1, "frame 2");
  op.SetProgress(3, 10);
  op.SetProgress(4, 10);
  op.SetTitle("Zantor_HD [127.0.0.7]");
  op.SetWaitCursor(true);
  EXPECT_EQ(op.StatusText(0), "S-0");
  EXPECT_EQ(op.StatusText(1), "frame 2");
  // A panel that was never set reads as empty text.
  EXPECT_EQ(op.StatusText(2), "");
  EXPECT_EQ(op.Progress().position, 4);
  EXPECT_EQ(op.Progress().maximum, 10);
  EXPECT_EQ(op.Title(), "Zantor_HD [127.0.0.7]");
  EXPECT_TRUE(op.WaitCursor());
  EXPECT_TRUE(op.Transcript().empty());  // display state is not something asked or shown in a box
}

// A core loop as the workflows run it: one pump per frame, stop on cancel.
int FramesBeforeCancel(Operator& op, int frames) {
  // The frame is counted before the pump, so the one in which the cancel fires is included: a
  // cancel at the third pump returns 3.
  int done = 0;
  while (done < frames) {
    ++done;
    op.Pump();
    if (op.CancelRequested()) break;
  }
  return done;
}

TEST(ScriptedOperatorTest, CancelFiresAtTheArmedPump) {
  ScriptedOperator op;
  EXPECT_EQ(FramesBeforeCancel(op, 4), 4);  // never armed: runs to the end
  EXPECT_EQ(op.PumpCount(), 4);

  // Four pumps have already run, so this fires at the seventh overall; counting from the start
  // would cancel at the first frame of the next loop.
  op.CancelAfterPumps(3);  // counted from now
  EXPECT_FALSE(op.CancelRequested());
  EXPECT_EQ(FramesBeforeCancel(op, 100), 3);
  EXPECT_TRUE(op.CancelRequested());
  op.Pump();
  EXPECT_TRUE(op.CancelRequested()) << "a cancel stays until cleared";

  op.ClearCancel();
  EXPECT_EQ(FramesBeforeCancel(op, 5), 5);

  // Zero takes effect at once, without waiting for a pump.
  op.CancelAfterPumps(0);
  EXPECT_TRUE(op.CancelRequested());
  op.ClearCancel();
  // Cleared before its two pumps have passed. If the count stayed armed, the loop below would stop
  // at 2 instead of 5.
  op.CancelAfterPumps(2);
  op.ClearCancel();  // disarms as well
  EXPECT_EQ(FramesBeforeCancel(op, 5), 5);
}

TEST(ScriptedOperatorTest, PumpHookSeesEveryPump) {
  ScriptedOperator op;
  std::vector<std::int64_t> seen;
  // Pump numbers start at 1. A cancel requested inside the hook is visible as soon as Pump
  // returns, so the loop ends at frame 2 and the hook never sees a third pump.
  op.SetPumpHook([&](std::int64_t pump) {
    seen.push_back(pump);
    if (pump == 2) op.RequestCancel();
  });
  EXPECT_EQ(FramesBeforeCancel(op, 10), 2);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace zantor::platform
