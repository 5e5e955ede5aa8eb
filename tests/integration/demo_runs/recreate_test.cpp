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

}  // namespace
