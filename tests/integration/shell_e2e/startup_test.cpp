// Start-up end to end: the unattended run with a capture and the automatic end, every start-up
// and set-up failure a machine can provoke, and the command line's choices.
#include "harness.h"

namespace {

// Unlike a single banner line, this holds the rows of stars as well, so it can take part in a
// comparison of the whole log.
const char* const kBanner =
    "*******************************\n** Varnel Initialising D3D **\n*******************************\n";

// The reference run on the default machine in a window: the frame limit, one capture, and a log
// that is known to the last character.
TEST(Startup, UnattendedRunCapturesAndEndsWith555) {
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=30", "-CAPTURE=20"}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // Compares the complete log, so an extra warning or a line in another order fails too. Frames
    // count from 0, so a limit of 30 ends the run after 31 of them. No TestApp lines appear
    // because TRACE is not given.
    EXPECT_EQ(r.log, std::string("Varnel : 3D Device has T&L capabilities\n") + kBanner +
                         "Varnel : Saving Screen00.bmp\n"
                         "Varnel : Screen capture successful\n"
                         "Varnel AUTOKILL : 31 frames elapsed, quitting application\n"
                         "Varnel : End of program\n");
    Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.width, 640u);
    EXPECT_EQ(bmp.height, 480u);
    // 54 bytes of headers plus 480 rows of 3 * 640 = 1920 bytes; 1920 is a multiple of four, so
    // there is no padding.
    EXPECT_EQ(bmp.fileSize, 921654u);
    // The Z-buffer keeps the red quad (drawn later, further away) behind the textured one.
    uint32_t overlap = bmp.Pixel(320, 240);
    // The point (320, 240) lies under both quads and (460, 300) under the red one only. Checking
    // both shows that red was drawn but is hidden where the quads meet.
    EXPECT_NE(overlap, 0xFF0000u);
    EXPECT_EQ(bmp.Pixel(460, 300) & 0xFFFFFF, 0xFF0000u) << "red where only the red quad is";
    EXPECT_TRUE(r.Boxes().empty());
}

// The counterpart of the test above at the same pixel. With no depth comparison the drawing order
// decides, so the red quad, drawn last, must win.
TEST(Startup, WithoutZBufferTheLaterQuadCoversTheOverlap) {
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=2", "-CAPTURE=1", "FLAGS=0x40"}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.Pixel(320, 240), 0xFF0000u);
}

// The smallest limit still draws and captures frame 0 before the run ends, which is why one frame
// is counted and not none.
TEST(Startup, AutokillZeroPresentsOneFrame) {
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=0", "-CAPTURE=0", "TRACE"}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_TRUE(InOrder(r.log, {"Varnel : Saving Screen00.bmp\n", "Varnel AUTOKILL : 1 frames elapsed, quitting application\n"}));
    EXPECT_EQ(Count(r.log, "TestApp : InitView"), 1);
    // InOrder starts again at the top of the log here, so this checks the closing sequence by
    // itself: the view goes first, then the application, then the shell's last line.
    EXPECT_TRUE(InOrder(r.log, {"TestApp : DestroyView\n", "TestApp : CloseApplication\n", "Varnel : End of program\n"}));
}

// One row of the failure table below. With both profile strings empty the run uses the default
// machine. The log lines may have others between them, but the boxes must match exactly in number,
// order and text.
struct FailureCase {
    const char* what;
    std::string profile;      // a test machine, or
    std::string profileJson;  // a machine written for the case
    std::vector<std::string> args;
    // Empty leaves the variable unset in the child, so the host gives its default answer.
    std::string msgbox;                 // VARNEL_MSGBOX
    std::vector<std::string> logLines;  // in this order
    std::vector<std::string> boxes;     // exactly these, in this order
    bool setupRuns;                     // SetupApplication was called (and so CloseApplication must be)
};

// Wraps a set of faults in a machine with a 1024x768 desktop at 16 bits. The argument must itself
// be a JSON object, since it is pasted in as the value of "faults": {"failDisplayMode": 1} becomes
// "faults": {"failDisplayMode": 1}}.
std::string Faults(const std::string& faults) {
    return R"({"name": "faulty", "desktop": {"width": 1024, "height": 768, "bpp": 16}, "faults": )" + faults + "}";
}

// Runs each row and checks the same things for all of them: no crash, exit code 0, the expected
// lines and boxes, the closing line at the very end, and a CloseApplication for each
// SetupApplication. No row sets a frame limit, so a failure that went unnoticed would let the run
// go on until the harness kills it.
TEST(Startup, EveryFailureEndsWithItsLineItsBoxAndACleanExit) {
    const std::string end = "Varnel : End of program\n";
    // The number in a fault picks the call that fails, so it depends on the order of creation. In
    // a window the primary surface is 1, the back buffer 2 and the Z-buffer 3; in full screen 1
    // hits the flip chain or the single primary. For DirectDraw, 2 falls in the survey and 3 at
    // set-up. A failed set-up shows its own box first and then the general "Failed to initialise
    // Direct3D", so inserting a surface or a DirectDraw object earlier in the shell shifts these
    // numbers.
    const FailureCase cases[] = {
        {"Windows 3.1", "", R"({"windows": {"major": 3, "minor": 10}})", {}, "",
         {"Varnel *ERROR* : Windows 98 minimum is required to run Varnel for DirectX 7.\n", end},
         {"Windows 98 minimum is required to run Varnel for DirectX 7."}, false},
        {"256-colour desktop", "desktop-8bit.json", "", {}, "",
         {"Varnel *ERROR* : Color depth is lower than 16 bpp.\n", end},
         {"Can not run program with a color depth of 8\nColor depth must be at least 16 bpp"}, false},
        {"only 8-bit modes", "only-8bit-modes.json", "", {}, "",
         {"Varnel *ERROR* : No display modes were found for that DirectDraw device\n",
          "Varnel *ERROR* : D3DFEGetDirectDrawConfig() failed.\n", end},
         {"DirectDraw configuration does not match minimal requirements"}, false},
        {"second driver asked for, none there", "", "", {"FLAGS=1"}, "",
         {"Varnel *ERROR* : No secondary device exists so it can't be forced On!\n", end},
         {"Secondary device has been selected in the User Preferences\nbut no secondary device is available. Exiting program"},
         true},
        {"safe mode refused at launch", "shared-8mb.json", "",
         {"-FULLSCREEN", "-WIDTH=1024", "-HEIGHT=768", "-BPP=32", "FLAGS=0x28"}, "cancel",
         {"Varnel *WARNING* : Not enough memory for Z-Buffer.\n",
          "Varnel *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n", end},
         {"Not enough memory to set this display mode with this 3D device.\nPress OK to use safe mode (640*480*16)",
          "Default variables are not supported"},
         true},
        {"a driver without a Direct3D device", "", R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
                                                       "drivers": [{"devices": ["null"]}]})", {}, "",
         {"Varnel *ERROR* : No Direct3D driver was found\n", "Varnel *ERROR* : D3DFEGetDirectDrawConfig() failed.\n", end},
         {"DirectDraw configuration does not match minimal requirements"}, false},
        {"Z-buffer creation", "", Faults(R"({"failSurfaceCreation": 3})"), {}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Z-Buffer).\n"},
         {"Failed to create Z-Buffer\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"single-buffered primary out of memory", "", Faults(R"({"failOutOfVideoMemory": 1})"), {"-FULLSCREEN", "-BUFFER=1", "FLAGS=0"}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Primary surface)\n"},
         {"Not enough memory to create front buffer\nPlease restart the program with a lower resolution",
          "Failed to initialise Direct3D\n"}, true},
        {"DirectDraw creation fails in the survey", "", Faults(R"({"failDirectDrawCreation": 2})"), {}, "",
         {"Varnel *ERROR* : DirectDrawCreateEx() failed.\n", "Varnel *ERROR* : D3DFEGetDirectDrawConfig() failed.\n", end},
         {"DirectX 7.0 is not installed\nExiting program", "DirectDraw configuration does not match minimal requirements"},
         false},
        {"DirectDraw creation fails at set-up", "", Faults(R"({"failDirectDrawCreation": 3})"), {}, "",
         {"Varnel *ERROR* : DirectDrawCreateEx() failed\n", "Varnel *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n", end},
         {"Failed to create DirectDraw object", "Failed to initialise Direct3D\n"}, true},
        {"cooperative level", "", Faults(R"({"failCooperativeLevel": 1})"), {}, "",
         {"Varnel *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n", "Varnel *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n"},
         {"Unable to set Cooperative Level to Normal for Window mode\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"full-screen cooperative level", "", Faults(R"({"failCooperativeLevel": 1})"), {"-FULLSCREEN"}, "",
         {"Varnel *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n"},
         {"Failed to set Cooperative Level to FullScreen\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"display mode", "", Faults(R"({"failDisplayMode": 1})"), {"-FULLSCREEN"}, "",
         {"Varnel *ERROR* : SetDisplayMode() failed\n"},
         {"Unable to set display mode to 640x480x16\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"primary surface in a window", "", Faults(R"({"failSurfaceCreation": 1})"), {}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Primary surface).\n"},
         {"Failed to create primary surface for Window mode\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"back buffer out of memory", "", Faults(R"({"failOutOfVideoMemory": 2})"), {}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Back buffer).\n"},
         {"Not enough memory to create back buffer\nPlease restart the program with a lower window size",
          "Failed to initialise Direct3D\n"}, true},
        {"Z-buffer out of memory", "", Faults(R"({"failOutOfVideoMemory": 3})"), {}, "",
         {"Varnel *ERROR* : Not enough memory to create Z-Buffer.\n"},
         {"Not enough memory to create Z-Buffer surface\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"flip chain out of memory", "", Faults(R"({"failOutOfVideoMemory": 1})"), {"-FULLSCREEN"}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Primary surface).\n"},
         {"Not enough memory to create surfaces\nPlease restart the program with a lower resolution or with a lower "
          "Buffering mode", "Failed to initialise Direct3D\n"}, true},
        {"single-buffered primary", "", Faults(R"({"failSurfaceCreation": 1})"), {"-FULLSCREEN", "FLAGS=0x1018"}, "",
         {"Varnel *ERROR* : CreateSurface() failed (Primary surface)\n"},
         {"Failed to create primary surface", "Failed to initialise Direct3D\n"}, true},
        {"device", "", Faults(R"({"failDeviceCreation": 1})"), {}, "",
         {"Varnel *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n"},
         {"Unable to create D3D device 3\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"device on a single-buffered primary", "", Faults(R"({"failDeviceCreation": 1})"), {"-FULLSCREEN", "-BUFFER=1", "FLAGS=0"}, "",
         {"Varnel *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n"},
         {"Unable to create D3D device 3\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"InitView", "", "", {"FAILINIT"}, "",
         {"Varnel *ERROR* : InitView() failed.\n", "Varnel *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n"},
         {"The InitView() function has failed\nExiting program", "Failed to initialise Direct3D\n"}, true},
        {"RenderScene", "", "", {"FAILRENDER=5"}, "",
         {"Varnel *ERROR* : RenderScene failed in D3DFERender()\n", "Varnel : D3DFERender() has failed! Aborting program\n", end},
         {"Rendering has failed\nAborting program"}, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options{.args = c.args, .profile = c.profile, .profileJson = c.profileJson};
        // The counts of SetupApplication, InitView and the others below rest on lines that the
        // application logs only with TRACE.
        options.args.push_back("TRACE");
        // RunTestApp clears an inherited VARNEL_MSGBOX, so a row without an answer does not pick
        // one up from the caller's shell.
        if (!c.msgbox.empty()) options.env["VARNEL_MSGBOX"] = c.msgbox;
        RunResult r = RunTestApp(options);
        EXPECT_FALSE(r.crashed) << r.output;
        // 0 also rules out an end by the frame limit, which would give 43 (555 & 0xFF), and a
        // timeout, which leaves -1.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(InOrder(r.log, c.logLines));
        EXPECT_EQ(r.Boxes(), c.boxes) << r.output;
        // The length is tested first because a log shorter than the line would make the
        // subtraction wrap round and compare throw.
        EXPECT_TRUE(r.log.size() >= end.size() && r.log.compare(r.log.size() - end.size(), end.size(), end) == 0)
            << "the end of program line comes last:\n" << r.log;
        // A failure found before the application is set up must not call it at all; after that
        // point both calls are due exactly once, however the run ends.
        EXPECT_EQ(Count(r.log, "TestApp : SetupApplication"), c.setupRuns ? 1 : 0);
        EXPECT_EQ(Count(r.log, "TestApp : CloseApplication"), c.setupRuns ? 1 : 0);
        // DestroyView only after an InitView that succeeded; never twice.
        EXPECT_LE(Count(r.log, "TestApp : DestroyView"), Count(r.log, "TestApp : InitView"));
    }
}

// The same failure as the InitView row above, with another flag value. The line and the box about
// InitView itself disappear, while the general box from the caller stays, so the user still learns
// that the start failed.
TEST(Startup, InitViewFailureIsSilentWhenQuiet) {
    RunResult r = RunTestApp({.args = {"FAILINIT", "FLAGS=0x10000048"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Count(r.log, "InitView() failed"), 0) << r.log;
    EXPECT_EQ(r.Boxes(), (std::vector<std::string>{"Failed to initialise Direct3D\n"}));
}

// No size is asked for, so the shell picks one that suits the desktop. The capture has the size of
// the client area, so the bitmap's width and height show what was picked.
TEST(Startup, FirstClientSizeFollowsTheScreenWidth) {
    struct Case {
        const char* profile;
        uint32_t w, h;
    } cases[] = {{"desktop-720.json", 512, 384}, {"desktop-600.json", 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=1", "-CAPTURE=0", "TRACE"}, .profile = c.profile});
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
        ASSERT_TRUE(bmp.ok) << r.log;
        EXPECT_EQ(bmp.width, c.w);
        EXPECT_EQ(bmp.height, c.h);
    }
}

// Two machines, one with the reference device and one that lists only "rgb" and "hal". Asking for
// it must be silent on the first, and on the second give a warning but no failure.
TEST(Startup, ReferenceDeviceMissing) {
    RunResult r = RunTestApp({.args = {"-REFDEVICE", "-AUTOKILL_TIME=0"}, .profile = "tnl.json"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus);
    EXPECT_EQ(Count(r.log, "Reference driver not available"), 0) << "this machine has one";

    r = RunTestApp({.args = {"-REFDEVICE", "-AUTOKILL_TIME=0", "-CAPTURE=0"},
                    .profileJson = R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
                                       "drivers": [{"devices": ["rgb", "hal"]}]})"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The banner after the warning shows that the choice of a replacement is made before set-up
    // starts and that set-up then goes ahead. The warning is one message of three lines, so it is
    // matched as a whole.
    EXPECT_TRUE(InOrder(r.log, {"Varnel *WARNING* : Reference driver not available.\nUse the registry file "
                                "enablerefrast.reg in the DirectX 7 SDK to enable it.\nUsing RGB driver.\n",
                                kBanner}));
}

// The line for a window has no buffering mark, where full screen shows SB, DB or TB. The rate is
// still 0 because Tab comes after about 3 * 16 = 48 ms, long before the two-second timer first
// ticks.
TEST(Startup, TabLineShowsTheWindowSettings) {
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=6"}, .env = {{"VARNEL_INPUT", "3:key Tab"}}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_NE(r.log.find("640x480x32  Z     0 fps\n"), std::string::npos) << r.log;
}

// The options are typed in lower case here and must work as in capitals.
TEST(Startup, FullScreenFromTheCommandLine) {
    // 800x600x16 exists on the default machine; the application receives DEMO.
    RunResult r = RunTestApp({.args = {"-fullscreen", "-width=800", "-height=600", "demo", "-AUTOKILL_TIME=2",
                                       "-CAPTURE=1", "TRACE"},
                              .env = {{"VARNEL_INPUT", "1:key Tab"}}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // Only the words that the shell does not use itself reach the application, in capitals and in
    // their order: "demo" and TRACE remain, and the size, capture and limit options are gone.
    EXPECT_NE(r.log.find("TestApp : SetupApplication \"DEMO TRACE\"\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("TestApp : InitView 800x600\n"), std::string::npos);
    EXPECT_NE(r.log.find("800x600x16  Z  DB   0 fps\n"), std::string::npos) << r.log;
    Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.width, 800u);
}

// Two runs tell the option and the flags apart. With 0x68 the flags ask for triple buffering and
// -BUFFER=2 cannot lower it, so the line shows TB; with 0x48, which lacks the bit 0x20, -BUFFER=1
// takes effect and shows SB.
TEST(Startup, BufferOptionLosesToATriplePreference) {
    RunResult r = RunTestApp({.args = {"-FULLSCREEN", "-BUFFER=2", "FLAGS=0x68", "-AUTOKILL_TIME=3"},
                              .env = {{"VARNEL_INPUT", "1:key Tab"}}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_NE(r.log.find("640x480x16  Z  TB"), std::string::npos) << r.log;
    r = RunTestApp({.args = {"-FULLSCREEN", "-BUFFER=1", "FLAGS=0x48", "-AUTOKILL_TIME=3"},
                    .env = {{"VARNEL_INPUT", "1:key Tab"}}});
    EXPECT_NE(r.log.find("640x480x16  Z  SB"), std::string::npos) << r.log;
}

}  // namespace

namespace {

// The size comes from the preferences here, not from -WIDTH and -HEIGHT, and is read back from a
// capture of the first frame. In the last row each side is held by a different limit: 5000 comes
// down to 1024 and 10 goes up to 128.
TEST(Startup, ClientSizeFromThePreferences) {
    struct Case {
        std::vector<std::string> args;
        uint32_t w, h;
    } cases[] = {
        {{"FLAGS=0x800048"}, 320, 240},                   // a small window
        {{"FLAGS=0x8000C8"}, 640, 480},                   // dropped in full screen
        {{"WINDOWWIDTH=800", "WINDOWHEIGHT=500"}, 800, 500},
        {{"WINDOWWIDTH=5000", "WINDOWHEIGHT=10"}, 1024, 128},  // held to the limits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        // Appended after the row's own arguments, so args[0] stays the one that names the case in
        // a failure.
        args.insert(args.end(), {"-CAPTURE=0", "-AUTOKILL_TIME=1"});
        RunResult r = RunTestApp({.args = args});
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        Bmp bmp = ReadBmp(r.File("Screen00.bmp"));
        ASSERT_TRUE(bmp.ok) << r.log;
        EXPECT_EQ(bmp.width, c.w);
        EXPECT_EQ(bmp.height, c.h);
    }
}

// The harness sets the clock to step 16 ms, so the rates are exact and do not depend on the speed
// of the machine. Both ways of measuring must come to 62: 2000 / 16 = 125 frames, halved and cut
// to a whole number, and 1000 / 16 = 62.5, cut the same way.
TEST(Startup, FrameRateFromTheTimerOrFromEachFrame) {
    // 16 ms a frame: the timer's first tick after 2 s has counted 125 frames, half of them a
    // second; without the timer each frame's interval gives 1000 / 16 frames a second.
    RunResult r = RunTestApp({.args = {"-AUTOKILL_TIME=130"}, .env = {{"VARNEL_INPUT", "128:key Tab"}}});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // Tab is pressed at frame 128, just after the tick at about frame 125. A few frames earlier
    // the line would still show 0, so the script and the limit of 130 must move together with the
    // timer's interval.
    EXPECT_NE(r.log.find("640x480x32  Z     62 fps\n"), std::string::npos) << r.log;
    // Here Tab comes at frame 4, some 64 ms into the run. No timer could have ticked yet, so a
    // rate other than 0 can only come from the interval between frames.
    r = RunTestApp({.args = {"-AUTOKILL_TIME=6", "FLAGS=0x1000048"}, .env = {{"VARNEL_INPUT", "4:key Tab"}}});
    EXPECT_NE(r.log.find("640x480x32  Z     62 fps\n"), std::string::npos) << r.log;
}

// Three runs on a machine with two drivers, told apart by the device that the application logs:
// the display driver gives "T&L HAL" and the 3D card gives "HAL".
TEST(Startup, SecondDriver) {
    // The preference starts full screen on the 3D card; the menu goes to the display and back.
    RunResult r = RunTestApp({.args = {"FLAGS=0x49", "-AUTOKILL_TIME=9", "TRACE"},
                              .env = {{"VARNEL_INPUT", "1:key Tab; 3:menu Devices/Primary Display Driver; 6:menu Devices/3D Accelerator"}},
                              .profile = "two-drivers.json"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The start on the card, the switch to the display and the switch back, in that order. "device
    // HAL" does not occur inside "device T&L HAL", so neither line can stand in for the other.
    EXPECT_TRUE(InOrder(r.log, {"TestApp : InitView 640x480\n", "TestApp : device HAL\n", "640x480x16  Z  DB",
                                "TestApp : device T&L HAL\n", "TestApp : device HAL\n"}));
    // One set-up at the start and one for each menu command; a fourth would mean that a switch set
    // up twice, and two that a command had no effect.
    EXPECT_EQ(Count(r.log, "TestApp : InitView"), 3);
    EXPECT_TRUE(r.Boxes().empty()) << r.output;

    // From the command line it adds no full screen: the card cannot render in a window, so the
    // check falls back to the display driver.
    r = RunTestApp({.args = {"-SECONDARY", "-AUTOKILL_TIME=2", "TRACE"}, .profile = "two-drivers.json"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The run has no frame on the card: the choice is corrected by the check before set-up, and
    // the application sees the display driver's device.
    EXPECT_NE(r.log.find("TestApp : device T&L HAL\n"), std::string::npos) << r.log;

    // Only the card offered: driver 1 alone in the menu, full screen forced.
    r = RunTestApp({.args = {"FLAGS=0x248", "-AUTOKILL_TIME=3", "TRACE"},
                    .env = {{"VARNEL_INPUT", "1:menu Devices/Primary Display Driver"}}, .profile = "two-drivers.json"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    // The host prints "cannot happen" for a script step that it cannot carry out, here a menu item
    // that does not exist. The runs elsewhere require that this text is absent; this one needs it
    // as proof.
    EXPECT_NE(r.output.find("cannot happen"), std::string::npos) << "the display driver is not in the menu";
    // The refused command must leave the first set-up alone, so InitView is logged once.
    EXPECT_EQ(Count(r.log, "TestApp : InitView"), 1);
}

}  // namespace
