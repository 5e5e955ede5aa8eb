// Screen capture end to end: names, directories, odd widths and 16-bit surfaces.
#include <cstdio>
#include <filesystem>

#include "harness.h"

namespace {

// Pads the index to two digits as the shell does, so 7 gives "Screen07.bmp" and the names made
// here meet the ones the log reports.
std::string Name(int i) {
    char name[32];
    snprintf(name, sizeof(name), "Screen%02d.bmp", i);
    return name;
}

// RunTestApp fills each prepared file with the text "old", far too short for a bitmap, so ReadBmp
// tells a new capture from an untouched file by its ok flag alone.
TEST(Capture, NextFreeNameAndTheOverwriteWarning) {
    RunOptions options{.args = {"-AUTOKILL_TIME=3"}, .env = {{"VARNEL_INPUT", "2:key F12"}}};
    // Screen00 to Screen04 are taken, which leaves Screen05 as the first free name.
    for (int i = 0; i < 5; ++i) options.files.push_back(Name(i));
    RunResult r = RunTestApp(options);
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_TRUE(InOrder(r.log, {"Varnel : Screen capture occuring\n", "Varnel : Saving Screen05.bmp\n",
                                "Varnel : Screen capture successful\n"}));
    EXPECT_TRUE(ReadBmp(r.File("Screen05.bmp")).ok);
    EXPECT_FALSE(ReadBmp(r.File("Screen04.bmp")).ok) << "the old files stay as they were";

    // Screen00 to Screen98 taken: Screen00 is written again, even though Screen99 is free.
    options.files.clear();
    for (int i = 0; i < 99; ++i) options.files.push_back(Name(i));
    // Each run gets a fresh directory, so Screen05.bmp from the first run does not count among the
    // names taken here.
    r = RunTestApp(options);
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_TRUE(InOrder(r.log, {"Varnel *WARNING* : Overwriting Screen00.bmp\n", "Varnel : Saving Screen00.bmp\n",
                                "Varnel : Screen capture successful\n"}));
    EXPECT_TRUE(ReadBmp(r.File("Screen00.bmp")).ok);
    EXPECT_FALSE(ReadBmp(r.File("Screen99.bmp")).ok);
}

// Each capture must land at the path in file, taken from the run's directory, whatever form the
// argument had.
TEST(Capture, DirectoriesAsTyped) {
    struct Case {
        std::string arg, file;
    } cases[] = {
        {"-CAPTURE_DIR=my shots", "my shots/Screen00.bmp"},  // reaches the program quoted
        {"-CAPTURE_DIR=sub\\Dir", "sub/Dir/Screen00.bmp"},   // a backslash is a separator; case kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // The list of directories names "sub" before "sub/Dir" because RunTestApp makes them in
        // order with mkdir, which creates one level at a time.
        RunResult r = RunTestApp({.args = {c.arg, "-CAPTURE=1", "-AUTOKILL_TIME=2", "TRACE"},
                                  .dirs = {"my shots", "sub", "sub/Dir"}});
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        EXPECT_TRUE(ReadBmp(r.File(c.file)).ok) << r.log;
        EXPECT_NE(r.log.find("TestApp : SetupApplication \"TRACE\"\n"), std::string::npos) << "the option is removed:\n" << r.log;
    }
}

// The run attempts two captures, one by F12 and one by -CAPTURE=4. Each needs 54 + 480 * 1920 =
// 921654 bytes against a limit of 204800, so both break off part way.
TEST(Capture, AFileThatCannotBeWrittenWholeIsRemovedAndReportedAsFailed) {
    // As on a full disk: the process may write 200 KB per file, and a 640x480 capture is 900 KB.
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=5", "-CAPTURE=4"},
                              .env = {{"VARNEL_INPUT", "2:key F12"}},
                              .fileSizeLimit = 200 << 10});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The second attempt names Screen00 again, not Screen01: the name was free once more, so the
    // first partial file was already gone by then.
    EXPECT_TRUE(InOrder(r.log, {"Varnel : Saving Screen00.bmp\n", "Varnel *WARNING* : Error in writing Screen00.bmp.\n",
                                "Varnel : Saving Screen00.bmp\n", "Varnel *WARNING* : Error in writing Screen00.bmp.\n",
                                "Varnel AUTOKILL : 6 frames elapsed"}))
        << r.log;
    EXPECT_EQ(Count(r.log, "Screen capture successful"), 0);
    EXPECT_FALSE(std::filesystem::exists(r.File("Screen00.bmp"))) << "no partial file is left";
    // Without the limit the same run saves both.
    r = RunTestApp({.args = {"-AUTOKILL_TIME=5", "-CAPTURE=4"}, .env = {{"VARNEL_INPUT", "2:key F12"}}});
    EXPECT_EQ(Count(r.log, "Screen capture successful"), 2) << r.log;
}

// The directory "outside" exists in both runs, so a write through the link could create its
// target. Without the directory such a write would fail anyway and the missing target would prove
// nothing.
TEST(Capture, SymbolicLinksAreNeverWrittenThrough) {
    // A link to nowhere takes its name, as a file does: the capture goes to the next name, and the
    // link's target is never created.
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=3"},
                              .env = {{"VARNEL_INPUT", "2:key F12"}},
                              .dirs = {"outside"},
                              .links = {{"Screen00.bmp", "outside/stolen.bmp"}}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_TRUE(InOrder(r.log, {"Varnel : Saving Screen01.bmp\n", "Varnel : Screen capture successful\n"})) << r.log;
    EXPECT_FALSE(std::filesystem::exists(r.File("outside/stolen.bmp")));
    EXPECT_TRUE(ReadBmp(r.File("Screen01.bmp")).ok);

    // With every name taken, Screen00 is written again, but not through a link that stands there.
    RunOptions options{.args = {"-AUTOKILL_TIME=3"}, .env = {{"VARNEL_INPUT", "2:key F12"}}, .dirs = {"outside"}};
    // Starts at 1 because RunTestApp writes the files before it makes the links: a file called
    // Screen00.bmp would make symlink fail and the test with it.
    for (int i = 1; i < 99; ++i) options.files.push_back(Name(i));
    options.links = {{"Screen00.bmp", "outside/stolen.bmp"}};
    r = RunTestApp(options);
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The overwrite warning still comes first, since the name is chosen before the write is tried;
    // only the write itself is refused.
    EXPECT_TRUE(InOrder(r.log, {"Varnel *WARNING* : Overwriting Screen00.bmp\n",
                                "Varnel *WARNING* : Unable to write Screen00.bmp.\n"})) << r.log;
    EXPECT_FALSE(std::filesystem::exists(r.File("outside/stolen.bmp")));
}

// "notadir" is created as a plain file, so no path below it can be opened. The run must still go
// on to its frame limit, where 5 is reported as 6 frames.
TEST(Capture, UnwritableDirectoryOnlyWarns) {
    RunResult r = RunTestApp({.args = {"-CAPTURE_DIR=notadir/sub", "-AUTOKILL_TIME=5"},
                              .env = {{"VARNEL_INPUT", "2:key F12"}},
                              .files = {"notadir"}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_TRUE(InOrder(r.log, {"Varnel : Saving notadir/sub/Screen00.bmp\n",
                                "Varnel *WARNING* : Unable to write notadir/sub/Screen00.bmp.\n",
                                "Varnel AUTOKILL : 6 frames elapsed"}));
    EXPECT_EQ(Count(r.log, "Screen capture successful"), 0);
}

// A row of 641 pixels takes 3 * 641 = 1923 bytes and is padded to 1924, so one byte a row is
// filler. At the default width of 640 a row is 1920 bytes and needs none, which would hide a
// missing pad.
TEST(Capture, OddWidthIsPaddedToFourBytes) {
    RunResult r = RunTestApp({.args = {"-WIDTH=641", "-CAPTURE=1", "-AUTOKILL_TIME=2"}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.width, 641u);
    EXPECT_EQ(bmp.imageSize, 480u * 1924u);
    // The file is the 54 bytes of headers plus the padded rows, 923574 bytes in all.
    EXPECT_EQ(bmp.fileSize, 54u + 480u * 1924u);
}

TEST(Capture, SixteenBitSurfaces) {
    struct Case {
        const char* what;
        std::string profile;
        // Green has a mask of its own because it has six bits in 565 (two low bits clear, 0x03)
        // and five in 555 (three, 0x07). Red and blue have five in both, so their mask is fixed at
        // 0x07 below.
        uint8_t greenLowBits;  // bits below the channel's precision, always zero
    } cases[] = {
        {"565", R"({"desktop": {"width": 1024, "height": 768, "bpp": 16}})", 0x03},
        {"555", R"({"desktop": {"width": 1024, "height": 768, "bpp": 16}, "drivers": [{"rgb16": "X1R5G5B5"}]})", 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = RunTestApp({.args = {"-FULLSCREEN", "-CAPTURE=1", "-AUTOKILL_TIME=2"}, .profileJson = c.profile});
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
        ASSERT_TRUE(bmp.ok) << r.log;
        EXPECT_EQ(bmp.width, 640u);
        // Five full bits moved to the top of a byte give 0xF8. A conversion that stretched the
        // channel to the whole range would give 0xFF and fail here.
        EXPECT_EQ(bmp.Pixel(460, 300), 0xF80000u) << "pure red keeps five bits";
        bool lowBitsZero = true;
        // Samples every seventh row and every fifth column, 69 * 128 = 8832 pixels of a 640x480
        // picture.
        for (uint32_t y = 0; y < bmp.height; y += 7)
            for (uint32_t x = 0; x < bmp.width; x += 5) {
                uint32_t p = bmp.Pixel(x, y);
                // Pixel has blue in the low byte, then green, then red. The flag stays false after
                // the first bad pixel, so a wrong picture gives one failure instead of thousands.
                lowBitsZero = lowBitsZero && (p & 0x07) == 0 && ((p >> 8) & c.greenLowBits) == 0 && ((p >> 16) & 0x07) == 0;
            }
        EXPECT_TRUE(lowBitsZero);
    }
}

}  // namespace
