#pragma once
// A newer-generation device on its own loopback endpoint with a session and a flash
// manager talking to it, plus helpers to make frames and look at what the chips hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "codec/HammingCodec.h"
#include "link/HdDevice.h"
#include "link/ITF_VK_BASE.h"
#include "plus_flash/TFlash.h"
#include "support/Loopback.h"

namespace zantor::plus::flashtest {

using Bytes = std::vector<std::uint8_t>;

struct PlusFlashDevice {
  explicit PlusFlashDevice(const std::function<void(devsim::DeviceConfig&)>& tweak = {}) {
    config.generation = wire::Generation::Plus;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    config.requestLogCapacity = 1 << 16;
    if (tweak) tweak(config);
    StartSimulator();
    session = std::make_unique<ITF_VK_BASE>(endpoint.deviceAddress, endpoint.port);
    flash = std::make_unique<TFlash>(TFlash::kNandDevice, session.get());
  }

  // A simulator on the configuration (state folder included); the tap sees its traffic.
  void StartSimulator() {
    sim = std::make_unique<devsim::DeviceSimulator>(config);
    sim->SetHook(tap.Hook());
    ASSERT_TRUE(sim->Start()) << sim->LastError();
  }

  // Requests the device executed or answered, retransmissions left out.
  std::vector<devsim::LoggedRequest> Requests() const {
    std::vector<devsim::LoggedRequest> out;
    for (const auto& r : sim->RequestLog())
      if (!r.repeated) out.push_back(r);
    return out;
  }

  zantor::testing::LoopbackEndpoint endpoint = zantor::testing::NextLoopbackEndpoint();
  devsim::DeviceConfig config;
  zantor::testing::WireTap tap;
  std::unique_ptr<devsim::DeviceSimulator> sim;
  std::unique_ptr<ITF_VK_BASE> session;
  std::unique_ptr<TFlash> flash;
};

// The table of a freshly formatted channel, in memory only (no request is sent).
inline void MarkEmptyFormatted(FAT& fat) {
  fat.Clear();
  for (int b = 0; b < TableArea::kSystemBlocks; ++b) fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
  fat.SetSignature(TableArea::kSignature);
}

// Raw page as the chip holds it; an erased page is all FF.
inline Bytes RawPage(const devsim::DeviceSimulator& sim, int chip, std::uint32_t row) {
  auto page = sim.ReadPage(chip, row);
  return page ? *page : Bytes(8192, 0xFF);
}

// The data of a coded page (7280 bytes), decoded apart from the code under test.
inline Bytes DataPage(const devsim::DeviceSimulator& sim, int chip, std::uint32_t row) {
  Bytes page = RawPage(sim, chip, row);
  HammingCodec::DecodePage(std::span<std::uint8_t, 8192>(page.data(), 8192));
  page.resize(HammingCodec::kDataBytes);
  return page;
}

inline ClipHeader MakeHeader(std::int32_t layerMode, std::int32_t frames, std::int32_t loop, std::int32_t audio = 0) {
  ClipHeader h;
  h.Magic = ClipHeader::kMagic;
  h.LayerMode = layerMode;
  h.FieldOrder = 1;
  h.Coded = layerMode == LayerMode::FillAlpha ? 0 : 1;
  h.HalfWidth = h.Coded;
  h.Audio = audio;
  h.Frames = frames;
  h.Loop = loop;
  h.PlaneWidth = h.HalfWidth ? 960 : 1920;
  h.PlaneHeight = 1080;
  h.SourceWidth = 1920;
  h.SourceHeight = 1080;
  h.StoredWidth = 1920;
  h.StoredHeight = 1080;
  h.IconWidth = 90;
  h.IconHeight = 72;
  return h;
}

// The planes of one frame, filled with a pattern that differs by frame, plane and row.
struct TestFrame {
  TestFrame(std::int32_t layerMode, int frame, bool withAudio) {
    using FramePage::Layer;
    const auto fill = [&](Bytes& plane, Layer layer, std::uint8_t salt) {
      plane.resize(FramePage::PlaneBytes(layerMode, layer));
      const std::size_t rowBytes = FramePage::RowBytes(layerMode, layer);
      for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<std::uint8_t>(i % rowBytes * 3 + i / rowBytes * 5 + frame * 11 + salt);
    };
    fill(y, Layer::Luma, 1);
    fill(cr, Layer::Chroma, 2);
    fill(cb, Layer::Chroma, 3);
    fill(alpha, Layer::Alpha, 4);
    fill(wipe, Layer::Wipe, 5);
    if (withAudio) {
      audio.resize(FramePage::kAudioBytes);
      for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + frame);
    }
  }
  FramePlanes Planes() const { return {y, cr, cb, alpha, wipe, audio}; }

  Bytes y, cr, cb, alpha, wipe, audio;
};

// Writes frames 0 .. Frames - 1 of a clip; the index of the first frame that failed, or
// nothing when all were written.
inline std::optional<int> WriteClip(TFlash& flash, int channel, int clip, const ClipHeader& header,
                                    int resumeFrame = -1, bool withAudio = false) {
  for (int b = 0; b < header.Frames; ++b) {
    const TestFrame frame(header.LayerMode, b, withAudio);
    if (!flash.WriteFrame(channel, clip, b, resumeFrame, &header, frame.Planes())) return b;
  }
  return std::nullopt;
}

}  // namespace zantor::plus::flashtest
