// One run through every re-creation the demo can meet: device, Z-buffer, buffering, full screen,
// display mode and window size, by menu, key and resize. Each set-up gets its InitView after the
// previous one's DestroyView, the demo's buffers go with every DestroyView, and the run ends well.

#include <sstream>

#include "harness.h"

namespace {

std::vector<std::string> TraceLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("DemoTrace : ", 0) == 0) lines.push_back(line.substr(12));
    return lines;
}

TEST(DemoRecreate, EverySetUpFollowsTheReleaseOfThePrevious) {
    const std::string script =
        "3:menu Devices/RGB Emulation; 6:menu Devices/Reference Rasterizer; 9:menu Devices/Direct3D HAL; "
        "12:key F5; 13:key Tab; 15:key F5; 18:resize 800x600; 21:key Alt+Return; 22:key Tab; "
        "24:menu Buffering/Double Buffer; 25:key Tab; 27:menu Buffering/Single Buffer; 28:key Tab; "
        "30:menu Modes/640x480x16; 31:key Tab; 33:key Alt+Return; 34:key Tab; 36:resize 320x240; "
        "39:key F3; 40:key F2; 42:minimize; 44:restore; 47:key F1";
    const DemoRun r = RunDemo({"-AUTOKILL_TIME=50"}, {{"VARNEL_INPUT", script}}, VARNEL_ENVMAP_TRACED);
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;

    // The set-ups in order: each InitView succeeds and is followed by its DestroyView.
    // Full screen takes the mode of the window's size and depth; back in a window it keeps its size.
    const std::vector<std::string> expected = {
        "InitView 640x480 TNLHAL -> 1", "InitView 640x480 RGB -> 1", "InitView 640x480 REF -> 1",
        "InitView 640x480 HAL -> 1",    "InitView 640x480 HAL -> 1", "InitView 640x480 HAL -> 1",
        "InitView 800x600 HAL -> 1",    "InitView 800x600 HAL -> 1", "InitView 800x600 HAL -> 1",
        "InitView 800x600 HAL -> 1",    "InitView 640x480 HAL -> 1", "InitView 800x600 HAL -> 1",
        "InitView 320x240 HAL -> 1",
    };
    std::vector<std::string> inits;
    bool alternates = true;
    bool viewUp = false;
    for (const std::string& line : TraceLines(r.log)) {
        if (line.rfind("InitView", 0) == 0) {
            alternates = alternates && !viewUp;
            viewUp = true;
            inits.push_back(line);
        } else if (line.rfind("DestroyView", 0) == 0) {
            alternates = alternates && viewUp;
            viewUp = false;
        }
    }
    EXPECT_TRUE(alternates) << r.log;
    EXPECT_FALSE(viewUp) << "the last view is released at the end of the run";
    EXPECT_EQ(inits, expected) << r.log;

    // The settings as the Tab key reported them along the way.
    for (const char* info : {"640x480x32     ", "800x600x32  Z  TB", "800x600x32  Z  DB", "800x600x32  Z  SB",
                             "640x480x16  Z  SB", "800x600x32  Z  "})
        EXPECT_NE(r.log.find(std::string("\n") + info), std::string::npos) << info << "\n" << r.log;
}

// Video memory is lost after frames 5 and 12 (surfaces, and the demo's textures with them). Each
// frame from the loss on shows what the same frame shows without it, the frame of the loss and the
// next one included, and a capture taken on either is written. A flipping chain is restored empty:
// its capture (the back buffer after the flip, an older frame) is the same again once the chain has
// turned, two frames on.
TEST(DemoRecreate, LostVideoMemoryComesBackOnTheNextFrame) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* input;
        std::vector<int> frames;
    } cases[] = {
        {"window", {}, "", {5, 6, 13}},
        {"full screen, single buffered", {"-FULLSCREEN"}, "1:menu Buffering/Single Buffer", {5, 6, 13}},
        {"full screen, triple buffered", {"-FULLSCREEN"}, "", {7, 14}},
    };
    for (const Case& c : cases) {
        for (int frame : c.frames) {
            SCOPED_TRACE(std::string(c.what) + ", frame " + std::to_string(frame));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-CAPTURE=" + std::to_string(frame), "-AUTOKILL_TIME=15"});
            const DemoRun plain = RunDemo(args, {{"VARNEL_INPUT", c.input}});
            const DemoRun lost = RunDemo(args, {{"VARNEL_INPUT", c.input}, {"VARNEL_MACHINE", "lose-surfaces.json"}});
            EXPECT_EQ(lost.exitCode, kAutoKillStatus) << lost.output;
            EXPECT_EQ(Count(lost.log, "*ERROR*"), 0) << lost.log;
            EXPECT_EQ(Count(lost.log, "*WARNING*"), 0) << lost.log;
            EXPECT_GT(Count(lost.log, "Texture loaded"), Count(plain.log, "Texture loaded")) << "the textures are loaded again";
            const std::string expected = testtext::ReadFile(plain.File("Screen00.bmp"));
            ASSERT_FALSE(expected.empty()) << plain.log;
            EXPECT_TRUE(testtext::ReadFile(lost.File("Screen00.bmp")) == expected) << "the pictures differ\n" << lost.log;
        }
    }
}

}  // namespace
