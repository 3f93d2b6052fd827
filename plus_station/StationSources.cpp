// PlusStation: the source pages. The "AVI" page's three readers with their facts lists and
// live previews, the "TGA sequence" page's folder, pictures and cut point, and the frame
// track bar both pages share.
#include "media/MediaController.h"
#include "media/SourceProblems.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/TgaFolder.h"
#include "plus_station/PlusStation.h"
#include "plus_station/StationTexts.h"

namespace zantor::plus {
namespace {

// The TGA page counts seconds at the device's rate.
constexpr int kTgaFramesPerSecond = 25;

std::string AudioLine(int rate, int bits, int channels) {
  return "Audio: " + std::to_string(rate) + " hz, " + std::to_string(bits) + " bits, " + std::to_string(channels) +
         " channels";
}

}  // namespace

void PlusStation::RebuildFacts(SourceSlot slot) {
  auto& facts = facts_[static_cast<std::size_t>(slot)];
  facts.clear();
  MediaController* reader = readers_[static_cast<std::size_t>(slot)].get();
  if (!reader || reader->FrameCount() <= 0) return;
  facts.push_back(paths_[static_cast<std::size_t>(slot)].string());
  const std::int64_t rate = reader->FrameRate() > 0 ? reader->FrameRate() : 1;
  facts.push_back(std::to_string(reader->Width()) + "x" + std::to_string(reader->Height()) + ", " +
                  std::to_string(reader->FrameCount()) + " frames, " + std::to_string(reader->FrameCount() / rate) +
                  " sec");
  if (reader->HasAudio()) {
    const WaveFormat& f = reader->AudioFormat();
    facts.push_back(AudioLine(static_cast<int>(f.samplesPerSec), f.bitsPerSample, f.channels));
  } else {
    facts.push_back("No audio");
  }
  Notify(StationView::Facts);
}

bool PlusStation::OpenSlot(SourceSlot slot) {
  const auto i = static_cast<std::size_t>(slot);
  facts_[i].clear();
  Notify(StationView::Facts);
  readers_[i] = std::make_unique<MediaController>(MediaController::Variant::kPlus);
  const PanelGeometry g = Geometry();
  bool opened = !paths_[i].empty() && readers_[i]->Open(paths_[i], sinks_[i], g.PanelWidth, g.PanelHeight);
  if (!opened) {
    // A reader that opened nothing is no source: writes then fail at once.
    readers_[i].reset();
    // The window clears the slot's preview: the picture of the previous file is no source.
    Notify(StationView::Facts);
    if (slot == SourceSlot::Fill) {
      trackBar_.Maximum = 0;
      Notify(StationView::TrackBar);
    }
    return false;
  }
  if (slot == SourceSlot::Fill) {
    trackBar_.Position = 0;
    trackBar_.Maximum = static_cast<int>(readers_[i]->FrameCount() - 1);
    Notify(StationView::TrackBar);
  }
  RebuildFacts(slot);
  // Said once in a run: the stored sources are opened again at every start.
  if (readers_[i]->CutShort()) {
    const std::string text = CutShortText(paths_[i], *readers_[i]);
    if (said_.insert(text).second) person_.ShowMessage(text);
  }
  return true;
}

void PlusStation::OpenMedia(SourceSlot slot) {
  if (Busy()) return;
  if (page_ == StationPage::Avi)
    ChooseAviFile(slot);
  else if (slot == SourceSlot::Fill)
    ChooseTgaFolder();
}

bool PlusStation::ChooseAviFile(SourceSlot slot) {
  const auto chosen = person_.ChooseOpenFile(platform::Ask::SourceFile, StationText::kAviFilter, workDir_);
  if (!chosen) return false;
  workDir_ = chosen->parent_path();
  paths_[static_cast<std::size_t>(slot)] = *chosen;
  settings_.SetSourcePath(slot, *chosen);
  return OpenSlot(slot);
}

bool PlusStation::ChooseTgaFolder() {
  const auto chosen = person_.ChooseOpenFile(platform::Ask::TgaFolder, StationText::kTgaFilter, workDir_);
  if (!chosen) return false;
  workDir_ = chosen->parent_path() / "";
  settings_.SetTgaFolder(workDir_);
  RescanTgaFolder();
  return true;
}

int PlusStation::RescanTgaFolder() {
  tgaFacts_.clear();
  Notify(StationView::Facts);
  int frames = 0;
  if (tga_) frames = workDir_.empty() ? 0 : ScanTgaFolder(workDir_, *tga_);
  trackBar_.Position = 0;
  trackBar_.Maximum = frames > 0 ? frames - 1 : 0;
  Notify(StationView::TrackBar);
  Layout();
  RefreshPreview();
  return frames;
}

void PlusStation::SetFramePosition(int position) {
  trackBar_.Position = std::clamp(position, 0, std::max(trackBar_.Maximum, 0));
  Notify(StationView::TrackBar);
  RefreshPreview();
}

void PlusStation::RefreshPreview() {
  if (page_ == StationPage::Tga) {
    TgaPreview(trackBar_.Position);
    return;
  }
  // During a write the pipeline's helper thread reads the sources; a preview then waits
  // for the write to end.
  if (Busy()) return;
  const PanelGeometry g = Geometry();
  for (auto& reader : readers_)
    if (reader) reader->Reposition(g.PanelWidth, g.PanelHeight);
  for (auto& reader : readers_)
    if (reader) reader->SeekFrame(trackBar_.Position, 0);
}

void PlusStation::SetTgaImageSize(int width, int height) {
  tgaWidth_ = width;
  tgaHeight_ = height;
  RefreshPreview();
}

bool PlusStation::TgaPreview(int frame) {
  if (!tga_ || !tga_->LoadFrame(frame)) return false;
  ShowTgaFrame(tga_->Image(), tga_->LoadedName(), frame);
  return true;
}

bool PlusStation::TgaPreviewOfWrite(int frame) {
  if (!tga_) return false;
  // The frame the write hands over is shown as it is; reading the file again would cost
  // a second read of every frame.
  const TgaWrittenFrame* written = tga_->WrittenFrame();
  if (written && written->Frame == frame) {
    ShowTgaFrame(*written->Image, *written->Name, frame, TgaAudio::OfWrite);
    return true;
  }
  return TgaPreview(frame);
}

void PlusStation::ShowTgaFrame(const TgaImage& image, const std::string& name, int frame, TgaAudio audio) {
  const int count = tga_->FileCapacity();
  tgaFacts_.clear();
  tgaFacts_.push_back(name);
  tgaFacts_.push_back(std::to_string(image.Width) + "x" + std::to_string(image.Height) + ", " + std::to_string(count) +
                      " frames, " + std::to_string(image.PixelDepth) + " bpp, " +
                      std::to_string(count / kTgaFramesPerSecond) + " sec");
  // A write checked the WAV file when it began; opening it again for every frame would
  // cost the link time.
  if (audio == TgaAudio::OfWrite ? tga_->Header().Audio == 1 : tga_->CheckWav() == 1)
    tgaFacts_.push_back(AudioLine(tga_->WavRate(), tga_->WavBits(), tga_->WavChannels()));
  else
    tgaFacts_.push_back("Bad or no audio");
  Notify(StationView::Facts);

  const PanelGeometry g = Geometry();
  const int w = tgaWidth_ > 0 ? tgaWidth_ : g.PanelWidth;
  const int h = tgaHeight_ > 0 ? tgaHeight_ : g.PanelHeight;
  tgaPictures_ = RenderTgaPreview(image, layerMode_, frame, tga_->CutFrame(), w, h);
  Notify(StationView::Preview);
}

void PlusStation::SetCutPoint() {
  if (page_ != StationPage::Tga || !tga_) return;
  tga_->SetCutFrame(trackBar_.Position);
  trackBar_.SelStart = trackBar_.Position;
  Notify(StationView::TrackBar);
  TgaPreview(trackBar_.Position);
}

}  // namespace zantor::plus
