// The demo in a real window: envmap_traced on the Qt host on a virtual screen with a window
// manager (run by scripts/with-xvfb), driven by real key presses (xdotool) on the real clock.
//   F3, F2, F1   the help window: hidden, next page, previous page (told apart in screen captures)
//   Alt+Enter    full screen and back: two re-creations
//   Escape       the end of the run, exit status 0

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

namespace {

using testtext::ReadFile;

using testtext::Shell;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class DemoWindow : public testing::Test {
protected:
    std::string dir;
    pid_t pid = -1;

    void SetUp() override {
        if (!std::getenv("DISPLAY") || Shell("command -v xdotool").empty()) GTEST_SKIP() << "needs a display and xdotool";
        char pattern[] = "/tmp/demo_window.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            freopen("output.txt", "w", stdout);
            freopen("output.txt", "a", stderr);
            setenv("VARNEL_HOST", "qt", 1);
            setenv("VARNEL_DEBUG_LOG", (dir + "/debug.log").c_str(), 1);
            unsetenv("VARNEL_CLOCK");
            unsetenv("VARNEL_INPUT");
            unsetenv("VARNEL_MSGBOX");
            execl(VARNEL_ENVMAP_TRACED, VARNEL_ENVMAP_TRACED, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string Log() const { return ReadFile(dir + "/debug.log"); }

    // Waits until the log holds `count` occurrences of `needle`.
    bool WaitFor(const std::string& needle, int count, int seconds = 20) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Count(Log(), needle) >= count) return true;
            Sleep(100);
        }
        return false;
    }

    void Key(const std::string& keys) { std::system(("xdotool key " + keys).c_str()); }
    void Activate(const std::string& window) {
        std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
        Sleep(300);
    }

    // Presses F12 and waits for capture number `n` (Screen0n.bmp).
    Image Capture(int n) {
        Key("F12");
        EXPECT_TRUE(WaitFor("Varnel : Screen capture successful", n + 1)) << Log();
        char name[32];
        std::snprintf(name, sizeof name, "/Screen%02d.bmp", n);
        return ReadImage(dir + name);
    }

    // The last Tab line.
    std::string Info() {
        const std::string log = Log();
        const size_t fps = log.rfind(" fps\n");
        if (fps == std::string::npos) return "";
        const size_t start = log.rfind('\n', fps);
        return log.substr(start == std::string::npos ? 0 : start + 1, fps - start);
    }
};

// A region of a picture, for comparing what the help window covers.
Image Crop(const Image& image, int x0, int y0, int x1, int y1) {
    Image out;
    if (!image.ok()) return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.pixels.push_back(image.At(x, y));
    return out;
}

TEST_F(DemoWindow, KeysInARealWindow) {
    const std::string window = Shell("timeout 20 xdotool search --sync --onlyvisible --name 'ZANTO Environment Mapping' | head -n1");
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << ReadFile(dir + "/output.txt");
    ASSERT_TRUE(WaitFor("DemoTrace : InitView", 1)) << Log();
    Activate(window);

    // The help window: title bar only (page 0), with the description (page 1), back to page 0,
    // then hidden. The knot turns meanwhile; the help sits in the top-left corner, where the
    // background shows.
    const Image page0 = Capture(0);
    Key("F2");
    Sleep(300);
    const Image page1 = Capture(1);
    Key("F1");
    Sleep(300);
    const Image again = Capture(2);
    Key("F3");
    Sleep(300);
    const Image hidden = Capture(3);
    ASSERT_TRUE(page0.ok() && page1.ok() && again.ok() && hidden.ok());
    // The window manager may have given the window another size: the help scales with it.
    ASSERT_EQ(page0.width, hidden.width);
    const double k = page0.width / 640.0;
    auto region = [&](const Image& i, double y0, double y1) {
        return Crop(i, int(10 * k), int(y0 * k), int(300 * k), int(y1 * k));
    };
    auto bar = [&](const Image& i) { return region(i, 10, 32); };
    auto body = [&](const Image& i) { return region(i, 46, 100); };
    // The panels let a little of what is behind them show through: a wider threshold for those.
    EXPECT_LT(Compare(bar(page0), bar(page1), 48).shareOver, 0.02) << "the title bar is on both pages";
    EXPECT_GT(Compare(body(page0), body(page1), 24).shareOver, 0.3) << "page 1 adds the description";
    EXPECT_GT(Compare(body(again), body(page1), 24).shareOver, 0.3) << "F1 goes back to page 0";
    EXPECT_LT(Compare(bar(again), bar(page1), 48).shareOver, 0.02) << "with its title bar";
    EXPECT_GT(Compare(bar(page0), bar(hidden), 24).shareOver, 0.3) << "F3 hides the help";

    // Alt+Enter: full screen, then back to the window. The Tab line names the buffering (SB,
    // DB, TB) in full screen only.
    Key("Tab");
    ASSERT_TRUE(WaitFor(" fps\n", 1)) << Log();
    EXPECT_EQ(Info().find("B "), std::string::npos) << "a window: " << Info();
    Key("alt+Return");
    ASSERT_TRUE(WaitFor("DemoTrace : InitView", 2)) << Log();
    Sleep(500);
    Activate(window);
    Key("Tab");
    ASSERT_TRUE(WaitFor(" fps\n", 2)) << Log();
    EXPECT_NE(Info().find("TB"), std::string::npos) << "full screen, triple-buffered: " << Info();
    Key("alt+Return");
    ASSERT_TRUE(WaitFor("DemoTrace : InitView", 3)) << Log();
    Sleep(500);

    // Escape ends the run normally.
    Activate(window);
    Key("Escape");
    int status = -1;
    for (int i = 0; i < 100 && status == -1; ++i) {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128;
        else Sleep(100);
    }
    pid = -1;
    EXPECT_EQ(status, 0) << Log();
    const std::string log = Log();
    // The start, the window manager's resize (if it made one), and the two Alt+Enter.
    EXPECT_GE(Count(log, "DemoTrace : InitView"), 3) << log;
    EXPECT_EQ(Count(log, "DemoTrace : DestroyView"), Count(log, "DemoTrace : InitView")) << log;
    EXPECT_EQ(Count(log, "*ERROR*"), 0) << log;
    EXPECT_NE(log.find("Varnel : End of program\n"), std::string::npos) << log;
}

}  // namespace
