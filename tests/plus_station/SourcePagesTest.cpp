// The source pages: AVI facts lists, the TGA folder scan, the TGA preview pictures and the
// cut point, and a TGA sequence scanned, previewed, written and read back.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "StationRig.h"

namespace zantor::plus::stationtest {
namespace {

// Start opens whatever paths the settings hold, so the three slots are saved first: one clip with
// sound, one silent, one that does not exist. After that the test swaps the fill by hand, first
// for a good file and then for a missing one, and follows what the facts, the frame range and a
// write make of it.
TEST(AviPage, FactsListsOfTheOpenedSlots) {
  StationRig rig;
  const auto withSound = testing::MakeAvi(rig.home.Root(), "sound.avi", 50, true);
  const auto silent = testing::MakeAvi(rig.home.Root(), "silent.avi", 30);
  ASSERT_FALSE(withSound.empty());
  ASSERT_FALSE(silent.empty());
  PlusSettings settings;
  settings.SetSourcePath(SourceSlot::Fill, withSound);
  settings.SetSourcePath(SourceSlot::Alpha, silent);
  settings.SetSourcePath(SourceSlot::Wipe, rig.home.Root() / "missing.avi");
  settings.SetChannel(2);
  rig.Station().Start();
  EXPECT_EQ(rig.Station().Facts(SourceSlot::Fill),
            (std::vector<std::string>{withSound.string(), "320x240, 50 frames, 2 sec",
                                      "Audio: 48000 hz, 16 bits, 2 channels"}));
  // The seconds are whole numbers with the rest dropped: 50 frames read as 2 sec and 30 frames as
  // 1 sec.
  EXPECT_EQ(rig.Station().Facts(SourceSlot::Alpha),
            (std::vector<std::string>{silent.string(), "320x240, 30 frames, 1 sec", "No audio"}));
  EXPECT_TRUE(rig.Station().Facts(SourceSlot::Wipe).empty());
  EXPECT_EQ(rig.Station().TrackBar().Maximum, 0) << "the TGA folder was scanned last";
  rig.Script().QueuePath(withSound);
  ASSERT_TRUE(rig.Station().ChooseAviFile(SourceSlot::Fill));
  // Frame positions count from 0, so 50 frames end at 49. Choosing the file again is what brings
  // the range back from the folder scan's 0.
  EXPECT_EQ(rig.Station().TrackBar().Maximum, 49) << "the fill's range";

  // A fill that cannot be opened collapses the range.
  rig.Script().QueuePath(rig.home.Root() / "missing.avi");
  rig.Station().ChooseAviFile(SourceSlot::Fill);
  EXPECT_EQ(rig.Station().TrackBar().Maximum, 0);
  EXPECT_TRUE(rig.Station().Facts(SourceSlot::Fill).empty());
  EXPECT_EQ(rig.Station().Reader(SourceSlot::Fill), nullptr);
  // And a write then fails at once.
  rig.FormatChannel(2);
  // The channel is formatted and read again before the write, so that the failure comes from the
  // closed source and not from a channel that still needs a format.
  rig.Station().RefreshChannel();
  rig.Script().QueueText("1");
  EXPECT_EQ(rig.Station().Write(false).result, platform::Result::SourceMissing);
  EXPECT_EQ(rig.Messages().back(), "Some error occured while writing, try again.\nThe source the channel needs is not open.");
}

std::string PlatformWorkdirKey();

// A folder scanned by name order: capitals and read-only files are not found, the WAV file
// last in order is the sound.
TEST(TgaPage, ScanTakesSortedLowerCaseWritableNames) {
  // The names are made out of order (b, a, c), with two WAV files beside them, so the expected
  // lists hold only if the scan sorts by name and applies its filters.
  StationRig rig;
  const auto folder = rig.home.Root() / "seq";
  std::filesystem::create_directories(folder);
  for (const char* name : {"b.tga", "a.tga", "c.tga", "UPPER.TGA", "locked.tga"})
    ASSERT_TRUE(testing::MakeTga(folder / name, "rgba(10,20,30,1.0)", 32, 18));
  ::chmod((folder / "locked.tga").c_str(), 0444);
  for (const char* name : {"a.wav", "z.wav"})
    ASSERT_TRUE(testing::RunTool("sox -D -n -r 48000 -b 16 -c 2 " + testing::Quoted(folder / name) + " synth 0.1 sine 300"));
  PlusSettings().SetTabIndex(1);
  rig.Station().Start();
  // Picking one file chooses its whole folder: the sequence still begins at a.tga, though b.tga
  // was picked.
  rig.Script().QueuePath(folder / "b.tga");
  ASSERT_TRUE(rig.Station().ChooseTgaFolder());
  // Joining an empty name to a path adds the trailing separator, and the work folder is stored in
  // that form.
  EXPECT_EQ(PlatformWorkdirKey(), (folder / "").string());
  EXPECT_EQ(rig.Station().TgaProc()->FileNames(), (std::vector<std::string>{"a.tga", "b.tga", "c.tga"}));
  EXPECT_EQ(rig.Station().TgaProc()->WavPath(), folder / "z.wav");
  EXPECT_EQ(rig.Station().TrackBar().Maximum, 2);
  EXPECT_EQ(rig.Station().TgaFacts(), (std::vector<std::string>{"a.tga", "32x18, 3 frames, 32 bpp, 0 sec",
                                                                 "Audio: 48000 hz, 16 bits, 2 channels"}));
  // The first facts line names the image at the current position, so moving to 2, the last of
  // three, must change it from a.tga to c.tga.
  rig.Station().SetFramePosition(2);
  EXPECT_EQ(rig.Station().TgaFacts().front(), "c.tga");
}

// Reads the key straight from the settings file, so the check does not depend on the PlusSettings
// accessors.
std::string PlatformWorkdirKey() { return platform::IniFile("Zantor_Plus.ini").ReadString("File", "Workdir", ""); }

// Builds a one-colour image in memory. Each pixel takes the first depth / 8 bytes of bgra: all
// four at 32 bits, blue, green and red at 24, two at 16. The depth must not exceed 32, because the
// array holds four bytes.
TgaImage FlatImage(int width, int height, int depth, std::array<std::uint8_t, 4> bgra) {
  TgaImage image;
  image.Width = static_cast<std::uint16_t>(width);
  image.Height = static_cast<std::uint16_t>(height);
  image.PixelDepth = static_cast<std::uint8_t>(depth);
  image.Descriptor = kTgaTopDown;
  const std::size_t bpp = static_cast<std::size_t>(depth / 8);
  for (int i = 0; i < width * height; ++i) image.Pixels.insert(image.Pixels.end(), bgra.begin(), bgra.begin() + static_cast<std::ptrdiff_t>(bpp));
  return image;
}

// The depth notes are drawn as text, and Qt needs an application object for its fonts, hence the
// fixture.
class TgaPreviewPictures : public GuiApplicationSuite {};

TEST_F(TgaPreviewPictures, DepthColoursAlphaAndWipe) {
  const TgaImage rgb = FlatImage(64, 36, 24, {10, 20, 200, 0});
  const TgaImage rgba = FlatImage(64, 36, 32, {10, 20, 200, 0});

  // The arguments after the image are the channel, the frame, the cut frame (-1 for none) and the
  // picture's width and height.
  const auto clip = RenderTgaPreview(rgb, 0, 0, -1, 160, 90);
  EXPECT_TRUE(clip.DepthNote.empty());
  // The stored bytes 10, 20, 200 are blue, green, red, so the pixel reads C8 14 0A in hex. The
  // mask drops QImage's own alpha byte.
  EXPECT_EQ(clip.Fill.pixel(80, 45) & 0xFFFFFF, 0xC8140Au) << "a 24-bit frame in colour on Clip 1";

  const auto logo = RenderTgaPreview(rgb, 1, 0, -1, 160, 90);
  EXPECT_EQ(logo.DepthNote, "Picture must have 32 bit depth");
  EXPECT_NE(logo.Fill, clip.Fill);
  // Counts the pixels that are not white. An empty picture is white, so zero means nothing was
  // drawn on it.
  const auto inked = [](const QImage& picture) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) n += (picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
  };
  EXPECT_GT(inked(logo.Fill), 0) << "the note is drawn on the fill picture";
  EXPECT_GT(inked(logo.Alpha), 0) << "and on the alpha picture";
  // A 64x36 frame has the shape of the 160x90 picture and would cover all 14400 pixels; the note
  // alone must stay under a quarter, 3600.
  EXPECT_LT(inked(logo.Fill), 160 * 90 / 4) << "the frame itself is not drawn";
  EXPECT_EQ(inked(clip.Alpha), 0) << "a 24-bit frame has no alpha to show";
  const auto clipNote = RenderTgaPreview(FlatImage(8, 8, 16, {}), 0, 0, -1, 160, 90);
  EXPECT_EQ(clipNote.DepthNote, "Picture must have 32 or 24 bit depth");

  const auto transparent = RenderTgaPreview(rgba, 1, 0, -1, 160, 90);
  EXPECT_EQ(transparent.Alpha.pixel(80, 45) & 0xFFFFFF, 0u) << "alpha 0 shows black";

  // Wider than 16:9: cut at both sides, every column of the picture filled.
  const auto wide = RenderTgaPreview(FlatImage(320, 90, 24, {0, 0, 255, 0}), 0, 0, -1, 160, 90);
  for (const int x : {0, 159}) EXPECT_EQ(wide.Fill.pixel(x, 45) & 0xFFFFFF, 0xFF0000u) << "column " << x;
  // Narrower: centred, white at the sides.
  const auto narrow = RenderTgaPreview(FlatImage(40, 90, 24, {0, 0, 255, 0}), 0, 0, -1, 160, 90);
  // At the full height of 90 the image is 40 columns wide and, centred, covers columns 60 to 99:
  // column 0 is background and column 80 is image.
  EXPECT_EQ(narrow.Fill.pixel(0, 45), qRgb(255, 255, 255));
  EXPECT_EQ(narrow.Fill.pixel(80, 45) & 0xFFFFFF, 0xFF0000u);

  // The cut is at 10. Frames 0 and 9 are black, 10 and 11 white, so the cut frame itself already
  // belongs to the white part.
  for (const int frame : {0, 9, 10, 11}) {
    const auto wipe = RenderTgaPreview(rgba, 2, frame, 10, 160, 90);
    EXPECT_EQ(wipe.Wipe.pixel(5, 5), frame < 10 ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << "frame " << frame;
  }
  EXPECT_EQ(RenderTgaPreview(rgba, 2, 0, -1, 160, 90).Wipe.pixel(5, 5), qRgb(255, 255, 255)) << "no cut: white";
}

// Scanned, previewed with its cut, written into "SuperWipe" and read back from the device.
TEST(TgaPage, SequenceEndToEnd) {
  StationRig rig;
  const auto folder = rig.home.Root() / "wipe";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(testing::MakeTga(folder / ("f" + std::to_string(i) + ".tga"),
                                 "rgba(" + std::to_string(60 * i) + ",90,200,0.5)", 96, 54));
  ASSERT_TRUE(testing::RunTool("sox -D -n -r 48000 -b 16 -c 2 " + testing::Quoted(folder / "s.wav") + " synth 0.3 sine 500"));
  PlusSettings settings;
  settings.SetChannel(2);
  settings.SetTabIndex(1);
  rig.Station().Start();
  rig.FormatChannel(2);
  rig.Station().RefreshChannel();
  rig.Script().QueuePath(folder / "f0.tga");
  ASSERT_TRUE(rig.Station().ChooseTgaFolder());
  rig.Station().SetTgaImageSize(192, 108);
  rig.Station().SetFramePosition(2);
  // The cut is taken from the current position, so the position has to be set first. Frame 2 then
  // shows white and frame 1 black.
  rig.Station().SetCutPoint();
  EXPECT_EQ(rig.Station().TrackBar().SelStart, 2);
  EXPECT_EQ(rig.Station().TgaPictures().Wipe.pixel(1, 1), qRgb(255, 255, 255));
  rig.Station().SetFramePosition(1);
  EXPECT_EQ(rig.Station().TgaPictures().Wipe.pixel(1, 1), qRgb(0, 0, 0));
  EXPECT_EQ(rig.Station().TgaPictures().Fill.size(), QSize(192, 108));

  int previews = 0;
  struct PreviewCount final : StationObserver {
    int* count;
    // The comparison adds 1 for a preview change and 0 for other views. The observer is set after
    // the preview checks above, so their changes are not counted.
    void Changed(StationView v) override { *count += v == StationView::Preview; }
  } watch;
  watch.count = &previews;
  rig.Station().SetObserver(&watch);
  rig.Script().QueueText("3");
  rig.Station().Write(false);
  EXPECT_EQ(rig.Messages(), std::vector<std::string>{"Need to format the channel."}) << "only the start's";
  // Seven is the four pictures plus three hold frames; the strip entry further down counts just
  // the four.
  EXPECT_EQ(previews, 7) << "each frame written is previewed";

  // Read back: a fresh read of the channel lists it with its sound and thumbnail.
  rig.Flash().Fat().Clear();
  // Clearing the table held in memory first means that the entries checked below must have come
  // from the device.
  rig.Station().RefreshChannel();
  ASSERT_EQ(rig.Station().Strip().size(), 1u);
  const StripEntry& entry = rig.Station().Strip()[0];
  // Keys count from 0, so the number 3 typed for the write is key 2, and its thumbnail is item 2.
  EXPECT_EQ(entry.Key, 2);
  EXPECT_EQ(entry.Frames, 4) << "four pictures, the hold frames not counted";
  EXPECT_TRUE(entry.Audio);
  const auto icon = rig.Flash().Icons().Item(2);
  EXPECT_TRUE(std::any_of(icon.begin(), icon.end(), [](std::uint8_t b) { return b != 0; }));
  // Seven frames of 73 pages on each of the four chips, and the table.
  for (const int chip : {4, 5, 6, 7}) {
    // On this freshly formatted channel the clip's frames begin at row 768 (3 x 256). Leaving out
    // the lower rows keeps the table out of the count, which must be 7 x 73 = 511 on each chip.
    const auto rows = rig.sim->ProgrammedRows(chip);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](std::uint32_t r) { return r >= 768; }), 7 * 73) << chip;
  }
}

// Every image of the sequence is read, and its depth checked against the channel, before
// the number is asked: a sequence the channel cannot take writes nothing.
TEST(TgaPage, SequenceTheChannelCannotTakeIsRefusedBeforeAnythingIsAsked) {
  // The fault sits in the second of three images, so a check of the first image alone would let
  // the sequence through.
  const struct {
    const char* what;
    int channel;
    const char* type;  // of the second image; nothing: a broken file
    // The depth message stands alone, while the unreadable cases carry the general write error
    // with the cause and the file on the lines below it.
    std::string message;
    const char* size = "64x36";  // of the second image
  } kCases[] = {
      {"24-bit logo", 3, "TrueColor", "Picture must have 32 bit depth"},
      {"24-bit super wipe", 2, "TrueColor", "Picture must have 32 bit depth"},
      {"broken image", 0, nullptr,
       "Some error occured while writing, try again.\nA picture or the sound of the source cannot be read.\nf1.tga"},
      {"an image of another size", 0, "TrueColorAlpha",
       "Some error occured while writing, try again.\nA picture or the sound of the source cannot be read.\n"
       "f1.tga is 32 x 18, f0.tga is 64 x 36: every image of a sequence has one size.",
       "32x18"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StationRig rig;
    const auto folder = rig.home.Root() / "sequence";
    std::filesystem::create_directories(folder);
    // All three images are made sound, then f1.tga is overwritten: by a converted image when a
    // type is given, by plain text when it is null.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(testing::MakeTga(folder / ("f" + std::to_string(i) + ".tga"), "rgba(60,90,200,0.5)"));
    if (c.type)
      ASSERT_TRUE(testing::RunTool("convert -size " + std::string(c.size) + " xc:'rgb(60,90,200)' -alpha set -type " +
                                   std::string(c.type) + " " + testing::Quoted(folder / "f1.tga")));
    else
      std::ofstream(folder / "f1.tga") << "not an image";
    PlusSettings settings;
    settings.SetChannel(c.channel);
    settings.SetTabIndex(1);
    rig.Station().Start();
    rig.FormatChannel(c.channel);
    rig.Station().RefreshChannel();
    rig.Script().QueuePath(folder / "f0.tga");
    ASSERT_TRUE(rig.Station().ChooseTgaFolder());
    // Taken after the format and before the write, so any page the refused write touched would
    // show up in the comparison at the end.
    const auto before = rig.Image(c.channel);
    // An answer is ready although none should be asked for. The empty proposals list below shows
    // that the refusal came before the prompt.
    rig.Script().QueueText("1");
    const platform::Outcome outcome = rig.Station().Write(false);
    EXPECT_EQ(outcome.result, platform::Result::SourceUnreadable);
    EXPECT_EQ(outcome.message, c.message);
    ASSERT_FALSE(rig.Messages().empty());
    EXPECT_EQ(rig.Messages().back(), c.message);
    EXPECT_TRUE(rig.person.proposals.empty()) << "no number was asked";
    EXPECT_EQ(FirstDifference(before, rig.Image(c.channel)), "");
  }
}

}  // namespace
}  // namespace zantor::plus::stationtest
