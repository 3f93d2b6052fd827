/*
 * Copies the selected clip from the chip's flash into a file on disk and returns its path, tag and
 * caption. ViewCommand turns the strip selection into a directory index and wraps ReadBackClip in
 * the busy and idle states; ReadBackClip walks the page chain and writes each page before it reads
 * the next. Progress, status and the cancel flag live in the station, whose private state both
 * methods change directly.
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

std::optional<ReadBackFile> HdReadBack::ViewCommand() {
  HdStation& s = station_;
  const int entry = s.selectedEntry_;
  s.SetBusy();
  std::optional<ReadBackFile> result;
  if (entry >= 0 && entry < static_cast<int>(s.strip_.size())) {
    // Index and chip are copied first: a failed read calls ShowDisconnected, which clears strip_
    // and resets currentChip_ to 0.
    const int index = s.strip_[static_cast<std::size_t>(entry)].key;
    const int chip = s.currentChip_;
    // An empty directory slot also makes ReadBackClip return true, without a file, so IsStored
    // decides whether there is something to show.
    if (ReadBackClip(index) && s.layout_.IsStored(index)) {
      // Chip 2, index 3 gives file "3.2", tag 515 and caption "Clip-4  Chip-3".
      result = ReadBackFile{FileFor(index, chip), chip * 256 + index,
                            "Clip-" + std::to_string(index + 1) + "  Chip-" + std::to_string(chip + 1)};
    }
  }
  s.SetIdle();
  return result;
}

bool HdReadBack::ReadBackClip(int index) {
  HdStation& s = station_;
  platform::Operator& op = s.op_;
  if (index < 0 || index >= kDirectoryEntries) return false;
  const DirectoryEntry entry = s.layout_.Entry(index);
  if (entry.FirstPage == 0) return true;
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
  // Closes the file before removing it, as some systems refuse to delete an open one. An empty
  // message skips the dialog where ShowDisconnected reports the loss instead.
  const auto fail = [&](const std::string& message) {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    s.running_ = false;
    s.currentFrame_ = -1;
    op.SetWaitCursor(false);
    if (!message.empty()) op.ShowMessage(message);
    return false;
  };
  const std::string writeError = "Can't write the read-back file " + target.string() + ".";
  if (!file || !Append(file.get(), header)) return fail(writeError);

  op.SetProgress(0, frames - 1);
  const std::int64_t start = s.options_.clockMs();
  const std::string base = s.statusText_;
  s.wrappers_.ClaimFlash();
  s.running_ = true;
  s.cancelVisible_ = true;
  s.Redraw(StationPart::Busy);

  std::array<std::uint8_t, kPageBytes> page{};
  std::uint32_t current = entry.FirstPage;
  for (int f = 0; f < frames; ++f) {
    s.currentFrame_ = f;
    op.SetProgress(f, frames - 1);
    if (!s.wrappers_.ReadFlashPage(page, current, true)) {
      fail("");
      s.ShowDisconnected();
      s.SetIdle();
      return false;
    }
    if (!Append(file.get(), page)) {
      s.wrappers_.ReleaseFlash();
      return fail(writeError);
    }
    // The first picture page directly follows its audio page; each picture page then links to the
    // next, and the last one to the next frame's audio page. The final frame links back into the
    // clip, so the frame count ends the walk, not the chain.
    std::uint32_t next = current + 1;
    for (std::uint32_t k = 0; k < kPicturePages; ++k) {
      if (!s.wrappers_.ReadFlashPage(page, next, true)) {
        fail("");
        s.ShowDisconnected();
        s.SetIdle();
        return false;
      }
      if (s.Cancelled()) {
        s.wrappers_.ReleaseFlash();
        s.CueClip(chip, 0);
        return fail(kCanceled);
      }
      next = GetU32LE(page, kPageLinkOffset);
      if (!Append(file.get(), page)) {
        s.wrappers_.ReleaseFlash();
        return fail(writeError);
      }
    }
    current = next;
    const std::int64_t bytes = static_cast<std::int64_t>(kFrameBytes) * (f + 1);
    s.SetStatus(ReadSpeedText(base, s.options_.clockMs() - start, bytes));
    op.SetTitle(PercentTitle("Reading", f, frames));
    op.Pump();
  }
  s.SetStatus(base);
  s.wrappers_.ReleaseFlash();
  s.CueClip(chip, index);
  // Buffered bytes may fail to reach the disk only here, so both results count. release() keeps
  // the deleter from closing the file twice.
  const bool flushed = std::fflush(file.get()) == 0;
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) return fail(writeError);
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) return fail(writeError);
  s.running_ = false;
  s.currentFrame_ = -1;
  op.SetWaitCursor(false);
  return true;
}

}  // namespace zantor::hd
