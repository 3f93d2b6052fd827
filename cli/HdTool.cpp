/*
 * Turns the `zantor hd` commands into calls on a device session and the HD station above it, and
 * reports the outcome as JSON, as text and as an exit code. Open has to succeed first, because the
 * commands use session_ and station_ without testing them. A command picks a medium or chip, puts
 * the answers to the station's questions into ctx_.op, runs the station and translates what comes
 * back. People count clips from 1 and the station from 0, so numbers shift by one at this
 * boundary. The medium and chip selected last stay in the station and shape what its layout shows
 * next.
 */
#include "cli/HdTool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "cli/Interrupt.h"
#include "cli/SentPages.h"
#include "cli/Warnings.h"
#include "hd_clipstore/FrameLayout.h"
#include "hd_memory/VK_FLASH.h"
#include "hd_station/HdMaintenance.h"
#include "hd_station/HdReadBack.h"
#include "hd_station/HdStation.h"
#include "hd_station/HdWriter.h"
#include "hd_station/SafeWrite.h"
#include "hd_viewer/ClipViewer.h"
#include "hd_viewer/ColourSource.h"
#include "link/ITF_VK.h"
#include "media/MediaController.h"

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using platform::Ask;
using platform::Outcome;
using platform::Result;

// A plain cast with no range check, so the slot must already be valid; List walks the values 0 to
// 3.
hd::WhatMedia MediumOf(int slot) { return static_cast<hd::WhatMedia>(slot); }
const hd::MediumChips& ChipsOfSlot(int slot) { return hd::ChipsOf(MediumOf(slot)); }
int FirstChip(int slot) { return ChipsOfSlot(slot).chips[0]; }

// Files an export reads back into the work folder; removed when it ends, however it ends.
class WorkFiles {
 public:
  WorkFiles() = default;
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  // Runs on early returns as well. An empty path belongs to a read-back that failed before it had
  // a file to name, and is passed over. The error_code form of remove keeps a file that cannot be
  // deleted from throwing out of a destructor.
  ~WorkFiles() {
    for (const fs::path& file : files_) {
      std::error_code ignored;
      if (!file.empty()) fs::remove(file, ignored);
    }
  }
  // The caller fills in the path through the returned reference. A deque keeps references to its
  // elements valid when another is appended at the end.
  fs::path& Add() { return files_.emplace_back(); }
  const fs::path& At(std::size_t i) const { return files_[i]; }

 private:
  std::deque<fs::path> files_;  // stable addresses for Add()
};

// Counts on the single chip whose layout is passed, so the result is blocks per chip and not for
// the whole medium. `index` counts from 0, and the blocks before kFirstClipBlock are left out.
int BlocksOf(const hd::ChipLayout& layout, int index) {
  int blocks = 0;
  for (int b = static_cast<int>(hd::kFirstClipBlock); b < static_cast<int>(hd::kBlocksPerChip); ++b) {
    const hd::BlockEntry entry = layout.BlockMap().At(b);
    if (entry.Allocated() && !entry.Bad() && !entry.System() && entry.ClipIndex() == index) ++blocks;
  }
  return blocks;
}

// A stored comment is the date, " - " and the comment typed.
bool CommentIs(const std::string& stored, const std::string& typed) {
  // Compares only the end, since the date in front differs from write to write. Typing "Intro"
  // gives the 8 characters " - Intro", which must close the stored text. The size test has to come
  // first: with a shorter stored text the subtraction would wrap round and compare would throw.
  const std::string tail = " - " + typed;
  return stored.size() >= tail.size() && stored.compare(stored.size() - tail.size(), std::string::npos, tail) == 0;
}

std::string PendingName(const hd::SafeWrite& pending) {
  return "the interrupted write is clip " + std::to_string(pending.ClipNum() + 1) + " on " +
         SlotName(Generation::Hd, pending.WhatMedia());
}

// What a --continue asks that the interrupted write is not; nothing when it is that write.
std::optional<std::string> OtherThanPending(const WriteRequest& request, const hd::SafeWrite& pending) {
  // Only what the request states is compared; an option left out agrees with whatever the
  // interrupted write has. The first difference found is the one reported.
  if (request.slot != pending.WhatMedia()) return "--continue on " + SlotName(Generation::Hd, request.slot);
  // ClipNum counts from 0: an interrupted write with ClipNum 4 matches --number 5.
  if (request.number && *request.number != pending.ClipNum() + 1)
    return "--continue with --number " + std::to_string(*request.number);
  if (request.comment && !CommentIs(pending.Comment(), *request.comment))
    return "--continue with --comment \"" + *request.comment + "\" (it stores \"" + pending.Comment() + "\")";
  if (request.loop && *request.loop != pending.Loop())
    return std::string("--continue with ") + (*request.loop ? "--loop" : "--no-loop");
  return std::nullopt;
}

// Clip `number` is not stored on every chip of the medium: missing, or half-written.
std::string NotStoredText(int number, const std::string& medium, int pendingClip) {
  // `number` counts from 1 and `pendingClip` from 0, so clip 3 is the interrupted one when
  // pendingClip is 2.
  if (pendingClip == number - 1)
    return "clip " + std::to_string(number) + " on " + medium + " is an interrupted write (write --continue finishes it)";
  return "no clip " + std::to_string(number) + " on " + medium;
}

}  // namespace

HdTool::HdTool(Context& ctx) : ctx_(ctx) {}

// The station was built on a reference to the session, so it has to go first. The destructor is
// defined here because the header only declares both types, and unique_ptr needs them complete to
// delete them.
HdTool::~HdTool() {
  station_.reset();
  session_.reset();  // gives the control claim back
}

// Returns nothing when the device is ready for a command; otherwise the exit code of a failure
// that has already been reported, which the caller just passes on.
std::optional<ExitCode> HdTool::Open(const std::string& command, std::optional<int>) {
  ctx_.op.Answer(QuestionAnswer{Ask::TakeOver, ctx_.global.takeOver ? std::optional(true) : std::nullopt,
                                "--take-over (another program holds the device)"});
  // Opening the session may raise the take-over question, so its answer has to be in ctx_.op
  // before this line.
  session_ = std::make_unique<ITF_VK>(ctx_.target.address, ctx_.target.port, ctx_.op);
  // Tested before the ping, so that a session that was asked to end is reported as the person's
  // matter and not as a silent device. Usage is the fallback when PersonOutcome has nothing more
  // exact.
  if (session_->TerminationRequested()) return PersonOutcome(ctx_, command).value_or(ExitCode::Usage);
  if (session_->Ping() < 0)
    return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " is not answering");
  hd::HdStationOptions options;
  options.settlePause = std::chrono::milliseconds(0);
  station_ = std::make_unique<hd::HdStation>(*session_, ctx_.op, options);
  // A device of the newer generation answers too; nothing here is for it.
  if (station_->CheckGeneration())
    return ctx_.Fail(command, ExitCode::Failed,
                     "the device at " + ctx_.target.Text() +
                         " is a Zantor Plus device (11 chips, no chip 11); zantor hd does not write or format it (use zantor plus)",
                     {}, platform::ResultName(Result::OtherGeneration));
  return std::nullopt;
}

// Pings now, after the failure, so the code tells whether the device still answers at this moment:
// DeviceSilent if not, otherwise Failed with the caller's text.
ExitCode HdTool::DeviceFailure(const std::string& command, const std::string& text) {
  if (session_->Ping() < 0)
    return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " stopped answering");
  return ctx_.Fail(command, ExitCode::Failed, text);
}

// False means the medium's first chip could not be read, which is how the callers word it. On
// success the station's layout can be asked about that chip.
bool HdTool::SelectMedium(int medium) {
  station_->SelectMedium(MediumOf(medium));
  return station_->Connected();
}

// The verb is captured by value because the callback runs later, while the station works, when the
// caller's string may be gone. The caller ends it with StopProgress.
void HdTool::FollowProgress(const std::string& verb) {
  ctx_.FollowProgress([verb](const platform::ProgressEvent&) { return verb; });
}

// A chip that gives no id does not fail the command: it is shown as "no answer", with an empty id
// in the JSON, and the exit code stays Done.
ExitCode HdTool::Status() {
  VK_FLASH& flash = session_->Flash();
  json chips = json::array();
  std::string human = "device " + ctx_.target.Text() + " (hd): answering\n";
  for (int chip = 0; chip < hd::kChipCount; ++chip) {
    std::array<std::uint8_t, 4> id{};
    const bool read = flash.SelectChip(chip) && flash.ReadId(id);
    chips.push_back({{"chip", chip}, {"id", read ? HexBytes(id) : ""}});
    human += "  chip " + std::to_string(chip) + ": " + (read ? HexBytes(id) : "no answer") + "\n";
  }
  // Read after the chip loop, so that errors met while asking for the ids are already counted.
  json counters = {{"C", session_->PingConfirms()},
                   {"S", session_->SendFailures()},
                   {"R", session_->ReadFailures()},
                   {"B", flash.CorrectedBits()}};
  human += "  counters: C-" + std::to_string(session_->PingConfirms()) + " S-" + std::to_string(session_->SendFailures()) +
           " R-" + std::to_string(session_->ReadFailures()) + " B-" + std::to_string(flash.CorrectedBits());
  ctx_.Emit({{"command", "status"}, {"device", ctx_.target.Text()}, {"link", "ok"}, {"chips", chips}, {"counters", counters}},
            ExitCode::Done, human);
  return ExitCode::Done;
}

// Emits one result for each medium that could be read. One that could not is reported and passed
// over, and the worst code is returned at the end.
ExitCode HdTool::List(std::optional<int> medium) {
  ExitCode worst = ExitCode::Done;
  // Without a medium this runs from 0 to 3; with medium 2 both bounds are 2 and the loop runs
  // once.
  for (int m = medium.value_or(0); m <= medium.value_or(3); ++m) {
    const std::string name = SlotName(Generation::Hd, m);
    // Listed are the clips on every chip of the medium; the others are half-written.
    const auto listing = station_->ListMedium(MediumOf(m));
    if (!listing) {
      worst = Worse(worst, DeviceFailure("list", "a chip of " + name + " could not be read"));
      continue;
    }
    const hd::ChipLayout& layout = station_->Layout();
    // Counts from 0, negative when this medium has no interrupted write.
    const int pending = station_->PendingClip(MediumOf(m));
    json clips = json::array();
    json incomplete = json::array();
    std::string human = name + " (chip " + std::to_string(FirstChip(m)) + ")\n";
    // The narrower case comes first: a pending clip that is also partly replaced would otherwise
    // be shown as merely pending.
    if (pending >= 0 && listing->partlyReplaced == pending) {
      human += "  " + std::to_string(pending + 1) +
               "  partly replaced: some chips list the new clip, the others the old one (write --continue finishes it)\n";
    } else if (pending >= 0) {
      human += "  " + std::to_string(pending + 1) + "  pending: an interrupted write (write --continue finishes it)\n";
    }
    for (const int index : listing->partial) {
      // The pending clip has had its own line above and is not listed a second time as incomplete.
      if (index == pending) continue;
      incomplete.push_back(index + 1);
      human += "  " + std::to_string(index + 1) + "  incomplete: not on every chip of the medium\n";
    }
    for (const int index : listing->clips) {
      const hd::DirectoryEntry& e = layout.Entry(index);
      const int blocks = BlocksOf(layout, index);
      clips.push_back({{"number", index + 1}, {"frames", e.Frames}, {"source_frames", e.SourceFrames},
                       {"kind", e.Kind}, {"audio", e.Audio == 1}, {"blocks", blocks}, {"comment", e.CommentText()}});
      // Holds only the fixed columns. The comment is appended as a string afterwards, so its
      // length cannot overrun or cut the line.
      char line[96];
      std::snprintf(line, sizeof line, "  %3d  %5d frames  %-8s %6d blocks  ", index + 1, e.Frames,
                    e.Audio == 1 ? "audio" : "no audio", blocks);
      human += line + e.CommentText() + "\n";
    }
    const int free = layout.CountFreeBlocks();
    human += "  free blocks: " + std::to_string(free);
    json result = {{"command", "list"}, {"medium", name},        {"chip", FirstChip(m)},
                   {"clips", clips},    {"free_blocks", free}, {"formatted", layout.MapFormatted()}};
    // These keys are there only when they apply; a script reads a missing key as "none".
    if (pending >= 0) result["pending"] = pending + 1;
    if (listing->partlyReplaced >= 0) result["partly_replaced"] = listing->partlyReplaced + 1;
    if (!incomplete.empty()) result["incomplete"] = incomplete;
    ctx_.Emit(result, ExitCode::Done, human);
  }
  return worst;
}

bool HdTool::ClipStored(int medium, int number) {
  // A clip is stored when every chip of the medium lists it.
  if (!SelectMedium(medium)) return false;
  // The list is empty-handed when a chip cannot be read, and that gives false just like a missing
  // clip. The binary search relies on the clip indexes being in ascending order.
  const auto onEveryChip = station_->MediumClips(MediumOf(medium));
  return onEveryChip && std::binary_search(onEveryChip->begin(), onEveryChip->end(), number - 1);
}

// Joins the entries in the medium's chip order, so a change on any one chip changes the result.
// `load` keeps it in hex after a write and compares it on the next run. If one chip fails, the
// entries gathered so far are dropped, so a partial identity is never returned.
std::string HdTool::ClipIdentity(int medium, int number) {
  if (!SelectMedium(medium)) return {};
  const hd::MediumChips& chips = ChipsOfSlot(medium);
  std::string identity;
  for (int i = 0; i < chips.count; ++i) {
    if (!station_->ConnectChip(chips.chips[static_cast<std::size_t>(i)])) return {};
    std::array<std::uint8_t, hd::kDirectoryEntryBytes> bytes{};
    station_->Layout().Entry(number - 1).ToBytes(bytes);
    identity.append(bytes.begin(), bytes.end());
  }
  return identity;
}

// One chip that cannot be read, or that has no free block, is enough for true. `load` passes the
// answer straight to Format as `full`.
bool HdTool::NeedsFullFormat(int medium) {
  const hd::MediumChips& chips = ChipsOfSlot(medium);
  for (int i = 0; i < chips.count; ++i)
    if (!station_->ConnectChip(chips.chips[static_cast<std::size_t>(i)]) || station_->Layout().CountFreeBlocks() == 0)
      return true;
  return false;
}

// Reads the settings file afresh at each call, so it sees what the latest write left there. The
// device is not asked.
bool HdTool::PendingWrite(int medium, int number) {
  platform::IniFile ini(hd::kSettingsFile);
  const hd::SafeWrite safeWrite(ini);
  return safeWrite.Active() && safeWrite.WhatMedia() == medium && safeWrite.ClipNum() == number - 1;
}

// Settles everything that can be refused before the station writes: the interrupted write, the
// sources, then the clip number. Only after that does WriteCommand run, followed by the check of
// the pages if asked for.
ExitCode HdTool::Write(const WriteRequest& request) {
  const std::string name = SlotName(Generation::Hd, request.slot);
  CliOperator& op = ctx_.op;
  // The station puts its questions through op during the write, so the answers are laid out
  // beforehand. One without a value stands for an option the request did not give; MissingOptions
  // is looked at after the write.
  op.Answer(PromptAnswer{Ask::ClipNumber, request.number ? std::optional(std::to_string(*request.number)) : std::nullopt});
  op.Answer(PromptAnswer{Ask::Comment, request.comment});
  op.Answer(QuestionAnswer{Ask::ContinueOrNew, request.continueWrite,
                           "--continue or --new (a write on this device was interrupted)"});
  // Always yes: whether a stored clip may be written over is decided by --replace further down.
  op.Answer(QuestionAnswer{Ask::ConfirmDelete, true, ""});
  op.Answer(QuestionAnswer{Ask::AcceptShortSource, request.acceptShort, "--accept-short"});

  {
    // continueWrite has three states: unset, true for --continue and false for --new. With a write
    // pending, unset is refused, true must match that write and false goes on to a new one. With
    // none pending, only true is refused. The block ends the life of this settings object before
    // the station begins its work.
    platform::IniFile ini(hd::kSettingsFile);
    const hd::SafeWrite pending(ini);
    if (pending.Active() && !request.continueWrite)
      return ctx_.Fail("write", ExitCode::Usage,
                       "a write of clip " + std::to_string(pending.ClipNum() + 1) + " on " +
                           SlotName(Generation::Hd, pending.WhatMedia()) +
                           " was interrupted: give --continue or --new (finish it, or write anew)");
    if (!pending.Active() && request.continueWrite == true)
      return ctx_.Fail("write", ExitCode::Failed, "there is no interrupted write to continue", {}, kNoPendingWrite);
    if (pending.Active() && request.continueWrite == true) {
      if (const auto other = OtherThanPending(request, pending))
        return ctx_.Fail("write", ExitCode::Usage, *other + ": " + PendingName(pending) + " (finish it as it was begun, or give --new)",
                         {}, platform::ResultName(Result::SourceChanged));
    }
  }
  if (!SelectMedium(request.slot)) return DeviceFailure("write", "the first chip of " + name + " could not be read");
  // Set only when the request says so; otherwise the station's own loop setting stands.
  if (request.loop) station_->SetLoop(*request.loop);
  station_->SetTimecode(request.timecode);
  station_->LoadFillSource(request.fill);
  if (!request.alpha.empty()) station_->LoadAlphaSource(request.alpha);
  if (!request.wipe.empty()) station_->LoadWipeSource(request.wipe);
  // The frame count is known only once the sources are loaded, so it is tested here; zero or less
  // means there is nothing to write.
  if (station_->Frames() <= 0)
    return ctx_.Fail("write", ExitCode::Failed, request.fill.string() + " holds no video that can be read", {},
                     platform::ResultName(Result::SourceUnreadable));
  // Worked out while the fill reader is at hand, but added as a warning only to a write that
  // succeeded. It does not change the exit code.
  std::optional<std::string> soundNote;
  if (const MediaController* fill = station_->Reader(hd::SourceSlot::Fill))
    soundNote = SoundNotUsed(fill->HasAudio(), fill->AudioFormat(), station_->FillAudio());
  // Has to follow the loading above, since it judges the sources the station now holds. The
  // settings are read again because the earlier object ended with its block.
  if (request.continueWrite == true && !station_->HasStoppedWriteSources()) {
    platform::IniFile ini(hd::kSettingsFile);
    return ctx_.Fail("write", ExitCode::Usage,
                     "--continue with other source files than those it began with: " + PendingName(hd::SafeWrite(ini)) +
                         " (give its files again, or --new)",
                     {}, platform::ResultName(Result::SourceChanged));
  }

  // A replace keeps the stored clip until the new one is listed in its place. Taken is a
  // number the medium lists, or the interrupted write's own; one that only some chips list
  // is no clip, and the write takes it off them first.
  const auto numberTaken = [&](int number) {
    // Cheapest test first: a number the connected chip does not list is free, and the whole medium
    // need not be asked.
    if (!station_->Layout().IsStored(number - 1)) return false;
    if (station_->PendingClip(MediumOf(request.slot)) == number - 1) return true;
    const auto clips = station_->MediumClips(MediumOf(request.slot));
    return clips && std::binary_search(clips->begin(), clips->end(), number - 1);
  };
  // Without --number there is nothing to test here. A continued write is let through, since the
  // number it finds taken is its own.
  if (request.number && request.continueWrite != true && !request.replace && numberTaken(*request.number))
    return ctx_.Fail("write", ExitCode::Failed,
                     "clip " + std::to_string(*request.number) + " is stored on " + name + "; give --replace to write over it",
                     {}, platform::ResultName(Result::ClipExists));

  // The row where the first clip block begins: blocks before it times pages per block.
  SentPages sent(hd::kFirstClipBlock * hd::kPagesPerBlock);
  // The tap holds a reference to the local `sent`, so it must not outlive this call.
  if (request.verify) session_->Flash().SetPageTap([&sent](int chip, std::uint32_t row, std::span<const std::uint8_t> bytes, bool coded) {
    sent.Record(chip, row, bytes, coded);
  });
  FollowProgress(name + " writing");
  const Outcome outcome = station_->WriteCommand(request.replace);
  // Taken off before any of the returns below, and before Verify uses the same flash object.
  session_->Flash().SetPageTap({});
  ctx_.StopProgress();
  // Comes before the outcome is looked at: when a question had no answer, naming the missing
  // option helps more than the failure it led to.
  if (!op.MissingOptions().empty()) return *PersonOutcome(ctx_, "write");
  // Cancelled is split from other failures so that a script gets Interrupted. The hint comes from
  // the request, because `load` is resumed by another command than `write`.
  if (outcome.result == Result::Cancelled)
    return ctx_.Fail("write", ExitCode::Interrupted, "interrupted; the write is kept: " + request.resumeHint, {},
                     platform::ResultName(outcome.result));
  if (!outcome.Done()) return ctx_.Failed("write", outcome, name, {{"medium", name}, {"number", outcome.clip + 1}});
  const int clip = outcome.clip;
  const int frames = outcome.frames;
  json result = {{"command", "write"}, {"medium", name}, {"number", clip + 1}, {"frames", frames}};
  std::string human = name + ": clip " + std::to_string(clip + 1) + " written (" + std::to_string(frames) + " frames)";
  if (soundNote) AddWarning(result, human, "no_sound", request.fill.string() + ": " + *soundNote);
  ExitCode code = ExitCode::Done;
  // The report goes into the same result, so a verified write still emits one record, and the exit
  // code becomes that of the check.
  if (request.verify) code = Verify(sent, result, human);
  ctx_.Emit(result, code, human);
  return code;
}

ExitCode HdTool::Verify(const SentPages& sent, json& result, std::string& human) {
  VK_FLASH& flash = session_->Flash();
  // The chip now held active, -1 for none. For pages on chips 0, 0, 1 the lambda selects twice:
  // chip 0 stays active for its second page and is released before chip 1.
  int selected = -1;
  const auto read = [&](int chip, std::uint32_t row, std::span<std::uint8_t, 8192> page, bool decode) {
    if (chip != selected) {
      if (selected >= 0) flash.SetChipActive(false);
      if (!flash.SelectChip(chip) || !flash.SetChipActive(true)) return false;
      selected = chip;
    }
    return flash.ReadPage(page, row, decode);
  };
  // The counter is handed over as a function, so that the check can read it at the moments it
  // needs and not just once.
  const VerifyReport report = sent.Check(read, [&flash] { return flash.CorrectedBits(); });
  // Releases the last chip, which no later change of chip would do.
  if (selected >= 0) flash.SetChipActive(false);
  return AddVerifyReport(report, result, human);
}

ExitCode HdTool::Delete(int medium, int number) {
  const std::string name = SlotName(Generation::Hd, medium);
  if (!SelectMedium(medium)) return DeviceFailure("delete", "the first chip of " + name + " could not be read");
  // Looks at the connected chip's directory and not at the clips common to all chips, so a
  // half-written clip listed there passes this test too.
  if (!station_->Layout().IsStored(number - 1))
    return ctx_.Fail("delete", ExitCode::Failed, "no clip " + std::to_string(number) + " on " + name);
  ctx_.op.Answer(QuestionAnswer{Ask::ConfirmDelete, true, ""});
  // DeleteCommand takes no number; it works on the selected clip, so the selection must come
  // first.
  station_->SelectByKey(number - 1);
  if (const Outcome deleted = station_->DeleteCommand(); !deleted.Done())
    return ctx_.Failed("delete", deleted, name, {{"medium", name}, {"number", number}});
  ctx_.Emit({{"command", "delete"}, {"medium", name}, {"number", number}}, ExitCode::Done,
            name + ": clip " + std::to_string(number) + " deleted");
  return ExitCode::Done;
}

ExitCode HdTool::Format(int medium, bool full) {
  const std::string name = SlotName(Generation::Hd, medium);
  // Whether the chip could be read is not tested, as Write and Delete do; the outcome of
  // FormatCommand decides.
  station_->SelectMedium(MediumOf(medium));
  ctx_.op.Answer(QuestionAnswer{Ask::ConfirmFormat, true, ""});
  ctx_.FollowProgress([name](const platform::ProgressEvent&) { return name + " formatting"; }, "blocks");
  // The station's flag means quick, the opposite of `full`, hence the negation.
  const Outcome outcome = station_->FormatCommand(!full);
  ctx_.StopProgress();
  // The question was answered yes above, so this result is reported as a format that could not be
  // done. --full is suggested only when the format was a quick one.
  if (outcome.result == Result::NotConfirmed)
    return ctx_.Fail("format", ExitCode::Failed,
                     name + " could not be formatted" + (full ? "" : " (a chip never formatted needs --full)"),
                     {{"medium", name}, {"message", outcome.message}}, platform::ResultName(outcome.result));
  if (!outcome.Done()) return ctx_.Failed("format", outcome, name, {{"medium", name}});
  const int free = station_->Layout().CountFreeBlocks();
  ctx_.Emit({{"command", "format"}, {"medium", name}, {"full", full}, {"free_blocks", free}}, ExitCode::Done,
            name + ": formatted" + (full ? " (full)" : " (quick)") + ", " + std::to_string(free) + " free blocks");
  return ExitCode::Done;
}

ExitCode HdTool::Cue(int medium, int number) {
  const std::string name = SlotName(Generation::Hd, medium);
  station_->SelectMedium(MediumOf(medium));
  const Outcome cued = station_->CueCommand(number - 1);
  // Handled apart from other failures, so that the text can tell a clip that is missing from one
  // whose write was interrupted.
  if (cued.result == Result::NoClip)
    return ctx_.Fail("cue", ExitCode::Failed, NotStoredText(number, name, station_->PendingClip(MediumOf(medium))), {},
                     platform::ResultName(Result::NoClip));
  if (!cued.Done()) return ctx_.Failed("cue", cued, name, {{"medium", name}, {"number", number}});
  ctx_.Emit({{"command", "cue"}, {"medium", name}, {"number", number}}, ExitCode::Done,
            name + ": clip " + std::to_string(number) + " cued");
  return ExitCode::Done;
}

// Returns nothing on success, with `file` set. Otherwise it returns the code of a failure already
// reported and leaves `file` untouched, which is why WorkFiles can hold empty paths.
std::optional<ExitCode> HdTool::ReadBack(int chip, int index, fs::path& file) {
  if (!station_->ConnectChip(chip)) return DeviceFailure("export", "chip " + std::to_string(chip) + " could not be read");
  if (!station_->Layout().IsStored(index))
    return ctx_.Fail("export", ExitCode::Failed, "no clip " + std::to_string(index + 1) + " on chip " + std::to_string(chip));
  station_->SelectByKey(index);
  FollowProgress("reading chip " + std::to_string(chip));
  const hd::ReadBackResult readBack = station_->ViewCommand();
  ctx_.StopProgress();
  // Tested before the missing file, so that a read stopped by the person ends as Interrupted and
  // not as Failed.
  if (readBack.outcome.result == Result::Cancelled)
    return ctx_.Fail("export", ExitCode::Interrupted, "interrupted", {}, platform::ResultName(Result::Cancelled));
  if (!readBack.file)
    return ctx_.Failed("export", readBack.outcome, "chip " + std::to_string(chip));
  file = readBack.file->path;
  return std::nullopt;
}

ExitCode HdTool::Export(const ExportRequest& request) {
  const std::string name = SlotName(Generation::Hd, request.slot);
  const hd::MediumChips& chips = ChipsOfSlot(request.slot);
  const int first = chips.chips[0];
  const int chip = request.chip.value_or(first);
  bool inMedium = false;
  // A chip given by the caller must be one of this medium's; without --chip the first one is used
  // and passes by itself.
  for (int i = 0; i < chips.count; ++i) inMedium |= chips.chips[static_cast<std::size_t>(i)] == chip;
  if (!inMedium) return ctx_.Fail("export", ExitCode::Usage, "--chip " + std::to_string(chip) + " is not a chip of " + name);
  const int index = request.number - 1;
  // Only a clip stored on every chip of the medium is read back: a half-written one is not
  // a clip yet.
  const auto onEveryChip = station_->MediumClips(MediumOf(request.slot));
  if (!onEveryChip) return DeviceFailure("export", "a chip of " + name + " could not be read");
  if (!std::binary_search(onEveryChip->begin(), onEveryChip->end(), index))
    return ctx_.Fail("export", ExitCode::Failed, NotStoredText(request.number, name, station_->PendingClip(MediumOf(request.slot))), {},
                     platform::ResultName(Result::NoClip));
  // Starts as Failed, so a branch that never reaches the export, as with an incomplete colour
  // source, is reported as a failure.
  viewer::ExportResult result = viewer::ExportResult::Failed;
  std::string cause;
  int frames = 0;
  const viewer::ExportOptions options{ExportCodec(request)};
  if (!request.colour) {
    fs::path file;
    if (auto failed = ReadBack(chip, index, file)) return *failed;
    viewer::ClipViewer clipViewer(ctx_.op, viewer::ViewerTag(chip, index), MediumOf(request.slot), file);
    clipViewer.Show();
    frames = clipViewer.FrameCount();
    ctx_.FollowProgress([](const platform::ProgressEvent&) { return std::string("exporting"); });
    result = clipViewer.ExportVideo(request.out, options);
    // Frames, result and cause are copied out here because the viewer ends with this branch and
    // the report below needs them.
    cause = clipViewer.LastCause();
    clipViewer.Close();
  } else {
    // The two read-back files go on every way out, a failed or interrupted read included.
    WorkFiles work;
    // Colour is put together from two chips: luma from the medium's first, chroma from the number
    // after it, such as 2 and 3. Both reads must succeed before anything is decoded.
    if (auto failed = ReadBack(first, index, work.Add())) return *failed;
    if (auto failed = ReadBack(first + 1, index, work.Add())) return *failed;
    // Declared after `work`, so the readers are destroyed before the files they were given are
    // removed.
    const viewer::ReadBackFile luma(work.At(0)), chroma(work.At(1));
    viewer::ColourSource source = viewer::ColourSource::DevicePicture(luma, chroma);
    frames = source.Frames();
    if (source.Complete()) {
      ctx_.FollowProgress([](const platform::ProgressEvent&) { return std::string("exporting"); });
      const viewer::ExportOutcome outcome = viewer::ExportVideo(source, request.out, options, ctx_.op);
      result = outcome.result;
      cause = outcome.cause;
    }
  }
  ctx_.StopProgress();
  if (result == viewer::ExportResult::Cancelled || InterruptRequested())
    return ctx_.Fail("export", ExitCode::Interrupted, "interrupted; " + request.out.string() + " was not written");
  if (result != viewer::ExportResult::Saved)
    return ctx_.Fail("export", ExitCode::Failed,
                     request.out.string() + " could not be written" + (cause.empty() ? "" : ": " + cause));
  // The file is given as an absolute path, so a script need not know the folder the command ran
  // in.
  ctx_.Emit({{"command", "export"}, {"medium", name}, {"number", request.number}, {"chip", chip},
             {"colour", request.colour}, {"frames", frames}, {"file", fs::absolute(request.out).string()}},
            ExitCode::Done, name + ": clip " + std::to_string(request.number) + " exported to " + request.out.string());
  return ExitCode::Done;
}

}  // namespace zantor::cli
