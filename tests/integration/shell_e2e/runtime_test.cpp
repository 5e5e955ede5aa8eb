// The window procedure end to end: menu commands and keys that re-create, the ones that do
// nothing, resizing, minimising, deactivation, lost surfaces, and no leak after many switches.
#include "harness.h"

namespace {

const std::string kBanner = "** Varnel Initialising D3D **\n";

RunResult RunScript(const std::string& script, std::vector<std::string> args, const std::string& profile = "") {
    args.push_back("TRACE");
    return RunTestApp({.args = args, .env = {{"VARNEL_INPUT", script}}, .profile = profile});
}

// Set-ups and views stay paired: every InitView but the failed ones has its DestroyView.
void ExpectPaired(const RunResult& r, int setUps) {
    EXPECT_EQ(Count(r.log, kBanner), setUps) << r.log;
    EXPECT_EQ(Count(r.log, "TestApp : InitView"), setUps);
    EXPECT_EQ(Count(r.log, "TestApp : DestroyView"), setUps);
    EXPECT_EQ(Count(r.output, "cannot happen"), 0) << r.output;
}

TEST(Runtime, CommandsThatReCreate) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> args;
        int setUps;
        std::vector<std::string> inOrder;
    } cases[] = {
        {"another device", "3:menu Devices/RGB Emulation", {}, 2, {}},
        {"Z-buffer off by key", "3:key F5", {}, 2, {}},
        {"full screen and back", "3:key Alt+Return; 8:key Alt+Return", {}, 3,
         {"TestApp : InitView 640x480\n", "TestApp : InitView 640x480\n", "TestApp : InitView 640x480\n"}},
        {"a display mode from a window at the desktop's depth resizes the window", "3:menu Modes/800x600x32", {}, 2,
         {"TestApp : InitView 800x600\n"}},
        {"the current display mode, in full screen", "3:menu Modes/640x480x16", {"-FULLSCREEN"}, 2, {}},
        {"buffering in full screen", "3:menu Buffering/Triple Buffer; 6:menu Buffering/Single Buffer", {"-FULLSCREEN"}, 3, {}},
        {"Z format", "3:menu Buffering/ZBuffer 32 bits", {}, 2, {}},
        {"resize", "3:resize 800x600", {}, 2, {"TestApp : InitView 800x600\n"}},
        {"resize below the minimum stops at 128 x 128", "3:resize 100x60", {}, 2, {"TestApp : InitView 128x128\n"}},
        {"forced full screen still goes to a window", "3:key Alt+Return", {"FLAGS=0x20048"}, 2,
         {"TestApp : InitView 640x480\n", "TestApp : InitView 640x480\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back("-AUTOKILL_TIME=12");
        RunResult r = RunScript(c.script, args);
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output << r.log;
        ExpectPaired(r, c.setUps);
        EXPECT_TRUE(InOrder(r.log, c.inOrder));
    }
}

TEST(Runtime, CommandsThatDoNothing) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> args;
    } cases[] = {
        {"the current driver and device", "3:menu Devices/Primary Display Driver; 4:menu Devices/Direct3D TnL HAL", {}},
        {"the current buffering", "3:menu Buffering/Double Buffer", {"-FULLSCREEN"}},
        {"F5 with a forced Z-buffer", "3:key F5", {"FLAGS=0x448"}},
        {"F5 and Alt+Enter without a menu bar", "3:key F5; 4:key Alt+Return", {"FLAGS=0x20000048"}},
        {"F6 and F4 change no set-up", "3:key F6; 4:key F4; 5:key F6", {}},
        {"minimise and restore in a window", "3:minimize; 6:restore", {}},
        {"deactivate and activate", "3:deactivate; 6:activate", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back("-AUTOKILL_TIME=10");
        RunResult r = RunScript(c.script, args);
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        ExpectPaired(r, 1);
    }
}

// Every InitView is followed by its DestroyView before the next one: no set-up ran inside another.
void ExpectNeverNested(const RunResult& r) {
    int open = 0;
    for (const std::string& line : Lines(r.log)) {
        if (line.rfind("TestApp : InitView", 0) == 0) {
            EXPECT_EQ(open, 0) << "a set-up inside another:\n" << r.log;
            open = 1;
        } else if (line == "TestApp : DestroyView\n") {
            EXPECT_EQ(open, 1) << r.log;
            open = 0;
        }
    }
}

// The Qt host restores or minimises a window when a release or a set-up changes its full-screen
// state, and tells the window procedure at once, in the middle of the change. The change under
// way is never interrupted by another, and the shell takes the window's real state afterwards:
// frames are drawn again once the window shows, and the run ends by its frame limit.
TEST(Runtime, ChangesOnTheQtHostNeverNestAndFollowTheWindow) {
    struct Case {
        const char* script;
        std::vector<std::string> args;
    } cases[] = {
        {"90:minimize; 108:key Alt+Return; 108:key Alt+Return; 120:restore", {"-AUTOKILL_TIME=140", "-WIDTH=64", "-HEIGHT=64"}},
        {"3:minimize; 5:key F5; 8:restore", {"-FULLSCREEN", "-AUTOKILL_TIME=15", "-CAPTURE=14"}},
        {"3:minimize; 5:key Alt+Return; 8:restore", {"-FULLSCREEN", "-AUTOKILL_TIME=15", "-CAPTURE=14"}},
        {"3:menu Devices/RGB Emulation; 3:minimize; 8:restore", {"-FULLSCREEN", "-AUTOKILL_TIME=15", "-CAPTURE=14"}},
        {"2:key Alt+Return; 3:key Alt+Return; 4:key Alt+Return; 5:minimize; 6:key Alt+Return; 7:restore; 8:key Alt+Return",
         {"-AUTOKILL_TIME=15", "-CAPTURE=14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> args = c.args;
        args.push_back("TRACE");
        RunResult r = RunTestApp({.args = args,
                                  .env = {{"VARNEL_HOST", "qt"}, {"QT_QPA_PLATFORM", "offscreen"},
                                          {"VARNEL_MSGBOX", "ok"}, {"VARNEL_INPUT", c.script}},
                                  .timeoutSeconds = 60});
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output << r.log;
        EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;
        EXPECT_EQ(Count(r.output, "cannot happen"), 0) << r.output;
        ExpectNeverNested(r);
        EXPECT_EQ(Count(r.log, "TestApp : InitView"), Count(r.log, "TestApp : DestroyView"));
        for (const std::string& arg : c.args)
            if (arg == "-CAPTURE=14") EXPECT_TRUE(ReadBmp(r.File("Screen00.bmp")).ok) << "frame 14 was drawn";
    }
}

TEST(Runtime, RestoreInFullScreenReCreates) {
    RunResult r = RunScript("3:minimize; 6:restore", {"-FULLSCREEN", "-AUTOKILL_TIME=10"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    ExpectPaired(r, 2);
}

TEST(Runtime, EndingByEscapeAndByTheCloseButton) {
    for (const char* script : {"3:key Escape", "3:close"}) {
        SCOPED_TRACE(script);
        RunResult r = RunScript(script, {"-AUTOKILL_TIME=50"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        ExpectPaired(r, 1);
        EXPECT_TRUE(InOrder(r.log, {"TestApp : DestroyView\n", "TestApp : CloseApplication\n", "Varnel : End of program\n"}));
        EXPECT_EQ(Count(r.log, "AUTOKILL"), 0);
    }
}

TEST(Runtime, LostSurfacesAreRestored) {
    // Every video-memory surface is lost after frames 5 and 12: a window's back buffer is restored
    // as well as a flip chain.
    for (const char* mode : {"-WINDOWED", "-FULLSCREEN"}) {
        SCOPED_TRACE(mode);
        RunResult r = RunScript("", {mode, "-AUTOKILL_TIME=15"}, "lose-surfaces.json");
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output << r.log;
        EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;
    }
}

TEST(Runtime, SafeModeAndMemoryGreyingOnTheSmallCard) {
    // 1024x768x32 triple-buffered with a Z-buffer does not fit 8 MB: OK takes the safe mode, double
    // buffered. Double-buffered, that mode fits and can be chosen; triple buffering is then greyed
    // (3 x 3 MB against 9.5 MB less the 1.5 MB Z-buffer) and cannot be.
    RunResult r = RunTestApp({.args = {"-FULLSCREEN", "-WIDTH=1024", "-HEIGHT=768", "-BPP=32", "FLAGS=0x28",
                                       "-AUTOKILL_TIME=8", "TRACE"},
                              .env = {{"VARNEL_INPUT", "2:key Tab; 3:menu Modes/1024x768x32; 6:menu Buffering/Triple Buffer"},
                                      {"VARNEL_MSGBOX", "ok"}},
                              .profile = "shared-8mb.json"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_EQ(r.Boxes(), (std::vector<std::string>{
                             "Not enough memory to set this display mode with this 3D device.\nPress OK to use safe "
                             "mode (640*480*16)"}));
    EXPECT_TRUE(InOrder(r.log, {"TestApp : InitView 640x480\n", "640x480x16  Z  DB", "TestApp : InitView 1024x768\n"}));
    EXPECT_NE(r.output.find("menu item \"Buffering/Triple Buffer\" is greyed"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.log, "TestApp : InitView"), 2);
}

TEST(Runtime, TwentySwitchesLeaveNothingBehind) {
    std::string script;
    const char* const steps[] = {"menu Devices/RGB Emulation", "menu Devices/Direct3D TnL HAL", "key F5", "key F5",
                                 "key Alt+Return", "key Alt+Return"};
    for (int i = 0; i < 20; ++i) script += std::to_string(3 + 3 * i) + ":" + steps[i % 6] + "; ";
    RunResult r = RunScript(script, {"-AUTOKILL_TIME=70", "LEAKCHECK"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    ExpectPaired(r, 21);
    EXPECT_NE(r.log.find("TestApp : nothing left behind\n"), std::string::npos) << r.log;
}

}  // namespace
