// The viewer on read-back files: what it shows, what it says about short files, and the
// AVI it exports, read back with the ffprobe and ffmpeg tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hd_viewer/ClipViewer.h"
#include "hd_viewer/ReadBackFixture.h"
#include "platform/ScriptedOperator.h"
#include "support/TempDir.h"

namespace zantor::viewer {
namespace {

namespace fs = std::filesystem;
using testing::ReadBackClip;

// Standard output of a shell command (binary), or nothing when it failed.
std::optional<std::string> RunTool(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A tool that exits with an error yields nothing, even if it printed something first.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Single quotes keep spaces together for the shell; the path itself must not contain a single
// quote.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// -count_frames makes ffprobe decode the stream, which is what fills nb_read_frames. If the tool
// fails, the returned text matches no expectation and shows up in the test's output.
std::string Probe(const fs::path& avi, const std::string& stream, const std::string& entries) {
  return RunTool("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" + entries +
             " -of default=noprint_wrappers=1 " + Quoted(avi))
      .value_or("ffprobe failed");
}

// A clip of `frames` frames whose frame f has its own rows and a ramp of sound that runs
// on across frames (sample value = running sample number - 20000).
ReadBackClip DistinctClip(int frames, std::uint8_t kind = 0) {
  ReadBackClip clip(frames, kind);
  for (int f = 0; f < frames; ++f) {
    // Every seventh row is set, row 0 among them. The byte runs 0x31, 0x41, 0x51, 0x61 and then
    // repeats, so neighbouring frames always differ.
    for (int row = 0; row < 540; row += 7) clip.SetLine(f, row, static_cast<std::uint8_t>(0x31 + 0x10 * (f % 4)));
    // The ramp runs from -20000 to 19999 and then restarts, which stays within 16 bits. Frame 1
    // begins at 1920 - 20000 = -18080.
    for (int i = 0; i < 1920; ++i) clip.SetSample(f, i, static_cast<std::int16_t>((f * 1920 + i) % 40000 - 20000));
  }
  return clip;
}

// Tests write the read-back file first and then call Open. The viewer uses the fixture's operator
// and counter, so viewers opened in one test share their messages and their export numbers.
class ViewerFixture : public ::testing::Test {
 protected:
  // Both numbers count from 0: the caption shows them as clip 4 and chip 1, and the file is named
  // "3.0".
  static constexpr int kTag = ViewerTag(0, 3);
  fs::path ReadBack() const { return ReadBackPath(kTag); }
  std::unique_ptr<ClipViewer> Open(hd::WhatMedia medium = hd::WhatMedia::Clip1) {
    auto viewer = std::make_unique<ClipViewer>(op_, kTag, medium, fs::path{}, counter_);
    viewer->Show();
    return viewer;
  }
  testing::ScopedSettingsHome home_;
  platform::ScriptedOperator op_;
  ExportCounter counter_;
};

TEST_F(ViewerFixture, ShowsTheHeaderCommentAndFrameZero) {
  ReadBackClip clip = DistinctClip(3);
  clip.comment = std::string(50, 'c');  // no terminating zero within the field
  clip.Write(ReadBack());
  auto viewer = Open();
  EXPECT_EQ(viewer->Caption(), "Clip-4  Chip-1");
  // The maximum is the last position, not the number of frames.
  EXPECT_EQ(viewer->Maximum(), 2);
  EXPECT_EQ(viewer->Comment(), std::string(50, 'c'));
  EXPECT_TRUE(op_.Messages().empty());
  EXPECT_EQ(viewer->Picture().size(), QSize(960, 540));
  // A row starts from grey 16, so pixel 1 is 16 + 0 + 1 = 17 in frame 0 and 16 + 0 - 4 = 12 in
  // frame 1.
  EXPECT_EQ(qRed(viewer->Picture().pixel(1, 0)), 17);  // 0x31: +0 then +1
  viewer->SetPosition(1);                               // 0x41: +0 then -4
  EXPECT_EQ(qRed(viewer->Picture().pixel(1, 0)), 12);
}

TEST_F(ViewerFixture, LogoPictureIsTheTopLeftOfThePlane) {
  DistinctClip(1, 2).Write(ReadBack());
  auto viewer = Open(hd::WhatMedia::Logo);
  EXPECT_EQ(viewer->Picture().size(), QSize(240, 240));
  EXPECT_EQ(viewer->Picture().pixel(10, 10), viewer->Plane().pixel(10, 10));
}

TEST_F(ViewerFixture, ShortFileIsShownAsFarAsItGoesAndSaidOnce) {
  // The file is cut after the 72-byte header, two whole records and 100 bytes of the third. The
  // partial record does not count as a held frame.
  DistinctClip(4).Write(ReadBack(), 72 + 2 * testing::kRecord + 100);
  auto viewer = Open();
  // The range still follows the header's four frames, so the missing ones can be selected and show
  // black.
  EXPECT_EQ(viewer->Maximum(), 3);
  EXPECT_EQ(viewer->FramesHeld(), 2);
  ASSERT_EQ(op_.Messages().size(), 1u);
  EXPECT_EQ(op_.Messages()[0], "The read-back file holds 2 of 4 frames; the others show black.");
  viewer->SetPosition(1);
  EXPECT_EQ(qRed(viewer->Picture().pixel(1, 0)), 12);
  for (int f : {2, 3}) {
    viewer->SetPosition(f);
    EXPECT_EQ(viewer->Picture().pixel(1, 0), qRgb(0, 0, 0)) << f;
  }
  // Moving onto the missing frames must not repeat the message.
  EXPECT_EQ(op_.Messages().size(), 1u);

  const fs::path target = home_.Root() / "short.avi";
  EXPECT_EQ(viewer->ExportVideo(target), ExportResult::Refused);
  EXPECT_EQ(op_.Messages().back(), "The clip was not read back in full (2 of 4 frames); no video is saved.");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ViewerFixture, MissingOrHeaderlessFileShowsBlackAndIsNotExported) {
  // The first round has no file at all; the second has 40 bytes, less than the 72-byte header.
  // Both must be treated alike.
  for (bool headerless : {false, true}) {
    if (headerless) DistinctClip(1).Write(ReadBack(), 40);
    // Messages accumulate over both rounds, so each round looks only at those added after this
    // count.
    const std::size_t before = op_.Messages().size();
    auto viewer = Open();
    EXPECT_EQ(viewer->Maximum(), -1);
    ASSERT_EQ(op_.Messages().size(), before + 1);
    EXPECT_EQ(op_.Messages()[before], "Cannot read the clip from \"" + ReadBack().string() + "\".");
    EXPECT_EQ(viewer->Picture().pixel(100, 100), qRgb(0, 0, 0));
    EXPECT_EQ(viewer->ExportVideo(home_.Root() / "none.avi"), ExportResult::Refused);
    EXPECT_EQ(op_.Messages().back(), "The clip could not be read back; no video is saved.");
    EXPECT_FALSE(fs::exists(home_.Root() / "none.avi"));
  }
}

TEST_F(ViewerFixture, CloseRemovesTheReadBackFile) {
  DistinctClip(1).Write(ReadBack());
  auto viewer = Open();
  viewer->Close();
  EXPECT_FALSE(fs::exists(ReadBack()));
}

// ---- export ------------------------------------------------------------------------------

struct ExportCase {
  const char* name;
  hd::WhatMedia medium;
  std::uint8_t kind;
  int frames;
  int width, height;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in Test a second time.
class ExportTest : public ViewerFixture, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTest, AviHoldsTheViewersPicturesAndTheClipsSound) {
  const ExportCase& c = GetParam();
  const ReadBackClip clip = DistinctClip(c.frames, c.kind);
  clip.Write(ReadBack());
  auto viewer = Open(c.medium);
  // The space in the name checks that the path survives both the export and the shell commands.
  const fs::path target = home_.Root() / "out put.avi";
  ASSERT_EQ(viewer->ExportVideo(target), ExportResult::Saved);
  EXPECT_TRUE(op_.Messages().empty());
  // Progress counts from 0 and ends on the last frame.
  EXPECT_EQ(op_.Progress().position, c.frames - 1);

  const std::string size = "width=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height) + "\n";
  EXPECT_EQ(Probe(target, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
            "codec_name=rawvideo\n" + size + "r_frame_rate=25/1\nnb_read_frames=" + std::to_string(c.frames) + "\n");
  EXPECT_EQ(Probe(target, "a:0", "codec_name,sample_rate,channels"),
            "codec_name=pcm_s16le\nsample_rate=48000\nchannels=2\n");

  // Frames, as a player decodes them, equal the viewer's pictures.
  const auto video = RunTool("ffmpeg -v error -i " + Quoted(target) + " -map 0:v -f rawvideo -pix_fmt bgr24 -");
  ASSERT_TRUE(video);
  const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 3;
  // The size must be right before the loops below index into the output.
  ASSERT_EQ(video->size(), frameBytes * c.frames);
  for (int f = 0; f < c.frames; ++f) {
    viewer->SetPosition(f);
    const QImage& picture = viewer->Picture();
    // Mismatches are counted, so a wrong frame gives one failure and not one for each pixel.
    int differing = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // The raw output has rows from top to bottom without padding. Frame 1 of the logo case
        // starts at 240 * 240 * 3 = 172800.
        const std::size_t at = frameBytes * f + (static_cast<std::size_t>(y) * c.width + x) * 3;
        const QRgb p = picture.pixel(x, y);
        const auto* px = reinterpret_cast<const std::uint8_t*>(video->data() + at);
        if (px[0] != qBlue(p) || px[1] != qGreen(p) || px[2] != qRed(p)) ++differing;
      }
    EXPECT_EQ(differing, 0) << "frame " << f;
  }

  // Sound: every sample of the audio pages in order on both channels, nothing between.
  const auto audio = RunTool("ffmpeg -v error -i " + Quoted(target) + " -map 0:a -f s16le -");
  ASSERT_TRUE(audio);
  // Each frame brings 1920 stereo samples of 4 bytes; at 25 frames a second that makes the 48000
  // samples a second probed above.
  ASSERT_EQ(audio->size(), 7680u * c.frames);
  int wrong = 0;
  for (int n = 0; n < 1920 * c.frames; ++n) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(audio->data() + 4 * n);
    const auto left = static_cast<std::int16_t>(s[0] | (s[1] << 8));
    const auto right = static_cast<std::int16_t>(s[2] | (s[3] << 8));
    // The ramp runs on across frame borders, so a gap, a repeat or swapped frames would shift the
    // values from there on. Both sides must be equal because the single chip's sound plays on
    // each.
    if (left != n % 40000 - 20000 || right != left) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Media, ExportTest,
                         ::testing::Values(ExportCase{"Clip", hd::WhatMedia::Clip1, 0, 3, 960, 540},
                                           ExportCase{"Logo", hd::WhatMedia::Logo, 2, 2, 240, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerFixture, ExportsKeepOtherFilesAndNumberTheirSound) {
  DistinctClip(1).Write(ReadBack());
  // A file of another clip in the same folder, which the exports must leave alone.
  const fs::path neighbour = WorkFolder() / "7.1";
  std::ofstream(neighbour) << "another clip";
  const fs::path target = WorkFolder() / "saved.avi";  // saved into the work folder itself
  auto viewer = Open();
  ASSERT_EQ(viewer->ExportVideo(target), ExportResult::Saved);
  EXPECT_EQ(viewer->LastWavPath().filename(), "0.wav");
  ASSERT_EQ(viewer->ExportVideo(target), ExportResult::Saved);  // over the first one
  // The counter moves on with each export, even when the target is the same file.
  EXPECT_EQ(viewer->LastWavPath().filename(), "1.wav");
  // The sound file's own folder is removed once the video is saved.
  EXPECT_FALSE(fs::exists(viewer->LastWavPath().parent_path()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(WorkFolder())) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing. "3.0" remains
  // because the viewer is still open.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"3.0", "7.1", "saved.avi"}));
}

TEST_F(ViewerFixture, FailedExportLeavesTheChosenFileAsItWas) {
  DistinctClip(2).Write(ReadBack());
  auto viewer = Open();
  EXPECT_EQ(viewer->ExportVideo(home_.Root() / "no such folder" / "x.avi"), ExportResult::Failed);
  EXPECT_EQ(op_.Messages().back(), "Cannot create media stream.");

  const fs::path existing = home_.Root() / "keep.avi";
  std::ofstream(existing) << "old";
  // With two frames to export, a cancel after one pump meant to stop the work before it completes;
  // the old file must then still hold its content.
  op_.CancelAfterPumps(1);
  EXPECT_EQ(viewer->ExportVideo(existing), ExportResult::Cancelled);
  EXPECT_EQ(op_.Messages().back(), "Process canceled.");
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // rfind with position 0 tests for a leading match: no file whose name starts with ".keep.avi"
  // may remain beside the target.
  for (const auto& e : fs::directory_iterator(home_.Root()))
    EXPECT_NE(e.path().filename().string().rfind(".keep.avi", 0), 0u) << "partial file left: " << e.path();
}

TEST_F(ViewerFixture, SaveVideoAsksForTheFileAndAddsTheExtension) {
  DistinctClip(1).Write(ReadBack());
  auto viewer = Open();
  // No path stands for a cancelled file dialog, which is a result of its own and not a failure.
  op_.QueuePath(std::nullopt);
  EXPECT_EQ(viewer->SaveVideo(), ExportResult::NotChosen);
  op_.QueuePath(home_.Root() / "named");
  EXPECT_EQ(viewer->SaveVideo(), ExportResult::Saved);
  EXPECT_TRUE(fs::exists(home_.Root() / "named.avi"));
  EXPECT_EQ(op_.TextsOf(platform::ScriptedOperator::Kind::SaveFile).front(), "AVI|*.avi");
}

}  // namespace
}  // namespace zantor::viewer
