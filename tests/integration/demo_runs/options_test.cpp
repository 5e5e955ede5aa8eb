// The shell's command-line options on the demo: each run ends by itself, reports no error, and
// shows the effect the option asks for in the Tab line, the set-up trace or the capture.

#include "harness.h"

namespace {

// The Tab key writes one line: "<width>x<height>x<bpp>  <Z or blank>  <SB, DB, TB or nothing>".
std::string InfoLine(const std::string& log) {
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find(" fps") != std::string::npos && line.find('x') != std::string::npos) return line;
        at = end + 1;
    }
    return "";
}

TEST(DemoOptions, AutoKillEndsTheRunAfterTheFrameLimit) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"-AUTOKILL_TIME=20"}, "Varnel AUTOKILL : 21 frames elapsed, quitting application\n"},
        {{"-AUTOKILL"}, "Varnel AUTOKILL : 21 frames elapsed, quitting application\n"},  // the default limit
        {{"-AUTOKILL_TIME=3"}, "Varnel AUTOKILL : 4 frames elapsed, quitting application\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const DemoRun r = RunDemo(c.args);
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
        EXPECT_EQ(Count(r.log, c.line), 1) << r.log;
        EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;
    }
}

TEST(DemoOptions, CaptureIntoADirectory) {
    const DemoRun r = RunDemo({"-CAPTURE=5", "-CAPTURE_DIR=shots", "-AUTOKILL_TIME=8"}, {}, "", {"shots"});
    EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output;
    EXPECT_EQ(Count(r.log, "Varnel : Saving shots/Screen00.bmp\n"), 1) << r.log;
    const Image capture = ReadImage(r.File("shots/Screen00.bmp"));
    ASSERT_TRUE(capture.ok()) << r.log;
    EXPECT_EQ(capture.width, 640);
    EXPECT_EQ(capture.height, 480);
}

TEST(DemoOptions, EveryShellOptionWorksOnTheDemo) {
    struct Case {
        std::vector<std::string> args;
        std::string profile;
        const char* info;    // start of the Tab line
        const char* device;  // the device of the first set-up
        int width, height;   // of the capture
    } cases[] = {
        {{}, "", "640x480x32  Z  ", "TNLHAL", 640, 480},
        {{"-WIDTH=800", "-HEIGHT=600"}, "", "800x600x32  Z  ", "TNLHAL", 800, 600},
        {{"-WIDTH=641"}, "", "641x480x32  Z  ", "TNLHAL", 641, 480},
        {{"-RGBDEVICE"}, "", "640x480x32  Z  ", "RGB", 640, 480},
        {{"-REFDEVICE"}, "", "640x480x32  Z  ", "REF", 640, 480},
        {{"-FULLSCREEN"}, "", "640x480x16  Z  TB", "TNLHAL", 640, 480},
        {{"-FULLSCREEN", "-WIDTH=800", "-HEIGHT=600", "-BPP=32"}, "", "800x600x32  Z  TB", "TNLHAL", 800, 600},
        // The demo asks for triple buffering, which outranks BUFFER= at start-up (the Buffering
        // menu still changes it).
        {{"-FULLSCREEN", "-BUFFER=1"}, "", "640x480x16  Z  TB", "TNLHAL", 640, 480},
        {{"-DEPTH=16"}, "", "640x480x32  Z  ", "TNLHAL", 640, 480},
        {{"-DEPTH=24", "-STENCIL=8"}, "", "640x480x32  Z  ", "TNLHAL", 640, 480},
        {{"-NOMEMORYCHECK"}, "", "640x480x32  Z  ", "TNLHAL", 640, 480},
        {{"-SETTING=3"}, "", "640x480x32  Z  ", "TNLHAL", 640, 480},
        // The second card of this machine has a HAL device and no T&L.
        {{"-SECONDARY", "-FULLSCREEN"}, "two-drivers.json", "640x480x16  Z  TB", "HAL", 640, 480},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        args.insert(args.end(), {"-CAPTURE=3", "-AUTOKILL_TIME=4"});
        std::map<std::string, std::string> env = {{"VARNEL_INPUT", "2:key Tab"}};
        if (!c.profile.empty()) env["VARNEL_MACHINE"] = c.profile;
        const DemoRun r = RunDemo(args, env, VARNEL_ENVMAP_TRACED);
        EXPECT_EQ(r.exitCode, kAutoKillStatus) << r.output << r.log;
        EXPECT_EQ(Count(r.log, "*ERROR*"), 0) << r.log;
        EXPECT_EQ(InfoLine(r.log).rfind(c.info, 0), 0u) << "Tab line: " << InfoLine(r.log);
        EXPECT_NE(r.log.find("DemoTrace : InitView " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             c.device + " -> 1\n"),
                  std::string::npos)
            << r.log;
        const Image capture = ReadImage(r.File("Screen00.bmp"));
        EXPECT_EQ(capture.width, c.width);
        EXPECT_EQ(capture.height, c.height);
    }
}

}  // namespace

TEST(DemoOptions, HelpAndVersionAnswerWithoutADisplayAndRunNothing) {
    // No display and no host chosen: these need neither.
    const std::map<std::string, std::string> nowhere = {
        {"VARNEL_HOST", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    for (const char* ask : {"--help", "-h"}) {
        SCOPED_TRACE(ask);
        const DemoRun r = RunDemo({"-FULLSCREEN", ask}, nowhere);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.rfind("Usage: envmap [option]...\n", 0), 0u) << r.output;
        // Options, keys and the environment, each with one of its lines.
        for (const char* line : {"  -CAPTURE_DIR=DIR ", "  F3 ", "  Alt+Enter ", "  VARNEL_HOST=qt|null ",
                                 "  VARNEL_MACHINE=FILE "})
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        EXPECT_EQ(r.log, "") << "the program ran";
    }
    const DemoRun version = RunDemo({"--version"}, nowhere);
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_EQ(version.output.rfind("envmap (Varnel) ", 0), 0u) << version.output;
    EXPECT_EQ(Count(version.output, "\n"), 1) << version.output;

    // Without them and without a display, one line that says how to run without a window.
    const DemoRun none = RunDemo({"-AUTOKILL_TIME=3"}, nowhere);
    EXPECT_EQ(none.exitCode, 1) << none.output;
    EXPECT_EQ(none.output.rfind("envmap: ", 0), 0u) << none.output;
    EXPECT_NE(none.output.find("VARNEL_HOST=null"), std::string::npos) << none.output;
    EXPECT_EQ(Count(none.output, "\n"), 1) << none.output;
    EXPECT_EQ(none.log, "");
}
