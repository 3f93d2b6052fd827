// The parts of `zantor` that decide what the person sees: names, the progress line, the
// answers to the workflows' questions and the page comparison of --verify.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>

#include "cli/CliOperator.h"
#include "cli/Context.h"
#include "cli/Names.h"
#include "cli/Outcomes.h"
#include "cli/ProgressLine.h"
#include "cli/SentPages.h"
#include "codec/HammingCodec.h"
#include "plus_flash/ClipReader.h"
#include "plus_pipeline/PlusConversion.h"

namespace zantor::cli {
namespace {

TEST(NamesTest, WindowNamesInAnyCaseAndSpacing) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"clip1", 0}, {"Clip 1", 0}, {"CLIP_2", 1}, {"SuperWipe", 2}, {"super wipe", 2}, {"Super-Wipe", 2},
      {"logo", 3},  {"clip 3", {}}, {"", {}},      {"wipe", {}},
  };
  for (const auto& [name, slot] : cases) EXPECT_EQ(ParseSlotName(name), slot) << name;
  EXPECT_EQ(SlotName(Generation::Hd, 2), "Super wipe");
  EXPECT_EQ(SlotName(Generation::Plus, 2), "SuperWipe");
}

TEST(ProgressLineTest, FormatsDonePercentRateAndTimeLeft) {
  EXPECT_EQ(ProgressLine::Format("Clip 1 chip 0", 12, 60, "frames", 3.456, 74),
            "Clip 1 chip 0  12/60 frames   20%  3.46 MB/s  1:14 left");
  EXPECT_EQ(ProgressLine::Format("x", 0, 10, "frames", -1.0, -1), "x  0/10 frames    0%  -- MB/s  --:-- left");
  EXPECT_EQ(ProgressLine::Format("x", 5, 10, "blocks", std::nullopt, 3), "x  5/10 blocks   50%  0:03 left");
}

TEST(ProgressLineTest, RewritesInPlaceOnATerminalAndWritesLinesElsewhere) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto clock = [&now] { return now; };
  std::ostringstream terminal, log;
  ProgressLine onTerminal(terminal, true, clock), inLog(log, false, clock);
  for (ProgressLine* line : {&onTerminal, &inLog}) {
    now += std::chrono::seconds(5);
    line->Begin("w", 3, 1000);
    for (int done = 1; done <= 3; ++done) {
      now += std::chrono::milliseconds(400);
      line->Update(done);
    }
    line->Finish();
  }
  const std::string onScreen = terminal.str(), logged = log.str();
  EXPECT_EQ(std::count(onScreen.begin(), onScreen.end(), '\r'), 3);
  EXPECT_EQ(std::count(onScreen.begin(), onScreen.end(), '\n'), 1);
  // Plain lines: the first, then at most one a second, and always the last.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);
  EXPECT_EQ(logged.find('\r'), std::string::npos);
}

// The first frames of a write come through within milliseconds of each other (an HD
// write sets the bar before its first frame, a continued write skips frames already
// written): a rate from such a span would read hundreds of MB/s.
TEST(ProgressLineTest, ShowsNoRateOrTimeLeftUntilTheLineHasMeasuredASecond) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::ostringstream terminal;
  ProgressLine line(terminal, true, [&now] { return now; });
  const auto shown = [&terminal] {
    const std::string text = terminal.str();
    const auto start = text.rfind('\r') + 1;
    return text.substr(start, text.find("\x1b[K", start) - start);
  };
  line.Begin("w", 100, 1'000'000);
  line.Update(1);
  now += std::chrono::milliseconds(2);
  line.Update(2);
  EXPECT_EQ(shown(), "w  2/100 frames    2%  -- MB/s  --:-- left");
  now += std::chrono::milliseconds(1998);
  line.Update(3);
  EXPECT_EQ(shown(), "w  3/100 frames    3%  1.00 MB/s  1:37 left");
}

// Context's progress, as a terminal shows it: (label, frames done) for every rewrite.
std::vector<std::pair<std::string, int>> ShownSteps(const std::string& screen) {
  std::vector<std::pair<std::string, int>> steps;
  std::string text;
  for (const char c : screen + "\r") {
    if (c != '\r' && c != '\n') {
      text += c;
      continue;
    }
    if (const auto gap = text.find("  "); gap != std::string::npos)
      steps.emplace_back(text.substr(0, gap), std::stoi(text.substr(gap + 2)));
    text.clear();
  }
  return steps;
}

// The stations' progress events drive the line: a new line when the label changes, the
// event's own count of steps done over the whole command, and nothing for an event of no
// steps (the station shows the link lost).
TEST(ContextProgressTest, TheLineShowsWhatTheEventsCount) {
  std::ostringstream out, err;
  Context ctx(Generation::Hd, GlobalOptions{}, out, err, true);
  ctx.FollowProgress([](const platform::ProgressEvent& e) { return "chip " + std::to_string(e.chip); });
  const auto event = [](int chip, int done) { return platform::ProgressEvent{platform::ProgressKind::Write, 0, chip, done, 6, 0, false}; };
  for (const auto& e : {event(0, 0), event(0, 1), event(0, 2), event(0, 3), event(1, 3), event(1, 4)}) ctx.op.ReportProgress(e);
  ctx.op.ReportProgress({platform::ProgressKind::Write, 0, 1, 0, 0, 0, false});
  ctx.StopProgress();
  const std::vector<std::pair<std::string, int>> expected{{"chip 0", 0}, {"chip 0", 1}, {"chip 0", 2}, {"chip 0", 3},
                                                          {"chip 1", 3}, {"chip 1", 4}};
  EXPECT_EQ(ShownSteps(err.str()), expected) << err.str();
}

TEST(CliOperatorTest, AMissingAnswerStopsEverythingAfterIt) {
  std::ostringstream err;
  CliOperator op(err, false);
  op.Answer(QuestionAnswer{platform::Ask::ContinueOrNew, std::nullopt, "--continue or --new"});
  op.Answer(PromptAnswer{platform::Ask::ClipNumber, std::string("7")});
  op.Answer(PromptAnswer{platform::Ask::ClipNumber, std::string("8")});  // replaces the earlier answer
  // Answered by name: a prompt reworded, or worded like another, gets its own answer.
  EXPECT_EQ(op.AskText(platform::Ask::ClipNumber, "", "Type the clip's number", "1"), "8");
  EXPECT_EQ(op.AskText(platform::Ask::Comment, "", "Enter media number", "No comment"), "No comment");  // the proposal
  EXPECT_FALSE(op.CancelRequested());
  EXPECT_FALSE(op.AskYesNo(platform::Ask::ContinueOrNew, "Continue writing?"));
  EXPECT_EQ(op.MissingOptions(), std::vector<std::string>{"--continue or --new"});
  EXPECT_EQ(op.AskText(platform::Ask::ClipNumber, "", "Enter media number", "1"), std::nullopt);
  EXPECT_TRUE(op.CancelRequested());
}

TEST(CliOperatorTest, AnUnknownQuestionIsAnsweredNoAndNamed) {
  std::ostringstream err;
  CliOperator op(err, true);
  EXPECT_FALSE(op.AskYesNo(platform::Ask::ConfirmFormat, "Launch the rockets?"));
  ASSERT_EQ(op.MissingOptions().size(), 1u);
  EXPECT_NE(op.MissingOptions()[0].find("Launch the rockets?"), std::string::npos);
  op.ShowMessage("quiet");
  EXPECT_TRUE(err.str().empty());
  EXPECT_EQ(op.MessageCount(), 1u);
}

// A device of pages in memory: what it holds per (chip, row).
struct PageStore {
  std::map<std::pair<int, std::uint32_t>, std::array<std::uint8_t, 8192>> pages;
  std::int64_t repaired = 0;
  bool Read(int chip, std::uint32_t row, std::span<std::uint8_t, 8192> into, bool decode) {
    const auto it = pages.find({chip, row});
    if (it == pages.end()) return false;
    std::copy(it->second.begin(), it->second.end(), into.begin());
    if (decode) repaired += HammingCodec::DecodePage(into);
    return true;
  }
};

TEST(SentPagesTest, SortsPagesIntoEqualRepairedDifferingAndUnreadable) {
  SentPages sent(768);
  PageStore device;
  std::array<std::uint8_t, 8192> page{};
  const auto send = [&](int chip, std::uint32_t row, std::uint8_t fill, bool coded = true) {
    page.fill(0);
    std::fill(page.begin(), page.begin() + 7280, fill);
    if (coded) HammingCodec::EncodePage(page);
    sent.Record(chip, row, page, coded);
    device.pages[{chip, row}] = page;
  };
  send(0, 767, 1);  // the table area is not compared
  send(0, 800, 2);
  send(1, 800, 3);
  send(0, 801, 4, false);  // sent without the page code: every bit counts
  send(0, 802, 5);
  device.pages[{1, 800}][10] ^= 0x01;    // one bit: repaired
  device.pages[{0, 801}][8000] ^= 0x01;
  device.pages.erase({0, 802});          // gone
  const VerifyReport report =
      sent.Check([&](int c, std::uint32_t r, std::span<std::uint8_t, 8192> p, bool d) { return device.Read(c, r, p, d); },
                 [&] { return device.repaired; });
  EXPECT_EQ(report.pages, 4);
  EXPECT_EQ(report.repairedBits, 1);
  ASSERT_EQ(report.mismatches.size(), 2u);
  EXPECT_EQ(report.mismatches[0].row, 801u);
  EXPECT_EQ(report.mismatches[0].what, "differs");
  EXPECT_EQ(report.mismatches[1].row, 802u);
  EXPECT_EQ(report.mismatches[1].what, "read failed");
  EXPECT_FALSE(report.Passed());
}

}  // namespace
}  // namespace zantor::cli

namespace zantor::plus {
namespace {

// The export rebuilds coded rows as the device does: what the coder left in the plane.
TEST(DecodeDeltaRowTest, RebuildsWhatTheCoderLeftInThePlane) {
  std::vector<std::uint8_t> luma(960), cr(480), cb(480);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>((i * 37 + (i / 50) * 90) % 256);
  for (std::size_t i = 0; i < cr.size(); ++i) {
    cr[i] = static_cast<std::uint8_t>(255 - (i * 13) % 256);
    cb[i] = static_cast<std::uint8_t>((i * i) % 256);
  }
  std::vector<std::uint8_t> lumaCodes(480), crCodes(240), cbCodes(240);
  ASSERT_TRUE(EncodePlane(luma, lumaCodes, 960, 1, kLumaStart));
  ASSERT_TRUE(EncodePlane(cr, crCodes, 480, 1, kChromaStart));
  ASSERT_TRUE(EncodePlane(cb, cbCodes, 480, 1, kChromaStart));
  // The chroma chip's line: byte k = code k of Cr in the high nibble, of Cb in the low one.
  std::vector<std::uint8_t> slot(480);
  const auto code = [](const std::vector<std::uint8_t>& codes, std::size_t k) {
    return static_cast<std::uint8_t>(k % 2 == 0 ? codes[k / 2] & 0x0F : codes[k / 2] >> 4);
  };
  for (std::size_t k = 0; k < slot.size(); ++k) slot[k] = static_cast<std::uint8_t>(code(crCodes, k) << 4 | code(cbCodes, k));

  std::vector<std::uint8_t> y(960), crBack(480), cbBack(480);
  DecodeDeltaRow(lumaCodes, false, false, kLumaStart, y);
  DecodeDeltaRow(slot, true, false, kChromaStart, crBack);
  DecodeDeltaRow(slot, false, true, kChromaStart, cbBack);
  EXPECT_EQ(y, luma);
  EXPECT_EQ(crBack, cr);
  EXPECT_EQ(cbBack, cb);
}

}  // namespace
}  // namespace zantor::plus

namespace zantor::cli {
namespace {

// Every result a station names has one exit code and one JSON reason, and no two results
// share a reason.
TEST(OutcomeTable, EveryResultHasItsExitCodeAndReason) {
  using platform::Result;
  struct Row {
    Result result;
    ExitCode exit;
    const char* reason;
  };
  const Row rows[] = {
      {Result::Done, ExitCode::Done, "done"},
      {Result::Cancelled, ExitCode::Interrupted, "cancelled"},
      {Result::Declined, ExitCode::Usage, "declined"},
      {Result::InvalidNumber, ExitCode::Usage, "invalid_number"},
      {Result::SourceMissing, ExitCode::Usage, "source_missing"},
      {Result::SourceUnreadable, ExitCode::Failed, "source_unreadable"},
      {Result::SourceChanged, ExitCode::Usage, "source_changed"},
      {Result::NoSpace, ExitCode::NoSpace, "no_space"},
      {Result::NoClip, ExitCode::Failed, "no_clip"},
      {Result::ClipExists, ExitCode::Failed, "clip_exists"},
      {Result::NotFormatted, ExitCode::Failed, "not_formatted"},
      {Result::ChipMissing, ExitCode::Failed, "chip_missing"},
      {Result::OtherGeneration, ExitCode::Failed, "other_generation"},
      {Result::ChipRefused, ExitCode::Failed, "chip_refused"},
      {Result::WrongChannel, ExitCode::Failed, "wrong_channel"},
      {Result::FileFailed, ExitCode::Failed, "file_failed"},
      {Result::TableNotSaved, ExitCode::Failed, "table_not_saved"},
      {Result::NotConfirmed, ExitCode::Failed, "not_confirmed"},
      {Result::VerifyMismatch, ExitCode::Failed, "verify_mismatch"},
      {Result::DeviceLost, ExitCode::DeviceSilent, "device_lost"},
      {Result::Busy, ExitCode::Failed, "busy"},
      {Result::SettingsUnwritable, ExitCode::Failed, "settings_unwritable"},
  };
  std::set<std::string> reasons;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(ExitFor(row.result), row.exit);
    EXPECT_EQ(platform::ResultName(row.result), row.reason);
    EXPECT_TRUE(reasons.insert(row.reason).second);
  }
  EXPECT_EQ(reasons.size(), static_cast<std::size_t>(Result::SettingsUnwritable) + 1) << "a result without a row";
  // The reasons of failures no station names stand beside those of the results.
  EXPECT_EQ(ReasonOf(ExitCode::DeviceSilent), "device_lost");
  EXPECT_EQ(ReasonOf(ExitCode::NoSpace), "no_space");
  EXPECT_EQ(ReasonOf(ExitCode::Interrupted), "cancelled");
  EXPECT_EQ(ReasonOf(ExitCode::Usage), "usage");
}

// A failed station command reaches a script as its exit code, its reason and the words of
// the command line, with the station's own message beside them, never instead of them.
TEST(OutcomeTable, AFailedCommandEmitsItsReasonBesideTheError) {
  std::ostringstream out, err;
  Context ctx(Generation::Plus, GlobalOptions{"", true, false, false}, out, err, false);
  const platform::Outcome full = platform::Outcome::Of(platform::Result::NoSpace, "Some error occured while writing, try again.");
  EXPECT_EQ(ctx.Failed("write", full, "Clip 1"), ExitCode::NoSpace);
  const nlohmann::json result = nlohmann::json::parse(out.str());
  EXPECT_EQ(result["reason"], "no_space");
  EXPECT_EQ(result["exit"], 4);
  EXPECT_EQ(result["error"], "not enough free space on Clip 1");
  EXPECT_EQ(result["message"], "Some error occured while writing, try again.");
}

}  // namespace
}  // namespace zantor::cli
