/*
 * Copies one clip from the connected chip to disk by following its chain of page links.
 * ViewCommand turns the strip selection into a directory index and hands it to ReadBackClip, which
 * works through the station's own layout, flash access, status line and running flag. The flash is
 * claimed before the page loop and released before the chip is cued. Once the file has been
 * opened, stopping early goes through one cleanup path that removes the partial file and restores
 * the station.
 */
#include "hd_station/HdReadBack.h"

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "hd_station/HdStation.h"
#include "hd_station/StationTexts.h"
#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Append(std::FILE* file, std::span<const std::uint8_t> bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

std::filesystem::path HdReadBack::FileFor(int index, int chip) const {
  return station_.ReadBackDir() / (std::to_string(index) + "." + std::to_string(chip));
}

ReadBackResult HdReadBack::ViewCommand() {
  HdStation& s = station_;
  const int entry = s.selectedEntry_;
  s.SetBusy();
  ReadBackResult result{s.Ended(platform::Result::NoClip), std::nullopt};
  if (entry >= 0 && entry < static_cast<int>(s.strip_.size())) {
    const int index = s.strip_[static_cast<std::size_t>(entry)].key;
    const int chip = s.currentChip_;
    result.outcome = ReadBackClip(index);
    if (result.outcome.Done()) {
      // The tag packs chip and index into one number, so chip 2 with index 3 gives 515, while the
      // caption counts both from one and reads "Clip-4  Chip-3".
      result.file = ReadBackFile{FileFor(index, chip), chip * 256 + index,
                                 "Clip-" + std::to_string(index + 1) + "  Chip-" + std::to_string(chip + 1)};
    }
  }
  s.SetIdle();
  return result;
}

platform::Outcome HdReadBack::ReadBackClip(int index) {
  using platform::Result;
  HdStation& s = station_;
  platform::Operator& op = s.op_;
  if (index < 0 || index >= kDirectoryEntries || !s.layout_.IsStored(index)) return s.Ended(Result::NoClip);
  const DirectoryEntry entry = s.layout_.Entry(index);
  const int chip = s.currentChip_;
  const int frames = entry.Frames;
  const std::filesystem::path target = FileFor(index, chip);
  std::filesystem::path temporary = target;
  temporary += ".part";

  op.SetWaitCursor(true);
  File file(std::fopen(temporary.c_str(), "wb"));
  std::array<std::uint8_t, kDirectoryEntryBytes> header{};
  entry.ToBytes(header);
  PutU32LE(header, 0, static_cast<std::uint32_t>(index));
  const std::string base = s.statusText_;
  // A read-back that stops leaves no speed in the status line and an empty bar.
  const auto fail = [&](Result result, const std::string& message) {
    s.SetStatus(base);
    op.SetProgress(0, 0);
    // Closed before the removal, because some systems refuse to delete an open file. If the open
    // itself failed, the pointer is null and the reset does nothing.
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    s.running_ = false;
    s.currentFrame_ = -1;
    op.SetWaitCursor(false);
    if (!message.empty()) op.ShowMessage(message);
    platform::Outcome outcome = s.Ended(result, message);
    outcome.clip = index;
    return outcome;
  };
  const auto report = [&](int done) {
    op.ReportProgress({platform::ProgressKind::ReadBack, static_cast<int>(s.medium_), chip, done, frames,
                       static_cast<std::int64_t>(kFrameBytes), false});
  };
  const std::string writeError = ReadBackFileText(target.string());
  if (!file || !Append(file.get(), header)) return fail(Result::FileFailed, writeError);

  op.SetProgress(0, frames - 1);
  report(0);
  const std::int64_t start = s.options_.clockMs();
  s.wrappers_.ClaimFlash();
  // Cancelled() reports true whenever this flag is down, so it must be up before the loop or the
  // first picture page would end the read.
  s.running_ = true;
  s.cancelVisible_ = true;
  s.Redraw(StationPart::Busy);

  std::array<std::uint8_t, kPageBytes> page{};
  std::uint32_t current = entry.FirstPage;
  for (int f = 0; f < frames; ++f) {
    s.currentFrame_ = f;
    op.SetProgress(f, frames - 1);
    if (!s.wrappers_.ReadFlashPage(page, current, true)) {
      // The outcome is built first because fail puts the old status text back; ShowDisconnected
      // has to follow so that its own text is the one that stays.
      platform::Outcome lost = fail(Result::DeviceLost, "");
      s.ShowDisconnected();
      s.SetIdle();
      return lost;
    }
    if (!Append(file.get(), page)) {
      s.wrappers_.ReleaseFlash();
      return fail(Result::FileFailed, writeError);
    }
    // The first picture page directly follows the audio page. After that each page's link names
    // the next one, and the link of the 72nd leads to the next frame's audio page.
    std::uint32_t next = current + 1;
    for (std::uint32_t k = 0; k < kPicturePages; ++k) {
      if (!s.wrappers_.ReadFlashPage(page, next, true)) {
        platform::Outcome lost = fail(Result::DeviceLost, "");
        s.ShowDisconnected();
        s.SetIdle();
        return lost;
      }
      if (s.Cancelled()) {
        s.wrappers_.ReleaseFlash();
        s.CueClip(chip, 0);
        return fail(Result::Cancelled, kReadBackCanceled);
      }
      next = GetU32LE(page, kPageLinkOffset);
      if (!Append(file.get(), page)) {
        s.wrappers_.ReleaseFlash();
        return fail(Result::FileFailed, writeError);
      }
    }
    current = next;
    report(f + 1);
    const std::int64_t bytes = static_cast<std::int64_t>(kFrameBytes) * (f + 1);
    s.SetStatus(ReadSpeedText(base, s.options_.clockMs() - start, bytes));
    op.SetTitle(PercentTitle("Reading", f, frames));
    op.Pump();
  }
  s.SetStatus(base);
  s.wrappers_.ReleaseFlash();
  s.CueClip(chip, index);
  const bool flushed = std::fflush(file.get()) == 0;
  // release() hands the file over so that FileCloser cannot close it a second time. Flush and
  // close are both checked because buffered bytes may fail to reach the disk only here.
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) return fail(Result::FileFailed, writeError);
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) return fail(Result::FileFailed, writeError);
  s.running_ = false;
  s.currentFrame_ = -1;
  op.SetWaitCursor(false);
  platform::Outcome done;
  done.slot = static_cast<int>(s.medium_);
  done.clip = index;
  done.frames = frames;
  return done;
}

}  // namespace zantor::hd
