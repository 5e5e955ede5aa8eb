// The real window: the demo and the sample program on the Qt host, on a virtual screen with a
// window manager (scripts/with-xvfb --wm-keys wm-keys.conf), driven by real key presses and
// clicks (xdotool) on the real clock, and checked through their debug logs, their screen captures
// and screenshots of the screen (left in screens/ as PNG).
//   ModesFromTheKeyboard   Alt+M, the arrows and Enter choose a 16-bit mode on the 32-bit desktop;
//                          the question is answered with a click; in full screen a menu opens
//                          and one Escape closes it, F1, F2 and F3 work and the 4:3 mode is shown
//                          as large as the 5:4 screen allows, between black bars; Alt+Enter
//                          returns to the window with its menu bar and its former client size,
//                          the picture over the whole client area; Escape ends with 0
//   ModesWithTheMouse      clicks on Modes and on a 16-bit mode, the question answered by
//                          VARNEL_MSGBOX=ok; keys still work after the window manager took an Alt
//                          combination for itself; the window manager closes the window
//   DesktopDepthMode       a mode of the desktop's depth chosen in a window sizes the client area;
//                          the window manager forces its own size on the window, over which the
//                          picture is shown scaled
//   TheWindowManagerKnowsTheLimits  the size hints say the smallest and largest client sizes the
//                          window procedure allows; the window manager's maximise reaches it as
//                          WM_SIZING and WM_SIZE, and the picture fills the larger window
//   EscapeGivesTheKeysBack one Escape closes a menu opened from the keyboard or with the mouse,
//                          and the next key is the program's
//   ADisplayThatCannotBeOpened  one line and exit status 1, with a display that does not answer
//                          or without any
//   SampleMenuKeys         Alt+letter, the lone Alt tap and Alt+Enter, as the sample's messages
//                          show them
// The window manager (matchbox) gives every window the whole screen, whatever its hints say; the
// program takes that as a user's resize, limited by its WM_SIZING: the tests wait for the
// start-up to settle and look at the client area the window really has.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "common/xwd_image.h"

namespace {

constexpr int kMenuHeight = 20;  // the Qt host's menu bar
const char* const kDemoTitle = "ZANTO Environment Mapping";

using testtext::Shell;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using testtext::ReadFile;

using testtext::Count;

// Presses keys the way a person does, one combination after another (xdotool's names).
void Keys(const std::string& keys) {
    std::system(("xdotool key --delay 120 " + keys).c_str());
    Pause(200);
}

void Click(int x, int y) {
    std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str());
    Pause(300);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// A window's place on the screen (xwininfo's; xdotool counts the offset of a window manager's
// frame twice) and size.
Geometry WindowGeometry(const std::string& id) {
    Geometry g;
    std::istringstream in(Shell("xwininfo -id " + id + " 2>/dev/null"));
    std::string line;
    auto value = [&](const char* label, int* out) {
        size_t at = line.find(label);
        if (at != std::string::npos) *out = std::atoi(line.c_str() + at + std::strlen(label));
    };
    while (std::getline(in, line)) {
        value("Absolute upper-left X:", &g.x);
        value("Absolute upper-left Y:", &g.y);
        value("Width:", &g.width);
        value("Height:", &g.height);
    }
    return g;
}

// Whether two colours are the same within `tolerance` in every channel.
bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The share of pixels of `area` that differ by more than `threshold` in some channel.
double ShareDiffering(const QImage& a, const QImage& b, const QRect& area, int threshold) {
    int differing = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all)
            if (!Near(a.pixel(x, y), b.pixel(x, y), threshold)) ++differing;
    return all ? double(differing) / all : 0;
}

// The light grey of the menus of the Qt host's style.
bool MenuGrey(QRgb c) { return Near(c, qRgb(0xEF, 0xEF, 0xEF), 6); }

// A pop-up menu under the bar: its left edge and its last row, found from the first run of the
// menus' grey at least 60 pixels long on row `row`.
bool FindPopup(const QImage& screen, int row, int* left, int* bottom) {
    for (int x = 0; x + 60 < screen.width(); ++x) {
        bool run = true;
        for (int i = 0; i < 60 && run; ++i) run = MenuGrey(screen.pixel(x + i, row));
        if (!run) continue;
        *left = x;
        int y = row;
        while (y + 1 < screen.height() && MenuGrey(screen.pixel(x + 2, y + 1))) ++y;
        *bottom = y;
        return true;
    }
    return false;
}

// The default button of a message box (its first, framed in black, dotted where it has the
// focus): the middle of the longest dark run (gaps of up to three pixels bridged) on the top row
// of the lowest block of rows holding dark pixels.
bool FindDefaultButton(const QImage& box, QPoint* at) {
    auto dark = [&](int x, int y) {
        QRgb c = box.pixel(x, y);
        return qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80;
    };
    auto rowHasDark = [&](int y) {
        for (int x = 0; x < box.width(); ++x)
            if (dark(x, y)) return true;
        return false;
    };
    int y = box.height() - 1;
    while (y > 0 && !rowHasDark(y)) --y;
    if (y <= 0) return false;
    // Up through the block of the buttons (rows with dark pixels, gaps of a few rows allowed).
    int top = y, gap = 0;
    for (int r = y - 1; r > 0 && gap < 6; --r) {
        if (rowHasDark(r)) {
            top = r;
            gap = 0;
        } else {
            ++gap;
        }
    }
    int bestStart = -1, bestLength = 0;
    for (int x = 0; x < box.width();) {
        if (!dark(x, top)) {
            ++x;
            continue;
        }
        int start = x, end = x;
        while (x < box.width() && x - end <= 4) {
            if (dark(x, top)) end = x;
            ++x;
        }
        if (end + 1 - start > bestLength) bestStart = start, bestLength = end + 1 - start;
    }
    if (bestLength < 20) return false;
    *at = QPoint(bestStart + bestLength / 2, top + 8);
    return true;
}

// A program on the Qt host in a directory of its own, its output and debug log kept there.
class RealWindow : public testing::Test {
protected:
    std::string dir;
    std::string shots;
    pid_t pid = -1;

    void SetUp() override {
        if (!std::getenv("DISPLAY") || Shell("command -v xdotool").empty() || Shell("command -v xwd").empty() ||
            Shell("command -v xwininfo").empty())
            GTEST_SKIP() << "needs a display, xdotool, xwd and xwininfo";
        char pattern[] = "/tmp/qt_window.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        shots = VARNEL_SCREENS;
        mkdir(shots.c_str(), 0755);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void Start(const char* program, const std::map<std::string, std::string>& env = {}) {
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
            unsetenv("VARNEL_MACHINE");
            for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    std::string Log() const { return ReadFile(dir + "/debug.log"); }
    std::string Output() const { return ReadFile(dir + "/output.txt"); }
    std::string Both() const { return "--- debug log\n" + Log() + "--- output\n" + Output(); }

    bool WaitFor(const std::string& needle, int count, int seconds = 20) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Count(Log(), needle) >= count) return true;
            Pause(100);
        }
        return false;
    }

    // The program's window (the largest visible one with that name).
    std::string Window(const std::string& title) {
        std::string best;
        int area = 0;
        for (int i = 0; i < 100 && best.empty(); ++i) {
            std::istringstream ids(Shell("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null"));
            std::string id;
            while (ids >> id) {
                Geometry g = WindowGeometry(id);
                if (g.width * g.height > area) best = id, area = g.width * g.height;
            }
            if (best.empty()) Pause(200);
        }
        return best;
    }

    void Activate(const std::string& window) {
        std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
        Pause(300);
    }

    // Waits for the first set-up, then until no set-up has come for a second and a half (the
    // window manager may resize the new window); returns the number of set-ups.
    int Settle(const std::string& setup) {
        EXPECT_TRUE(WaitFor(setup, 1)) << Both();
        int count = Count(Log(), setup), still = 0;
        while (still < 15) {
            Pause(100);
            int now = Count(Log(), setup);
            still = now == count ? still + 1 : 0;
            count = now;
        }
        return count;
    }

    // Tab: the shell's line of size, depth, Z, buffering and frame rate.
    std::string Info() {
        int before = Count(Log(), " fps\n");
        Keys("Tab");
        EXPECT_TRUE(WaitFor(" fps\n", before + 1)) << Both();
        const std::string log = Log();
        const size_t fps = log.rfind(" fps\n");
        if (fps == std::string::npos) return "";
        const size_t start = log.rfind('\n', fps);
        return log.substr(start == std::string::npos ? 0 : start + 1, fps + 4 - (start + 1));
    }

    // F12: capture number `n` (ScreenNN.bmp).
    QImage Capture(int n) {
        Keys("F12");
        EXPECT_TRUE(WaitFor("Varnel : Screen capture successful", n + 1)) << Both();
        char name[32];
        std::snprintf(name, sizeof name, "/Screen%02d.bmp", n);
        QImage image(QString::fromStdString(dir + name));
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // The whole screen, saved as screens/NAME.png for people to look at.
    QImage Screenshot(const std::string& name, const std::string& window = "") {
        const std::string xwd = dir + "/" + name + ".xwd";
        std::system(("xwd -silent " + (window.empty() ? std::string("-root") : "-id " + window) + " -out " + xwd).c_str());
        std::string error;
        QImage image = ReadXwd(xwd, &error);
        EXPECT_FALSE(image.isNull()) << error;
        if (!image.isNull()) image.save(QString::fromStdString(shots + "/" + name + ".png"), "PNG");
        return image;
    }

    // The exit status, or -1 when the program has not ended within `seconds`.
    int Status(int seconds = 15) {
        for (int i = 0; i < seconds * 10; ++i) {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            }
            Pause(100);
        }
        return -1;
    }

    // Answers the message box that has the demo's title with a click on its default button.
    void ClickDefaultButton(const std::string& title, const std::string& shot) {
        std::string box;
        for (int i = 0; i < 100 && box.empty(); ++i) {
            std::istringstream ids(Shell("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null"));
            std::string id;
            while (ids >> id)
                if (WindowGeometry(id).width < 800) box = id;
            if (box.empty()) Pause(100);
        }
        ASSERT_FALSE(box.empty()) << "no message box appeared\n" << Both();
        Pause(500);
        const Geometry g = WindowGeometry(box);
        QImage picture = Screenshot(shot, box);
        QPoint button;
        ASSERT_TRUE(FindDefaultButton(picture, &button)) << "no button in the message box: " << shots << "/" << shot << ".png";
        Click(g.x + button.x(), g.y + button.y());
    }
};

// Width, height and depth of a Tab line ("640x480x16  Z  TB   60 fps").
struct Mode {
    unsigned width = 0, height = 0, bpp = 0;
};
Mode ModeOf(const std::string& info) {
    Mode m;
    std::sscanf(info.c_str(), "%ux%ux%u", &m.width, &m.height, &m.bpp);
    return m;
}
bool Buffered(const std::string& info) {
    return info.find(" SB ") != std::string::npos || info.find(" DB ") != std::string::npos ||
           info.find(" TB ") != std::string::npos;
}

// Points of the picture where only the background shows (the knot turns in the middle, the help
// window sits in the top-left corner): its other three corners.
std::vector<QPoint> StillPoints(const QImage& capture) {
    const int w = capture.width(), h = capture.height();
    return {{w - 6, 3}, {w - 6, h - 6}, {5, h - 6}};
}

// Whether `screen` shows `capture` with its top-left corner at `origin`, scaled by `scale` in each
// direction (nearest sampling, as the host presents full screen).
::testing::AssertionResult Shows(const QImage& screen, const QImage& capture, QPoint origin, double sx, double sy) {
    for (QPoint p : StillPoints(capture)) {
        QPoint s(origin.x() + int((p.x() + 0.5) * sx), origin.y() + int((p.y() + 0.5) * sy));
        if (s.x() < 0 || s.y() < 0 || s.x() >= screen.width() || s.y() >= screen.height())
            return ::testing::AssertionFailure() << "picture point (" << p.x() << ", " << p.y() << ") falls off the screen";
        // The screen shows the frame buffer as it is; the capture of a 16-bit mode widens it again.
        if (!Near(screen.pixel(s), capture.pixel(p), 10))
            return ::testing::AssertionFailure() << "screen (" << s.x() << ", " << s.y() << ") is " << std::hex
                                                 << (screen.pixel(s) & 0xFFFFFF) << ", the picture's (" << std::dec
                                                 << p.x() << ", " << p.y() << ") " << std::hex
                                                 << (capture.pixel(p) & 0xFFFFFF);
    }
    return ::testing::AssertionSuccess();
}

// The client area of a window under its menu bar, on the screen.
QRect ClientArea(const Geometry& frame) {
    return QRect(frame.x, frame.y + kMenuHeight, frame.width, frame.height - kMenuHeight);
}

// Whether `screen` shows `capture` over the whole of `area`, scaled to it: no black margin.
::testing::AssertionResult ShowsOver(const QImage& screen, const QImage& capture, const QRect& area) {
    return Shows(screen, capture, area.topLeft(), double(area.width()) / capture.width(),
                 double(area.height()) / capture.height());
}

// Where a picture of `picture` goes on a screen of `screen` keeping its aspect ratio: centred, as
// large as fits.
QRect FittedArea(QSize picture, QSize screen) {
    QSize fitted = picture.scaled(screen, Qt::KeepAspectRatio);
    return QRect(QPoint((screen.width() - fitted.width()) / 2, (screen.height() - fitted.height()) / 2), fitted);
}

bool Black(QRgb c) { return Near(c, qRgb(0, 0, 0), 8); }

}  // namespace

TEST_F(RealWindow, ModesFromTheKeyboard) {
    Start(VARNEL_ENVMAP);
    const std::string window = Window(kDemoTitle);
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    int setups = Settle("** Varnel Initialising D3D **");
    Activate(window);

    // The window as it is: its client size (whatever the window manager made of it) and picture.
    const std::string before = Info();
    const Mode windowed = ModeOf(before);
    ASSERT_GT(windowed.width, 0u) << before;
    EXPECT_FALSE(Buffered(before)) << before;
    const QImage capture0 = Capture(0);
    EXPECT_EQ(capture0.width(), int(windowed.width));
    EXPECT_EQ(capture0.height(), int(windowed.height));
    const Geometry frame = WindowGeometry(window);
    const QImage screen0 = Screenshot("keyboard_1_window");

    // Alt+M opens Modes with its first item highlighted; Up wraps round to the last mode,
    // 640x480 in 16 bits; Enter chooses it. The desktop has 32 bits: the question comes first.
    Keys("alt+m");
    Pause(300);
    Screenshot("keyboard_2_modes_menu");
    Keys("Up");
    Keys("Return");
    ClickDefaultButton(kDemoTitle, "keyboard_3_question");
    ASSERT_TRUE(WaitFor("** Varnel Initialising D3D **", setups + 1)) << Both();
    ++setups;
    Pause(1000);
    Activate(window);
    const std::string full = Info();
    EXPECT_EQ(full.rfind("640x480x16", 0), 0u) << full;
    EXPECT_TRUE(Buffered(full)) << "full screen names its buffering: " << full;

    // A menu opened in full screen, where the bar is hidden, closes with one Escape and gives
    // the keys back.
    Keys("alt+m");
    Pause(300);
    Screenshot("keyboard_4_full_screen_menu");
    Keys("Escape");

    // The help window in full screen: F2 adds the description, F1 takes it away, F3 hides it.
    const QImage page0 = Capture(1);
    Keys("F2");
    const QImage page1 = Capture(2);
    Keys("F1");
    const QImage again = Capture(3);
    Keys("F3");
    const QImage hidden = Capture(4);
    ASSERT_FALSE(page0.isNull() || page1.isNull() || again.isNull() || hidden.isNull());
    ASSERT_EQ(page0.size(), QSize(640, 480));
    const QRect bar(10, 10, 290, 22), body(10, 46, 290, 54);
    EXPECT_LT(ShareDiffering(page0, page1, bar, 48), 0.02) << "the title bar is on both pages";
    EXPECT_GT(ShareDiffering(page0, page1, body, 24), 0.3) << "F2 adds the description";
    EXPECT_GT(ShareDiffering(again, page1, body, 24), 0.3) << "F1 goes back to the first page";
    EXPECT_GT(ShareDiffering(page0, hidden, bar, 24), 0.3) << "F3 hides the help";

    // The emulated mode keeps its aspect ratio on the screen, as large as fits, without menu bar
    // or frame: 640x480 on 1280x1024 is 1280x960 between black bars above and below.
    const QImage screen1 = Screenshot("keyboard_5_full_screen");
    const QRect fitted = FittedArea(QSize(640, 480), screen1.size());
    EXPECT_TRUE(ShowsOver(screen1, hidden, fitted)) << shots << "/keyboard_5_full_screen.png";
    if (fitted.top() > 0) {
        EXPECT_TRUE(Black(screen1.pixel(screen1.width() / 2, fitted.top() / 2)));
        EXPECT_TRUE(Black(screen1.pixel(screen1.width() / 2, (fitted.bottom() + screen1.height()) / 2)));
    }

    // Alt+Enter: back to the window, its menu bar and exactly its former client size.
    Keys("alt+Return");
    ASSERT_TRUE(WaitFor("** Varnel Initialising D3D **", setups + 1)) << Both();
    ++setups;
    Pause(1000);
    Activate(window);
    const std::string after = Info();
    EXPECT_EQ(ModeOf(after).width, windowed.width) << after;
    EXPECT_EQ(ModeOf(after).height, windowed.height) << after;
    EXPECT_FALSE(Buffered(after)) << after;
    const QImage capture5 = Capture(5);
    EXPECT_EQ(capture5.size(), capture0.size());
    const QImage screen2 = Screenshot("keyboard_6_window_again");
    // The picture covers the client area the window really has, before and after (scaled where
    // the window manager keeps the window larger than the size the program allows).
    EXPECT_TRUE(ShowsOver(screen0, capture0, ClientArea(frame))) << shots << "/keyboard_1_window.png";
    const Geometry frameAgain = WindowGeometry(window);
    EXPECT_TRUE(ShowsOver(screen2, capture5, ClientArea(frameAgain))) << shots << "/keyboard_6_window_again.png";
    // The menu bar is back where the picture was in full screen.
    const QPoint onBar(frameAgain.x + frameAgain.width / 2, frameAgain.y + kMenuHeight / 2);
    EXPECT_TRUE(MenuGrey(screen2.pixel(onBar))) << std::hex << (screen2.pixel(onBar) & 0xFFFFFF);
    EXPECT_FALSE(MenuGrey(screen1.pixel(onBar)));

    // Escape ends the run normally.
    Keys("Escape");
    EXPECT_EQ(Status(), 0) << Both();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "*ERROR*"), 0) << log;
    EXPECT_NE(log.find("Varnel : End of program"), std::string::npos) << log;
}

TEST_F(RealWindow, ModesWithTheMouse) {
    Start(VARNEL_ENVMAP, {{"VARNEL_MSGBOX", "ok"}});
    const std::string window = Window(kDemoTitle);
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    int setups = Settle("** Varnel Initialising D3D **");
    Activate(window);
    const Geometry frame = WindowGeometry(window);

    // Where the Modes title is: Alt+M opens its pop-up right under it. Escape leaves the menus,
    // and keys are the program's again.
    Keys("alt+m");
    Pause(300);
    int left = 0, bottom = 0;
    ASSERT_TRUE(FindPopup(Screenshot("mouse_1_modes_from_keyboard"), frame.y + kMenuHeight + 30, &left, &bottom))
        << shots << "/mouse_1_modes_from_keyboard.png";
    Keys("Escape");
    ASSERT_FALSE(Info().empty());

    // A click on the title opens the pop-up; a click on its last item chooses 640x480 in 16 bits.
    Click(left + 12, frame.y + kMenuHeight / 2);
    Pause(500);
    int left2 = 0, bottom2 = 0;
    ASSERT_TRUE(FindPopup(Screenshot("mouse_2_modes_clicked"), frame.y + kMenuHeight + 30, &left2, &bottom2));
    EXPECT_EQ(left2, left);
    Click(left2 + 30, bottom2 - 9);
    ASSERT_TRUE(WaitFor("** Varnel Initialising D3D **", setups + 1)) << Both();
    EXPECT_NE(Output().find("-> IDOK"), std::string::npos) << "the question was answered\n" << Both();
    Pause(1000);
    Activate(window);
    const std::string full = Info();
    EXPECT_EQ(full.rfind("640x480x16", 0), 0u) << full;
    EXPECT_TRUE(Buffered(full)) << full;

    // The window manager takes Alt+N for itself, the release of Alt with it: the keys that follow
    // are still plain keys.
    Keys("alt+n");
    Pause(300);
    Activate(window);
    const std::string still = Info();
    EXPECT_EQ(still.rfind("640x480x16", 0), 0u) << "Tab after Alt+N: " << still;

    // The window manager closes the window, as a close button does.
    Keys("alt+F4");
    EXPECT_EQ(Status(), 0) << Both();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "*ERROR*"), 0) << log;
    EXPECT_NE(log.find("Varnel : End of program"), std::string::npos) << log;
}

TEST_F(RealWindow, DesktopDepthMode) {
    Start(VARNEL_ENVMAP);
    const std::string window = Window(kDemoTitle);
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    int setups = Settle("** Varnel Initialising D3D **");
    Activate(window);

    // Modes: Full Screen, a separator, then the 32-bit modes from the screen's size down to
    // 640x480, the sixth of them on the virtual screen of 1280x1024.
    Keys("alt+m Down Down Down Down Down Down Return");
    ASSERT_TRUE(WaitFor("** Varnel Initialising D3D **", setups + 1)) << Both();
    Pause(1000);
    Activate(window);
    const std::string info = Info();
    EXPECT_EQ(info.rfind("640x480x32", 0), 0u) << info;
    EXPECT_FALSE(Buffered(info)) << "still a window: " << info;
    const QImage capture = Capture(0);
    EXPECT_EQ(capture.size(), QSize(640, 480));
    // The window manager keeps the window at its own size: the picture fills it, scaled.
    const QImage screen = Screenshot("desktop_depth_window");
    EXPECT_TRUE(ShowsOver(screen, capture, ClientArea(WindowGeometry(window)))) << shots << "/desktop_depth_window.png";

    Keys("Escape");
    EXPECT_EQ(Status(), 0) << Both();
}

TEST_F(RealWindow, TheWindowManagerKnowsTheLimits) {
    Start(VARNEL_ENVMAP);
    const std::string window = Window(kDemoTitle);
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    const int setups = Settle("** Varnel Initialising D3D **");
    Activate(window);

    // The size hints: the smallest client area the shell allows (128 x 128) and its largest
    // (1024 x 768 on this screen), each under the menu bar.
    const std::string hints = Shell("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 128 by 148"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 1024 by 788"), std::string::npos) << hints;

    // The window manager maximises every window to the screen, hints or not: the window
    // procedure hears of that size (WM_SIZING, then WM_SIZE and a set-up) and takes the largest
    // it allows; the picture is scaled over the whole client area, no black margin.
    const Geometry frame = WindowGeometry(window);
    const QRect client = ClientArea(frame);
    ASSERT_GT(client.width(), 1024) << "the window manager left the window at its size";
    EXPECT_GE(setups, 2) << Both();
    const std::string info = Info();
    EXPECT_EQ(info.rfind("1024x768x32", 0), 0u) << info;
    const QImage capture = Capture(0);
    ASSERT_EQ(capture.size(), QSize(1024, 768));
    const QImage screen = Screenshot("limits_maximised");
    EXPECT_TRUE(ShowsOver(screen, capture, client)) << shots << "/limits_maximised.png";
    const QPoint corner(client.right() - 1, client.bottom() - 1);
    EXPECT_FALSE(Black(screen.pixel(corner))) << shots << "/limits_maximised.png";

    Keys("Escape");
    EXPECT_EQ(Status(), 0) << Both();
}

TEST_F(RealWindow, EscapeGivesTheKeysBack) {
    Start(VARNEL_ENVMAP);
    const std::string window = Window(kDemoTitle);
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    Settle("** Varnel Initialising D3D **");
    Activate(window);
    const Geometry frame = WindowGeometry(window);
    const QRect bar(10, 10, 290, 22);  // the help window's title bar in the picture

    // Alt+O opens Options; one Escape closes it, and F3 at once hides the help window.
    const QImage shown = Capture(0);
    Keys("alt+o");
    Pause(300);
    Screenshot("escape_1_options_from_keyboard");
    Keys("Escape");
    Keys("F3");
    const QImage hidden = Capture(1);
    ASSERT_FALSE(shown.isNull() || hidden.isNull());
    EXPECT_GT(ShareDiffering(shown, hidden, bar, 24), 0.3) << "F3 after Escape hid the help window";

    // The same with the mouse: a click on Modes (where Alt+M shows it), Escape, and F3 shows
    // the help again.
    int left = 0, bottom = 0;
    Keys("alt+m");
    Pause(300);
    ASSERT_TRUE(FindPopup(Screenshot("escape_2_modes_from_keyboard"), frame.y + kMenuHeight + 30, &left, &bottom));
    Keys("Escape");
    Click(left + 12, frame.y + kMenuHeight / 2);
    Pause(300);
    int left2 = 0, bottom2 = 0;
    EXPECT_TRUE(FindPopup(Screenshot("escape_3_modes_clicked"), frame.y + kMenuHeight + 30, &left2, &bottom2))
        << "the click opened no menu: " << shots << "/escape_3_modes_clicked.png";
    Keys("Escape");
    Keys("F3");
    const QImage again = Capture(2);
    EXPECT_LT(ShareDiffering(shown, again, bar, 48), 0.05) << "F3 after Escape showed the help window again";
    Screenshot("escape_4_after");

    Keys("Escape");
    EXPECT_EQ(Status(), 0) << Both();
}

TEST_F(RealWindow, ADisplayThatCannotBeOpened) {
    // A display number that no server answers on.
    int free = 90;
    while (free < 200 && access(("/tmp/.X11-unix/X" + std::to_string(free)).c_str(), F_OK) == 0) ++free;
    const std::string display = ":" + std::to_string(free);
    struct Case {
        const char* display;  // null: no DISPLAY at all
        std::string line;     // the whole output
    } cases[] = {
        {display.c_str(), "envmap: cannot open display " + display + "\n"},
        {nullptr, "envmap: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); set "
                  "VARNEL_HOST=null to run without a window\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "no DISPLAY");
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            freopen("output.txt", "w", stdout);
            freopen("output.txt", "a", stderr);
            unsetenv("VARNEL_HOST");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            if (c.display)
                setenv("DISPLAY", c.display, 1);
            else
                unsetenv("DISPLAY");
            execl(VARNEL_ENVMAP, VARNEL_ENVMAP, "-FULLSCREEN", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Status(), 1) << Output();
        EXPECT_EQ(Output(), c.line);
    }
}

TEST_F(RealWindow, SampleMenuKeys) {
    Start(VARNEL_SAMPLE, {{"VARNEL_MSGBOX", "cancel"}});
    const std::string window = Window("Varnel sample");
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << Both();
    ASSERT_TRUE(WaitFor("WM_ACTIVATEAPP 1", 1)) << Both();
    Pause(1000);
    Activate(window);

    // The lines the sample wrote since `from`, in order.
    auto since = [&](size_t from) { return Log().substr(std::min(from, Log().size())); };
    // Whether `lines` appear in `text` in this order.
    auto inOrder = [](const std::string& text, const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const auto& line : lines) {
            at = text.find(line + "\n", at);
            if (at == std::string::npos) return false;
            at += line.size();
        }
        return true;
    };

    // Alt+V opens View; Enter chooses its first item.
    size_t mark = Log().size();
    Keys("alt+v");
    Keys("Return");
    ASSERT_TRUE(WaitFor("checked 0", 1)) << Both();
    EXPECT_TRUE(inOrder(since(mark), {"WM_SYSCOMMAND F100", "WM_ENTERMENULOOP", "WM_INITMENUPOPUP 1",
                                      "WM_EXITMENULOOP", "WM_COMMAND 200 from menu", "checked 0"}))
        << since(mark);

    // A lone Alt tap opens the menu loop on the bar; Escape leaves it (it does not end the
    // program, as the Escape accelerator would); F2 is the program's again.
    mark = Log().size();
    Keys("alt");
    Keys("Escape");
    Keys("F2");
    ASSERT_TRUE(WaitFor("answer IDCANCEL", 1)) << Both();
    EXPECT_TRUE(inOrder(since(mark), {"WM_SYSCOMMAND F100", "WM_ENTERMENULOOP", "WM_EXITMENULOOP",
                                      "WM_COMMAND 100 from accelerator", "answer IDCANCEL"}))
        << since(mark);
    EXPECT_EQ(Count(since(mark), "WM_INITMENUPOPUP"), 0) << since(mark);

    // Alt+Enter is the accelerator's and opens no menu.
    mark = Log().size();
    Keys("alt+Return");
    ASSERT_TRUE(WaitFor("toggle 1", 1)) << Both();
    Keys("alt+Return");
    ASSERT_TRUE(WaitFor("toggle 2", 1)) << Both();
    EXPECT_EQ(Count(since(mark), "WM_ENTERMENULOOP"), 0) << since(mark);
    EXPECT_EQ(Count(since(mark), "WM_SYSCOMMAND F100"), 0) << since(mark);

    // Alt+F, then Down past the separator to Exit and round again to the first item.
    mark = Log().size();
    Keys("alt+f Down Down Return");
    ASSERT_TRUE(WaitFor("answer IDCANCEL", 2)) << Both();
    EXPECT_TRUE(inOrder(since(mark), {"WM_ENTERMENULOOP", "WM_INITMENUPOPUP 0", "WM_EXITMENULOOP",
                                      "WM_COMMAND 100 from menu", "answer IDCANCEL"}))
        << since(mark);

    // Escape: the program's exit.
    Keys("Escape");
    EXPECT_EQ(Status(), 3) << Both();
}
