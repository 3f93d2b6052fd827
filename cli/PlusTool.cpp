/*
 * Turns command-line requests into calls on one PlusStation and reports the results as JSON and
 * readable text with an exit code. Open has to succeed before any method but MakeRaw, since the
 * others work through station_, which it creates. Commands on stored clips first pass
 * ChannelReady, so the table they consult is the right channel's. Questions the station would put
 * to a person are answered in advance through ctx_.op. Media numbers count from 1 in requests and
 * reports but from 0 in the table and the station, hence the many "number - 1".
 */
#include "cli/PlusTool.h"

#include <cstdio>
#include <cstring>

#include "cli/Interrupt.h"
#include "cli/OutputFile.h"
#include "cli/PlusExportSource.h"
#include "cli/SentPages.h"
#include "link/ITF_VK_BASE.h"
#include "media/MediaController.h"
#include "plus_flash/Channels.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_station/ChannelPictures.h"
#include "plus_station/PlusStation.h"
#include "plus_station/PlusWriteWorkflow.h"

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using platform::Ask;
using platform::Outcome;
using platform::Result;

// A block has 256 rows, so the table takes rows 0 .. 767 and row 768 is the first that can hold
// clip data. Write hands this limit to SentPages.
constexpr std::uint32_t kFirstDataRow = 3 * 256;  // the table's blocks 0 .. 2

int BlocksOf(const plus::FAT& fat, int index) { return static_cast<int>(fat.BlocksOf(index).size()); }

int FreeBlocks(const plus::FAT& fat) { return fat.FreeBlockCount(); }

}  // namespace

PlusTool::PlusTool(Context& ctx) : ctx_(ctx) {}

// There is no station when only MakeRaw ran or when Open stopped at the probe, so the pointer is
// tested first.
PlusTool::~PlusTool() {
  if (station_) station_->Close(station_->InitialBounds());
}

// Returns nothing on success; a value means the failure is already reported and the command must
// end with that code.
std::optional<ExitCode> PlusTool::Open(const std::string& command, std::optional<int> channel) {
  {
    // Asked on a session of its own, gone before the station opens the device's port.
    // One status request may be lost; three unanswered ones are a silent device.
    ITF_VK_BASE probe(ctx_.target.address, ctx_.target.port);
    if (!probe.OpenError().empty()) return ctx_.Fail(command, ExitCode::Failed, probe.OpenError());
    bool answered = false;
    // A negative Ping means no answer. The loop ends at the first answer, so a healthy device is
    // asked once.
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) answered = probe.Ping() >= 0;
    if (!answered)
      return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " is not answering");
  }
  plus::StationOptions options;
  options.DeviceAddress = ctx_.target.address;
  options.Port = ctx_.target.port;
  station_ = std::make_unique<plus::PlusStation>(ctx_.op, options);
  // Set before Start, because the station starts on the channel its settings name.
  if (channel) station_->Settings().SetChannel(*channel);
  station_->Start();
  // An older-generation device answers too; nothing here is for it.
  if (station_->OtherGeneration())
    return ctx_.Fail(command, ExitCode::Failed,
                     "the device at " + ctx_.target.Text() +
                         " is a Zantor HD device (12 chips, its chip 11 answers); zantor plus does not write or format it (use zantor hd)",
                     {}, platform::ResultName(platform::Result::OtherGeneration));
  return std::nullopt;
}

// Pings once more to tell a device that went silent from one that answers but failed. Without a
// session there is nothing to ping, and the failure is reported with the given text.
ExitCode PlusTool::DeviceFailure(const std::string& command, const std::string& text) {
  ITF_VK_BASE* session = station_->Session();
  if (session && session->Ping() < 0)
    return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " stopped answering");
  return ctx_.Fail(command, ExitCode::Failed, text);
}

// A table already known for the current channel is not read again. Another channel, or the same
// one with an unknown table, goes through the station's selection, and the result then depends on
// whether a table came out of it.
bool PlusTool::SelectChannel(int channel) {
  if (station_->Channel() != channel || !station_->TableKnown()) station_->SelectChannel(channel);
  return station_->TableKnown();
}

// The order matters: SelectChannel runs first, so Fat() is the table of this channel, and it is
// not consulted at all when the read failed.
bool PlusTool::NeedsFullFormat(int channel) { return !SelectChannel(channel) || !station_->Flash()->Fat().Formatted(); }

// The state counts clips from 0, so number 5 matches Clip 4. A negative Frame means no write is
// recorded, and the channel is compared as well because the state carries its own.
bool PlusTool::PendingWrite(int channel, int number) {
  const plus::ContinueState state = station_->Settings().TakeContinue(channel);
  return state.Channel == channel && state.Clip == number - 1 && state.Frame >= 0;
}

// Nothing returned means the channel is selected, its table known and formatted. An unreadable
// table and an unformatted one are kept apart: the first asks the device again through
// DeviceFailure, the second tells the user how to format.
std::optional<ExitCode> PlusTool::ChannelReady(const std::string& command, int channel) {
  const std::string name = SlotName(Generation::Plus, channel);
  if (!SelectChannel(channel)) return DeviceFailure(command, "the table of " + name + " could not be read");
  if (!station_->Flash()->Fat().Formatted())
    return ctx_.Fail(command, ExitCode::Failed, name + " is not formatted (zantor plus format \"" + name + "\" --full)");
  return std::nullopt;
}

// Asks every chip of every channel for its id. A chip that gives none shows as "no answer" in the
// text and as an empty id in the JSON; it does not change the exit code, which is Done either way.
ExitCode PlusTool::Status() {
  plus::TFlash& flash = *station_->Flash();
  ITF_VK_BASE& session = *station_->Session();
  json channels = json::array();
  std::string human = "device " + ctx_.target.Text() + " (plus): answering\n";
  for (int channel = 0; channel < plus::TFlash::kChannelCount; ++channel) {
    json chips = json::array();
    human += "  " + SlotName(Generation::Plus, channel) + ":";
    for (const int chip : plus::TFlash::ChannelChips(channel)) {
      std::array<std::uint8_t, 4> id{};
      const bool read = flash.ReadChipId(chip, id);
      chips.push_back({{"chip", chip}, {"id", read ? HexBytes(id) : ""}});
      human += " chip " + std::to_string(chip) + " " + (read ? HexBytes(id) : "no answer");
    }
    // Released after each channel's chips, before the next channel's are addressed.
    flash.ReleaseChip();
    channels.push_back({{"channel", SlotName(Generation::Plus, channel)}, {"chips", chips}});
    human += "\n";
  }
  // Collected after the chip reads, so errors counted during those reads are already in the
  // figures.
  json counters = {{"C", session.PingConfirms()}, {"S", session.SendFailures()}, {"R", session.ReadFailures()},
                   {"B", flash.CorrectedBits()}};
  human += "  counters: C-" + std::to_string(session.PingConfirms()) + " S-" + std::to_string(session.SendFailures()) +
           " R-" + std::to_string(session.ReadFailures()) + " B-" + std::to_string(flash.CorrectedBits());
  ctx_.Emit({{"command", "status"}, {"device", ctx_.target.Text()}, {"link", session.Ok() == 1 ? "ok" : "failing"},
             {"channels", channels}, {"counters", counters}},
            ExitCode::Done, human);
  return ExitCode::Done;
}

// One result is emitted per readable channel. A channel that fails is reported and skipped, and
// the worst code met is what the caller gets.
ExitCode PlusTool::List(std::optional<int> channel) {
  ExitCode worst = ExitCode::Done;
  // Each channel's result says what the station would say of it ("not formatted").
  ctx_.op.SetMuted(true);
  // The destructor lifts the mute however the function is left, so later commands in the same run
  // are heard again.
  struct Unmute {
    CliOperator& op;
    ~Unmute() { op.SetMuted(false); }
  } unmute{ctx_.op};
  // Without a channel the bounds are 0 and 3, so all four are listed; with channel 2 both bounds
  // are 2 and the loop runs once.
  for (int c = channel.value_or(0); c <= channel.value_or(3); ++c) {
    const std::string name = SlotName(Generation::Plus, c);
    if (!SelectChannel(c)) {
      worst = Worse(worst, DeviceFailure("list", "the table of " + name + " could not be read"));
      continue;
    }
    const plus::FAT& fat = station_->Flash()->Fat();
    json clips = json::array();
    std::string human = name + (fat.Formatted() ? "" : " (not formatted)") + "\n";
    for (int i = 0; i < fat.EntryCount(); ++i) {
      // The directory can have gaps. Skipping the empty entries without renumbering keeps i + 1
      // the number that the other commands accept.
      if (!fat.IsStored(i)) continue;
      const plus::FatEntry& e = fat.Directory()[static_cast<std::size_t>(i)];
      const int blocks = BlocksOf(fat, i);
      clips.push_back({{"number", i + 1}, {"frames", e.Frames()}, {"audio", e.Audio() != 0}, {"blocks", blocks}});
      char line[96];
      std::snprintf(line, sizeof line, "  %3d  %5d frames  %-8s %6d blocks", i + 1, e.Frames(),
                    e.Audio() != 0 ? "audio" : "no audio", blocks);
      human += std::string(line) + "\n";
    }
    const int free = FreeBlocks(fat);
    human += "  free blocks: " + std::to_string(free);
    ctx_.Emit({{"command", "list"}, {"channel", name}, {"formatted", fat.Formatted()}, {"clips", clips},
               {"free_blocks", free}},
              ExitCode::Done, human);
  }
  return worst;
}

// The kinds of source exclude each other in this order: a raw file, whose path Write has queued
// itself, then a TGA folder, then the AVI files.
void PlusTool::OpenSources(const WriteRequest& request) {
  // As the window does when the person opens them.
  if (!request.raw.empty()) return;
  if (!request.tga.empty()) {
    station_->SelectPage(plus::StationPage::Tga);
    std::error_code ignored;
    // One entry is enough, since the station gets the folder through a path inside it. With the
    // error code, a folder that cannot be opened gives an empty walk instead of an exception, and
    // no path is queued.
    for (const auto& item : fs::directory_iterator(request.tga, ignored)) {
      ctx_.op.QueuePath(fs::absolute(item.path()));
      break;
    }
    station_->ChooseTgaFolder();
    return;
  }
  station_->SelectPage(plus::StationPage::Avi);
  const std::array<std::pair<plus::SourceSlot, const fs::path*>, 3> sources{
      {{plus::SourceSlot::Fill, &request.fill}, {plus::SourceSlot::Alpha, &request.alpha}, {plus::SourceSlot::Wipe, &request.wipe}}};
  for (const auto& [slot, path] : sources) {
    // A source not given is skipped together with its ChooseAviFile call, so each queued path
    // meets exactly one request for a file and lands in its own slot.
    if (path->empty()) continue;
    ctx_.op.QueuePath(fs::absolute(*path));
    station_->ChooseAviFile(slot);
  }
}

// The channel has to be selected before the lookup, as Fat() holds one channel's table at a time.
// An unreadable table counts as not stored.
bool PlusTool::ClipStored(int channel, int number) {
  return SelectChannel(channel) && station_->Flash()->Fat().IsStored(number - 1);
}

// The result is raw bytes, the table entry followed by the thumbnail, and may contain zeros. It is
// meant for comparing with an earlier identity, not for printing.
std::string PlusTool::ClipIdentity(int channel, int number) {
  if (!ClipStored(channel, number)) return {};
  const auto& flash = *station_->Flash();
  const auto entry = flash.Fat().Directory()[static_cast<std::size_t>(number - 1)].Bytes();
  const auto icon = flash.Icons().Item(number - 1);
  std::string identity(entry.begin(), entry.end());
  identity.append(icon.begin(), icon.end());
  return identity;
}

// All answers are queued before the station is asked to do anything. Then the request is checked
// against the channel, the recorded interruption and the sources, and only when all checks pass
// does the write start, so a usage error leaves the stored clips as they were.
ExitCode PlusTool::Write(const WriteRequest& request) {
  const std::string name = SlotName(Generation::Plus, request.slot);
  CliOperator& op = ctx_.op;
  op.Answer(QuestionAnswer{Ask::ContinueOrNew, request.continueWrite,
                           "--continue or --new (a write on this channel was interrupted)"});
  op.Answer(PromptAnswer{Ask::ClipNumber, request.number ? std::optional(std::to_string(*request.number)) : std::nullopt});
  op.Answer(QuestionAnswer{Ask::ReplaceClip, request.replace, "--replace"});
  op.Answer(QuestionAnswer{Ask::AcceptShortSource, request.acceptShort, "--accept-short"});
  if (!request.raw.empty()) op.QueuePath(fs::absolute(request.raw));

  if (auto failed = ChannelReady("write", request.slot)) return *failed;
  OpenSources(request);
  plus::TFlash& flash = *station_->Flash();
  plus::PlusSettings& settings = station_->Settings();
  const plus::ContinueState recorded = settings.TakeContinue(request.slot);
  const bool pending = recorded.Channel == request.slot && recorded.Frame >= 0;
  // An interrupted write needs an explicit choice; with neither option given, nothing is
  // overwritten or resumed by default.
  if (pending && !request.continueWrite)
    return ctx_.Fail("write", ExitCode::Usage,
                     "a write of media " + std::to_string(recorded.Clip + 1) + " on " + name +
                         " was interrupted: give --continue or --new (finish it, or write anew)");
  // The comparison with true matters because the option has three states: --new and no option at
  // all both pass here when nothing is pending.
  if (!pending && request.continueWrite == true)
    return ctx_.Fail("write", ExitCode::Failed, "there is no interrupted write on " + name + " to continue", {}, kNoPendingWrite);
  // The option surely has a value when it is read: a pending write without one has returned above,
  // and with nothing pending the right side is not evaluated.
  const bool continuing = pending && *request.continueWrite;
  // A continued write keeps its place in the table. If Clip is 4, --number 5 is accepted and
  // --number 6 refused.
  if (continuing && request.number && *request.number - 1 != recorded.Clip)
    return ctx_.Fail("write", ExitCode::Usage,
                     "--number " + std::to_string(*request.number) + ": the interrupted write on " + name + " is media " +
                         std::to_string(recorded.Clip + 1) + " (give --number " + std::to_string(recorded.Clip + 1) +
                         ", or --new to write anew)");
  // A continued write is exempt, because it goes on with the media it had already begun.
  if (request.number && !continuing && flash.Fat().IsStored(*request.number - 1) && !request.replace)
    return ctx_.Fail("write", ExitCode::Failed,
                     "media " + std::to_string(*request.number) + " is stored on " + name + "; give --replace to write over it");
  // Only the fill source is required here. The reader can be tested because OpenSources has
  // already run.
  if (request.raw.empty() && request.tga.empty() && !station_->Reader(plus::SourceSlot::Fill))
    return ctx_.Fail("write", ExitCode::Failed, request.fill.string() + " holds no video that can be read");
  station_->SetLoop(request.loop.value_or(true));
  if (plus::TTgaProc* tga = station_->TgaProc(); tga && !request.tga.empty()) {
    // The cut names an image; past the last one there is none to cut at.
    if (request.cut && *request.cut >= tga->FileCount())
      return ctx_.Fail("write", ExitCode::Usage,
                       "--cut " + std::to_string(*request.cut) + " lies past the last image of " + request.tga.string() +
                           " (images 0 .. " + std::to_string(tga->FileCount() - 1) + ")");
    if (request.cut) {
      // SetCutPoint takes no frame, it marks the current position, so the position has to be moved
      // first.
      station_->SetFramePosition(*request.cut);
      station_->SetCutPoint();
    } else {
      tga->SetCutFrame(-1);  // no cut given: none, whatever an earlier write of this run set
    }
  }

  // Collects the pages as they are sent, so that Verify can compare them with what the device
  // holds. It has to live until Verify is done, and the tap below refers to it.
  SentPages sent(kFirstDataRow);
  if (request.verify)
    flash.SetPageTap([&sent](int chip, std::uint32_t row, std::span<const std::uint8_t> bytes, bool coded) {
      sent.Record(chip, row, bytes, coded);
    });
  // Has to come before the progress line begins, which takes over the pending value. Steps up to
  // the recorded frame then do not count towards the pace: resumed at 300, the rate shown at 400
  // is taken over 100 frames.
  if (continuing) ctx_.progress.ResumeAt(recorded.Frame);
  ctx_.FollowProgress([name](const platform::ProgressEvent&) { return name + " writing"; });
  const Outcome outcome = station_->Write(!request.raw.empty());
  // The tap holds a reference to the local sent, so it is removed before any of the returns below
  // can end that object's life.
  flash.SetPageTap({});
  ctx_.StopProgress();

  // Looked at before the outcome: if the station asked something no option answered, the user is
  // told which option is needed rather than how the write ended.
  if (!op.MissingOptions().empty()) return *PersonOutcome(ctx_, "write");
  if (outcome.result == Result::Cancelled)
    return ctx_.Fail("write", ExitCode::Interrupted, "interrupted; the write is kept: " + request.resumeHint, {},
                     platform::ResultName(outcome.result));
  // The text shows only what follows the last newline, while the JSON carries the whole message.
  // Without a newline rfind returns npos, and npos + 1 wraps to 0, so the message is taken whole.
  if ((outcome.result == Result::SourceUnreadable || outcome.result == Result::SettingsUnwritable) &&
      !outcome.message.empty()) {
    // What the station found wrong with the source or the settings file: its last line.
    const std::string said = outcome.message.substr(outcome.message.rfind('\n') + 1);
    return ctx_.Fail("write", ExitFor(outcome.result), ResultText(outcome.result, name) + ": " + said,
                     {{"channel", name}, {"message", outcome.message}}, platform::ResultName(outcome.result));
  }
  if (!outcome.Done()) return ctx_.Failed("write", outcome, name, {{"channel", name}});
  const int media = outcome.clip;
  const int frames = outcome.frames;
  json result = {{"command", "write"}, {"channel", name}, {"number", media + 1}, {"frames", frames}};
  std::string human = name + ": media " + std::to_string(media + 1) + " written (" + std::to_string(frames) + " frames)";
  ExitCode code = ExitCode::Done;
  // Runs before Emit because it adds its findings to both the JSON and the text, and its code
  // replaces Done.
  if (request.verify) code = Verify(sent, result, human);
  ctx_.Emit(result, code, human);
  return code;
}

// The check gets two callbacks: one reads a page of a chip, decoded or as stored, the other gives
// the running count of corrected bits. The chip is released once all reading is over.
ExitCode PlusTool::Verify(const SentPages& sent, json& result, std::string& human) {
  plus::TFlash& flash = *station_->Flash();
  const auto read = [&flash](int chip, std::uint32_t row, std::span<std::uint8_t, 8192> page, bool decode) {
    return flash.ReadChipPage(chip, page, row, decode, false);
  };
  const VerifyReport report = sent.Check(read, [&flash] { return flash.CorrectedBits(); });
  flash.ReleaseChip();
  return AddVerifyReport(report, result, human);
}

ExitCode PlusTool::Delete(int channel, int number) {
  const std::string name = SlotName(Generation::Plus, channel);
  if (auto failed = ChannelReady("delete", channel)) return *failed;
  const plus::FAT& fat = station_->Flash()->Fat();
  if (!fat.IsStored(number - 1))
    return ctx_.Fail("delete", ExitCode::Failed, "no media " + std::to_string(number) + " on " + name);
  int position = 0;
  // The station wants the place among the stored clips as well as the table index. With media 1, 2
  // and 4 stored, deleting number 4 gives position 2 and index 3.
  for (int i = 0; i < number - 1; ++i) position += fat.IsStored(i) ? 1 : 0;
  // Giving the delete command counts as the confirmation, so the station's question is answered
  // with yes.
  ctx_.op.Answer(QuestionAnswer{Ask::ConfirmDelete, true, ""});
  if (const Outcome deleted = station_->DeleteSelected(position, number - 1); !deleted.Done())
    return ctx_.Failed("delete", deleted, name, {{"channel", name}, {"number", number}});
  ctx_.Emit({{"command", "delete"}, {"channel", name}, {"number", number}}, ExitCode::Done,
            name + ": media " + std::to_string(number) + " deleted");
  return ExitCode::Done;
}

ExitCode PlusTool::Format(int channel, bool full) {
  const std::string name = SlotName(Generation::Plus, channel);
  // The channel is selected even for a full format, since the station formats the current one.
  // Only a quick format depends on a readable table; a full one goes ahead without it.
  if (!SelectChannel(channel) && !full) return DeviceFailure("format", "the table of " + name + " could not be read");
  ctx_.op.Answer(QuestionAnswer{Ask::ConfirmFormat, true, ""});
  ctx_.FollowProgress([name](const platform::ProgressEvent&) { return name + " formatting"; }, "blocks");
  // The station's flag has the opposite sense: true asks for the quick format.
  const Outcome outcome = station_->Format(!full);
  ctx_.StopProgress();
  // A lost device is left to the general report below, because the hint about --full would mislead
  // there.
  if (!outcome.Done() && outcome.result != Result::DeviceLost)
    return ctx_.Fail("format", ExitFor(outcome.result),
                     name + " could not be formatted" + std::string(full ? "" : " (a channel never formatted needs --full)"),
                     {{"channel", name}, {"message", outcome.message}}, platform::ResultName(outcome.result));
  if (!outcome.Done()) return ctx_.Failed("format", outcome, name, {{"channel", name}});
  const plus::FAT& fat = station_->Flash()->Fat();
  const int free = FreeBlocks(fat);
  ctx_.Emit({{"command", "format"}, {"channel", name}, {"full", full}, {"free_blocks", free}}, ExitCode::Done,
            name + ": formatted" + (full ? " (full)" : " (quick)") + ", " + std::to_string(free) + " free blocks");
  return ExitCode::Done;
}

ExitCode PlusTool::Cue(int channel, int number) {
  const std::string name = SlotName(Generation::Plus, channel);
  if (auto failed = ChannelReady("cue", channel)) return *failed;
  if (!station_->Flash()->Fat().IsStored(number - 1))
    return ctx_.Fail("cue", ExitCode::Failed, "no media " + std::to_string(number) + " on " + name);
  // The number was checked against the table just above, so the station is only asked to cue a
  // clip that exists.
  if (const Outcome cued = station_->CueCommand(number - 1); !cued.Done())
    return ctx_.Failed("cue", cued, name, {{"channel", name}, {"number", number}});
  ctx_.Emit({{"command", "cue"}, {"channel", name}, {"number", number}}, ExitCode::Done,
            name + ": media " + std::to_string(number) + " cued");
  return ExitCode::Done;
}

ExitCode PlusTool::Export(const ExportRequest& request) {
  const std::string name = SlotName(Generation::Plus, request.slot);
  if (auto failed = ChannelReady("export", request.slot)) return *failed;
  if (!station_->Flash()->Fat().IsStored(request.number - 1))
    return ctx_.Fail("export", ExitCode::Failed, "no media " + std::to_string(request.number) + " on " + name);
  // Reads the clip while ExportVideo runs, so the flash must stay on this channel until the export
  // returns.
  PlusExportSource source(*station_->Flash(), request.slot, request.number - 1, request.colour);
  ctx_.FollowProgress([](const platform::ProgressEvent&) { return std::string("exporting"); });
  const viewer::ExportOutcome outcome =
      viewer::ExportVideo(source, request.out, viewer::ExportOptions{ExportCodec(request)}, ctx_.op);
  const viewer::ExportResult result = outcome.result;
  station_->Flash()->ReleaseChip();
  ctx_.StopProgress();
  // The interrupt flag is tested too, so an interruption counts as one even if the exporter ended
  // with another result.
  if (result == viewer::ExportResult::Cancelled || InterruptRequested())
    return ctx_.Fail("export", ExitCode::Interrupted, "interrupted; " + request.out.string() + " was not written");
  // The exporter does not see read failures, it just gets black or silent frames and can still
  // report Saved. Such a file is removed so that it does not pass for a complete clip.
  if (result == viewer::ExportResult::Saved && source.Failed()) {
    std::error_code ignored;
    fs::remove(request.out, ignored);
  }
  // Comes before the test of the export result, so a clip that could not be read is blamed on the
  // device and not on the output file.
  if (source.Failed()) return DeviceFailure("export", "media " + std::to_string(request.number) + " could not be read back");
  if (result != viewer::ExportResult::Saved)
    return ctx_.Fail("export", ExitCode::Failed,
                     request.out.string() + " could not be written" + (outcome.cause.empty() ? "" : ": " + outcome.cause));
  ctx_.Emit({{"command", "export"}, {"channel", name}, {"number", request.number}, {"colour", request.colour},
             {"frames", source.Frames()}, {"file", fs::absolute(request.out).string()}},
            ExitCode::Done, name + ": media " + std::to_string(request.number) + " exported to " + request.out.string());
  return ExitCode::Done;
}

ExitCode PlusTool::MakeRaw(const WriteRequest& request, const fs::path& out) {
  // The window's "Make raw file" with the sources opened from the options; the device is
  // not touched, so no station is started.
  const std::string name = SlotName(Generation::Plus, request.slot);
  std::array<std::unique_ptr<MediaController>, 3> readers;
  const std::array<const fs::path*, 3> paths{&request.fill, &request.alpha, &request.wipe};
  // Alpha and wipe are optional and leave a null reader. The order fill, alpha, wipe has to match
  // between readers, paths and the sources built below.
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (paths[i]->empty()) continue;
    readers[i] = std::make_unique<MediaController>(MediaController::Variant::kPlus);
    if (!readers[i]->Open(*paths[i], nullptr, 320, 180))
      return ctx_.Fail("make-raw", ExitCode::Failed, paths[i]->string() + " holds no video that can be read");
  }
  plus::ClipHeader header =
      plus::AviClipHeader(plus::ChannelOf(request.slot)->LayerMode, request.loop.value_or(true), readers[0].get());
  // Holds plain pointers; the readers array keeps ownership and outlives the conversion.
  const plus::AviSources sources{readers[0].get(), readers[1].get(), readers[2].get()};
  ctx_.progress.Begin(name + " converting", header.Frames, 0);
  // Frames count from 0, so frame + 1 is the number done and the last frame brings the line to its
  // total. Returning false asks the pipeline to stop, which is how an interruption gets through.
  const plus::ProgressCallback progress = [this](int, int frame, const plus::ClipHeader&, auto, auto, auto, plus::TFlash*) {
    ctx_.progress.Update(frame + 1);
    return !InterruptRequested();
  };
  // Made under a temporary name beside the target: a full disk or an interruption leaves
  // no truncated file under the name a later write would trust.
  TemporaryOutput file(out);
  if (file.Path().empty()) return ctx_.Fail("make-raw", ExitCode::Failed, file.Error());
  const plus::PipelineResult result = plus::WriteAviClip(file.Path(), -1, -1, header, sources, nullptr, 0, progress);
  ctx_.progress.Finish();
  // Tested before the pipeline's result, since a conversion stopped by the callback would
  // otherwise be reported as a failure.
  if (InterruptRequested()) return ctx_.Fail("make-raw", ExitCode::Interrupted, "interrupted; " + out.string() + " was not written");
  // The system's own explanation is added when there is an error number; 0 means none was
  // recorded, and a general text stands in.
  if (result.Reason == plus::WriteReason::FileFailed)
    return ctx_.Fail("make-raw", ExitCode::Failed,
                     out.string() + ": " + (result.SystemError != 0 ? std::strerror(result.SystemError) : "cannot be written"));
  if (!result.Ok())
    return ctx_.Fail("make-raw", ExitCode::Failed, "the raw file could not be made (" + std::string(plus::ReasonName(result.Reason)) + ")");
  // Only a complete conversion gets this far. Until this call succeeds nothing is reported as
  // written under the target name.
  if (!file.Commit()) return ctx_.Fail("make-raw", ExitCode::Failed, file.Error());
  ctx_.Emit({{"command", "make-raw"}, {"channel", name}, {"frames", header.Frames}, {"file", fs::absolute(out).string()}},
            ExitCode::Done, name + ": " + std::to_string(header.Frames) + " frames converted into " + out.string());
  return ExitCode::Done;
}

}  // namespace zantor::cli
