// Process services: debug output, the registry and version from the machine, the command line,
// system metrics, and GDI drawing into a window's framebuffer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "host/host.h"
#include "machine/machine.h"
#include "win32/command_line.h"
#include "win32/services.h"

using namespace win32test;

namespace {
// The static local runs its lambda once, so every call gives the same path and the file is removed
// only the first time. The process id keeps test processes running at the same time out of each
// other's log.
std::string LogPath() {
    static std::string path = [] {
        std::string p = testing::TempDir() + "varnel_debug_" + std::to_string(::getpid()) + ".log";
        std::remove(p.c_str());
        setenv("VARNEL_DEBUG_LOG", p.c_str(), 1);  // read on the first OutputDebugStringA
        return p;
    }();
    return path;
}
// Initialising this at namespace scope sets the environment variable before the test bodies run;
// set any later, it could miss the one time it is read.
const std::string kInitLog = LogPath();

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// The whole file is compared, so this holds only while nothing else in the process has written
// debug output before it. Empty and null strings add nothing, which is why " tail" joins "no
// newline" on one line.
TEST(Process, DebugOutputWritesExactlyTheGivenBytes) {
    OutputDebugStringA("Varnel : one\n");
    OutputDebugStringA("no newline");
    OutputDebugStringA("");
    OutputDebugStringA(nullptr);
    OutputDebugStringA(" tail\n");
    EXPECT_EQ(ReadAll(kInitLog), "Varnel : one\nno newline tail\n");
}

TEST(Process, CommandLineGetsItsQuotesBack) {
    struct Case {
        std::vector<const char*> args;
        const char* want;
    };
    // The first argument is dropped and the rest are joined by single spaces. One with a space in
    // it is quoted from just after its first '=', or as a whole when it has none: "a=b=c d"
    // becomes a="b=c d". An empty argument leaves only its separator, hence the trailing space in
    // the last row.
    const Case cases[] = {
        {{"prog"}, ""},
        {{"prog", "-FULLSCREEN", "-WIDTH=800", "demo"}, "-FULLSCREEN -WIDTH=800 demo"},
        {{"prog", "-CAPTURE_DIR=/tmp/my shots", "-AUTOKILL"}, "-CAPTURE_DIR=\"/tmp/my shots\" -AUTOKILL"},
        {{"prog", "two words"}, "\"two words\""},
        {{"prog", "a=b=c d"}, "a=\"b=c d\""},
        {{"prog", "-X=", ""}, "-X= "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(varnel::win32::BuildCommandLine(int(c.args.size()), c.args.data()), c.want);
}

TEST(Process, HelpAndVersionAreAskedForByTheirOwnArgumentsOnly) {
    using varnel::win32::Request;
    struct Case {
        std::vector<const char*> args;
        Request want;
    };
    // An argument must match whole and in the same case: "-h" asks for help, "-H" and "-help" do
    // not, nor does a "--help" inside a longer argument.
    const Case cases[] = {
        {{"envmap"}, Request::Run},
        {{"envmap", "--help"}, Request::Help},
        {{"envmap", "-FULLSCREEN", "-h"}, Request::Help},
        {{"envmap", "--version", "--help"}, Request::Version},  // the first one wins
        // The program's own options, however close, run the program.
        {{"envmap", "-HEIGHT=480", "-H", "-help", "--HELP", "-CAPTURE_DIR=--help x"}, Request::Run},
    };
    for (const Case& c : cases)
        EXPECT_EQ(varnel::win32::RequestOf(int(c.args.size()), c.args.data()), c.want) << c.args.back();
    EXPECT_EQ(varnel::win32::ProgramName("/usr/local/bin/envmap"), "envmap");
    EXPECT_EQ(varnel::win32::ProgramName("envmap"), "envmap");
}

TEST(Process, AWindowlessRunIsChosenNeverFallenInto) {
    // The cases rewrite the environment of the whole process, so each variable is saved with
    // whether it was set: unset and empty both save as "" and only the flag tells them apart.
    const char* names[] = {"VARNEL_HOST", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.emplace_back(v ? v : "", v != nullptr);
    }
    using varnel::host::HostKind;
    struct Case {
        const char* host;  // the four variables; null: unset
        const char* display;
        const char* wayland;
        const char* platform;
        bool ok;
        HostKind kind;
        // An empty text is found in any string, so the rows that succeed put no condition on the
        // error.
        const char* errorNames;  // a text the error must hold
    };
    // An explicit "null" wins even with a display present, and variables set to empty strings
    // count as unset. The kind in a failing row is a filler that is not compared.
    const Case cases[] = {
        {"null", nullptr, nullptr, nullptr, true, HostKind::Null, ""},
        {"null", ":0", nullptr, nullptr, true, HostKind::Null, ""},
        {nullptr, ":0", nullptr, nullptr, true, HostKind::Qt, ""},
        {nullptr, nullptr, "wayland-0", nullptr, true, HostKind::Qt, ""},
        {nullptr, nullptr, nullptr, "offscreen", true, HostKind::Qt, ""},
        {"qt", ":0", nullptr, nullptr, true, HostKind::Qt, ""},
        // No display and no choice: an error that says how to run without a window.
        {nullptr, nullptr, nullptr, nullptr, false, HostKind::Null, "VARNEL_HOST=null"},
        {"", "", "", "", false, HostKind::Null, "VARNEL_HOST=null"},
        {"qt", nullptr, nullptr, nullptr, false, HostKind::Null, "needs a display"},
        {"sdl", ":0", nullptr, nullptr, false, HostKind::Null, "VARNEL_HOST=sdl is not a host"},
    };
    for (const Case& c : cases) {
        // Same order as `names`, since the loop below pairs them by index. Each case sets or
        // unsets all four, so nothing is left from the case before.
        const char* values[] = {c.host, c.display, c.wayland, c.platform};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        HostKind kind = HostKind::Null;
        std::string error;
        const bool ok = varnel::host::ChooseHost(&kind, &error);
        const std::string what = std::string(c.host ? c.host : "-") + " " + (c.display ? c.display : "-");
        EXPECT_EQ(ok, c.ok) << what;
        if (ok) {
            EXPECT_EQ(kind, c.kind) << what;
        }
        EXPECT_NE(error.find(c.errorNames), std::string::npos) << what << ": " << error;
    }
    // The checks above are EXPECT, not ASSERT, so a failing case still reaches this restore.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            setenv(names[i], saved[i].first.c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST_F(Win32Test, RegistryVersionAndScreenComeFromTheMachine) {
    varnel::machine::Machine m = varnel::machine::DefaultMachine(varnel::machine::Desktop{800, 600, 16, 75});
    m.registry["HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX"]["DXSDK Samples Path"] = "/opt/dxsdk";
    m.version.major = 4;
    m.version.minor = 10;
    varnel::machine::SetCurrent(m);
    SetUp();  // a fresh state on the new machine

    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(screen, VREFRESH), 75);
    ReleaseDC(nullptr, screen);

    OSVERSIONINFOA v{};
    // The structure is zeroed, so its size field is 0 and the call is refused.
    EXPECT_FALSE(GetVersionExA(&v));  // the size must be set
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwMajorVersion, 4u);
    EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_WINDOWS));

    HKEY key;
    // The key was stored in mixed case and is opened in lower case: key names compare without
    // regard to case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\directx", 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[512];
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "DXSDK Samples Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_STREQ(value, "/opt/dxsdk");
    // The size counts the terminating null: 10 characters and 1.
    EXPECT_EQ(size, 11u);
    // Too small a buffer fails, but the size needed is still written back, so a caller can
    // allocate 11 bytes and ask again.
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "DXSDK Samples Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_FILE_NOT_FOUND);
    // A key on the way to a value exists; a sibling does not.
    HKEY parent;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft", 0, KEY_READ, &parent), ERROR_SUCCESS);
    RegCloseKey(parent);
    HKEY none;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectXX", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value; once closed, it is refused by a second close
    // and by a query alike.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "DXSDK Samples Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_INVALID_HANDLE);

    // WM_DISPLAYCHANGE follows a change of the desktop mode, once.
    HWND h = MakeWindow();
    Log().clear();
    // The second call names the mode already in force and must send nothing. There is no Drain
    // before the check, so the message has to reach the window procedure during the call itself.
    varnel::win32::SetDesktopMode(640, 480, 32);
    varnel::win32::SetDesktopMode(640, 480, 32);
    ASSERT_EQ(Messages({WM_DISPLAYCHANGE}).size(), 1u);
    // The colour depth travels in wParam, the width and height in the low and high words of
    // lParam.
    EXPECT_EQ(Log().back().wp, WPARAM(32));
    EXPECT_EQ(Log().back().lp, MAKELPARAM(640, 480));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    DestroyWindow(h);
    // The current machine outlives this test, so a default one replaces the registry and version
    // set above.
    varnel::machine::SetCurrent(varnel::machine::DefaultMachine(varnel::machine::Desktop{}));
}

TEST_F(Win32Test, GdiDrawsIntoTheClientFramebuffer) {
    // A bare pop-up has no caption or border, so the client area is the full 40 x 20 asserted
    // below.
    HWND h = MakeWindow(WS_POPUP, 0, 0, 40, 20);
    HDC dc = GetDC(h);
    ASSERT_TRUE(dc);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Without a pen the fill stops one pixel short: callers pass right + 1, bottom + 1.
    Rectangle(dc, 2, 2, 6, 5);
    // The reverse pairing: the pen draws the border and the null brush leaves the inside
    // untouched.
    SelectObject(dc, GetStockObject(WHITE_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 10, 0, 14, 4);
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Paused", 6, &extent));
    // Each character advances 12 pixels, whatever its shape, in a cell 16 high.
    EXPECT_EQ(extent.cx, 6 * 12);
    EXPECT_EQ(extent.cy, 16);
    // Without this the text cell would be filled with the background colour, and the blank pixel
    // checked beside the glyph would not be 0.
    SetBkMode(dc, TRANSPARENT);
    // A COLORREF keeps red in its low byte, while the framebuffer has it in bits 16 to 23: this
    // 0x0000FF must be read back as 0xFF0000.
    SetTextColor(dc, RGB(255, 0, 0));
    TextOutA(dc, 20, 2, "I", 1);
    ReleaseDC(h, dc);

    varnel::win32::Framebuffer fb;
    ASSERT_TRUE(varnel::win32::BeginFramebufferAccess(h, &fb));
    ASSERT_EQ(fb.width, 40);
    ASSERT_EQ(fb.height, 20);
    // The pitch counts pixels, not bytes. `fb` is captured by reference, so the same lambda serves
    // the second access below.
    auto at = [&](int x, int y) { return fb.pixels[y * fb.pitch + x]; };
    // The fill from (2,2) to (6,5) covers columns 2 to 4 and rows 2 to 3.
    EXPECT_EQ(at(2, 2), 0xFFFFFFu);
    EXPECT_EQ(at(4, 3), 0xFFFFFFu);
    EXPECT_EQ(at(5, 3), 0u);  // right edge excluded
    EXPECT_EQ(at(4, 4), 0u);  // bottom edge excluded
    EXPECT_EQ(at(1, 2), 0u);
    // An outline only, on the inside of the rectangle.
    EXPECT_EQ(at(10, 0), 0xFFFFFFu);
    // The outline spans columns 10 to 13 and rows 0 to 3, so this is its last corner and (14,0)
    // lies outside.
    EXPECT_EQ(at(13, 3), 0xFFFFFFu);
    EXPECT_EQ(at(11, 1), 0u);
    EXPECT_EQ(at(14, 0), 0u);
    varnel::win32::EndFramebufferAccess(h, nullptr);
    // The 'I' glyph's top bar: dots 1..3 of row 0, two pixels each, one pixel in from the cell.
    ASSERT_TRUE(varnel::win32::BeginFramebufferAccess(h, &fb));
    // Text starts at (20,2). Dot 1 begins at x = 20 + 1 + 1 * 2 = 23 and row 0 at y = 2 + 1 = 3; x
    // = 21 belongs to the blank dot 0.
    EXPECT_EQ(at(20 + 3, 3), 0xFF0000u);
    EXPECT_EQ(at(20 + 1, 3), 0u);
    varnel::win32::EndFramebufferAccess(h, nullptr);
    EXPECT_EQ(ReleaseDC(h, dc), 0);  // already released
}
