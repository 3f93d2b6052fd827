// Luma and chroma chips of one clip decoded together: the colour a picture was written
// with comes back (worked out by hand through the device's conversion and the viewer's
// formulas), and each chip's sound takes its own side.
#include <gtest/gtest.h>

#include <QImage>

#include "hd_clipstore/FrameConversion.h"
#include "hd_viewer/ColourSource.h"
#include "hd_viewer/ReadBackFixture.h"
#include "support/TempDir.h"

namespace zantor::viewer {
namespace {

using testing::ReadBackClip;

// One frame of a solid picture as the given chip stores it.
std::vector<std::uint8_t> StoredFrame(QRgb colour, hd::LineType type, hd::WhatMedia medium, std::int16_t sample) {
  QImage picture(hd::kPictureWidth, hd::kPictureHeight, QImage::Format_RGB32);
  picture.fill(colour);
  std::vector<std::uint8_t> buffer(hd::kFrameBufferBytes, 0);
  EXPECT_TRUE(ConvertFrame(buffer, picture, type, medium));
  buffer.resize(hd::kFrameBytes);
  for (int i = 0; i < 1920; ++i) {
    buffer[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
    buffer[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
  }
  return buffer;
}

struct ColourFixture : ::testing::Test {
  // Luma on "chip 0", chroma on "chip 1", `frames` frames each.
  void Write(QRgb colour, hd::WhatMedia medium, int frames, std::size_t chromaBytes = SIZE_MAX) {
    const std::uint8_t kind = medium == hd::WhatMedia::Logo ? 2 : 0;
    ReadBackClip luma(frames, kind), chroma(frames, kind);
    for (int f = 0; f < frames; ++f) {
      luma.records[f] = StoredFrame(colour, hd::LineType::Luma, medium, 1000);
      chroma.records[f] = StoredFrame(colour, hd::LineType::Chroma, medium, -1000);
    }
    luma.Write(dir.Path() / "3.0");
    chroma.Write(dir.Path() / "3.1", chromaBytes);
    luma_ = std::make_unique<ReadBackFile>(dir.Path() / "3.0");
    chroma_ = std::make_unique<ReadBackFile>(dir.Path() / "3.1");
    source_ = std::make_unique<ColourSource>(*luma_, *chroma_, QSize(960, 540));
  }
  QImage Picture(int frame) {
    QImage picture;
    source_->Picture(frame, picture);
    return picture;
  }
  std::array<std::uint8_t, kFrameAudioBytes> Sound(int frame) {
    std::array<std::uint8_t, kFrameAudioBytes> stereo{};
    source_->Sound(frame, stereo);
    return stereo;
  }
  testing::TempDir dir;
  std::unique_ptr<ReadBackFile> luma_, chroma_;
  std::unique_ptr<ColourSource> source_;
};

TEST_F(ColourFixture, PureRedComesBackRed) {
  Write(qRgb(255, 0, 0), hd::WhatMedia::Clip1, 1);
  ASSERT_TRUE(source_->Complete());
  const QImage picture = Picture(0);
  ASSERT_EQ(picture.size(), QSize(960, 540));
  // Stored Y 76, Cr 247, Cb 85 (reached after a few steps from 16 and 128). R = 76 + 162,
  // G = 76 - 82 + 15, B = 76 - 75.
  EXPECT_EQ(picture.pixel(100, 10), qRgb(238, 9, 1));
  EXPECT_EQ(picture.pixel(959, 539), qRgb(238, 9, 1));
}

TEST_F(ColourFixture, GreyStaysGrey) {
  Write(qRgb(128, 128, 128), hd::WhatMedia::Clip1, 1);
  const QImage picture = Picture(0);
  const QRgb p = picture.pixel(400, 300);
  EXPECT_EQ(qRed(p), qGreen(p));
  EXPECT_EQ(qGreen(p), qBlue(p));
}

TEST_F(ColourFixture, LogoFillsItsFirst480Columns) {
  Write(qRgb(255, 0, 0), hd::WhatMedia::Logo, 1);
  const QImage picture = Picture(0);
  EXPECT_EQ(picture.pixel(0, 0), qRgb(238, 9, 1));  // uncoded: exact from the first pixel
  EXPECT_EQ(picture.pixel(479, 100), qRgb(238, 9, 1));
  EXPECT_EQ(picture.pixel(480, 100), qRgb(0, 0, 0));
}

TEST_F(ColourFixture, EachChipsSoundOnItsOwnSide) {
  Write(qRgb(0, 0, 255), hd::WhatMedia::Clip1, 2);
  const auto stereo = Sound(1);
  for (int i : {0, 1919}) {
    EXPECT_EQ(static_cast<std::int16_t>(stereo[4 * i] | (stereo[4 * i + 1] << 8)), 1000);
    EXPECT_EQ(static_cast<std::int16_t>(stereo[4 * i + 2] | (stereo[4 * i + 3] << 8)), -1000);
  }
}

TEST_F(ColourFixture, ShortChromaFileIsIncompleteAndItsFramesBlack) {
  Write(qRgb(255, 0, 0), hd::WhatMedia::Clip1, 2, 72 + testing::kRecord);
  EXPECT_FALSE(source_->Complete());
  EXPECT_EQ(Picture(1).pixel(100, 10), qRgb(0, 0, 0));
  const auto stereo = Sound(1);
  EXPECT_EQ(static_cast<std::int16_t>(stereo[0] | (stereo[1] << 8)), 1000);  // left still there
  EXPECT_EQ(static_cast<std::int16_t>(stereo[2] | (stereo[3] << 8)), 0);
}

}  // namespace
}  // namespace zantor::viewer
