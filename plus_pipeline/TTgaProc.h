#pragma once
// TTgaProc: a TGA sequence, one image per frame, with an optional WAV file for the sound.
// Holds the folder's image names (ScanTgaFolder in TgaFolder.h fills them), loads any frame
// by index turned to run top to bottom and left to right, checks the WAV file, prepares the
// ClipHeader for a channel and writes the whole sequence through the frame writer. Fill and
// alpha come from the same image; the wipe of a super wipe is a cut from black to white at
// CutFrame. The flash manager is not owned and must outlive the processor. Called from one
// thread; WriteTgaClip reads and converts the next frame on a second thread of its own (its
// callback may look at the processor and load previews, but must not change the names,
// folder or WAV path). The preview (LoadFrame, Image, LoadedName) and the write keep
// separate images: a write never changes what the preview shows, nor a preview the write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/TgaReader.h"

namespace zantor::plus {

class PlaneSet;

// The frame a write hands to the device, valid inside WriteTgaClip's callback.
struct TgaWrittenFrame {
  int Frame = -1;
  const TgaImage* Image = nullptr;  // turned to run top to bottom, left to right
  const std::string* Name = nullptr;
  const PlaneSet* Planes = nullptr;
};

class TTgaProc {
 public:
  explicit TTgaProc(TFlash* flash);
  ~TTgaProc();
  TTgaProc(const TTgaProc&) = delete;
  TTgaProc& operator=(const TTgaProc&) = delete;

  // Forgets the old names; room for `count` names (the sequence's frame count) in `folder`.
  void SetFileList(int count, const std::filesystem::path& folder);
  // Appends a name while there is room.
  void AddFile(const std::string& name);

  // Loads frame `index` into Image(): past the end the last image (WrapFrames 0) or index
  // mod the count (WrapFrames 1). Sets the header's SourceWidth and SourceHeight. False when
  // there are no names, the index is negative, or the image cannot be read.
  bool LoadFrame(int index);

  // -1 when there is no file at WavPath(); 0 when it cannot be opened or is not 2 channels,
  // 16 bits, 48000 Hz; 1 when it is. WavChannels/Rate/Bits are kept whenever it opened.
  int CheckWav();

  // Fills Header() for a write of `count` frames on `channel`. False (Frames 0, nothing
  // to write) for a count below 1.
  bool PrepareHeader(int channel, int count, bool loop);

  // Writes the sequence as clip `clipIndex` of `channel` (-1: none): thumbnail, then
  // every frame converted and handed to the frame writer. Frames below `resumeFrame` are
  // neither loaded nor converted (their sound is skipped, so the rest stays in step). Done,
  // or why not (NoSource for an empty sequence, SourceUnreadable for an image or WAV file
  // that cannot be read, Cancelled for a stop through the callback).
  PipelineResult WriteTgaClip(int channel, int clipIndex, int resumeFrame, const ProgressCallback& callback);

  // The frame being written: inside the callback of WriteTgaClip for a frame that was made
  // (not for frames below the resume frame); null otherwise.
  const TgaWrittenFrame* WrittenFrame() const { return written_ ? &*written_ : nullptr; }

  const TgaImage& Image() const { return image_; }
  // Rebuilt by PrepareHeader; written as it stands by WriteTgaClip.
  ClipHeader& Header() { return header_; }
  const ClipHeader& Header() const { return header_; }
  TFlash* Flash() const { return flash_; }
  int CutFrame() const { return cutFrame_; }
  void SetCutFrame(int frame) { cutFrame_ = frame; }
  int WavChannels() const { return wavChannels_; }
  int WavRate() const { return wavRate_; }
  int WavBits() const { return wavBits_; }
  const std::vector<std::string>& FileNames() const { return fileNames_; }
  int FileCapacity() const { return fileCapacity_; }
  int FileCount() const { return fileCount_; }
  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& WavPath() const { return wavPath_; }
  void SetWavPath(const std::filesystem::path& path) { wavPath_ = path; }
  // The name of the frame loaded last; empty before any.
  const std::string& LoadedName() const { return loadedName_; }

 private:
  TgaImage image_;
  ClipHeader header_{};
  TFlash* flash_;
  int cutFrame_ = -1;
  int wavChannels_ = 0;
  int wavRate_ = 0;
  int wavBits_ = 0;
  std::vector<std::string> fileNames_;
  int fileCapacity_ = 0;
  int fileCount_ = 0;
  std::filesystem::path folder_;
  std::filesystem::path wavPath_;
  std::string loadedName_;
  std::optional<TgaWrittenFrame> written_;

  // The write's frame source (TTgaProc.cpp).
  class FrameMaker;

  // LoadFrame's reading and turning into any image, without touching the header.
  bool LoadImage(int index, std::int32_t wrapFrames, TgaImage& image, std::string& name) const;
};

}  // namespace zantor::plus
