// The command line: the shell's options and the application's share of the line.
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

class CommandLineTest : public ShellTest {
protected:
    // The base has to run first, because it clears the tables that MakeWindowMachine fills. The
    // loops below call this again for each case, which gives every line a fresh state with modes 0
    // to 5.
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindowMachine();
    }
    // The parser takes a writable string, so it gets a private copy and the caller's text stays
    // intact.
    void Parse(const std::string& line) {
        std::string copy = line;
        D3DFEParseCommandLine(copy.data());
    }
    // Converts the result to a std::string, which relies on the buffer being terminated even when
    // nothing is left for the application.
    std::string AppLine(const std::string& line) {
        char app[D3DFE_APPCOMMANDLINE_SIZE];
        D3DFEMakeAppCommandLine(line.c_str(), app, sizeof(app));
        return app;
    }
};

// Each row gives the full outcome, defaults included: 20 frames, no capture (-1), double buffering
// and no setting (-1). An option that disturbs a value it should not touch therefore fails its
// row.
struct ParseCase {
    const char* line;
    DWORD flagsSet;     // bits that must be set afterwards
    DWORD flagsClear;   // bits that must be clear afterwards
    int mode;           // expected nMode; -2 = the default mode (unchanged)
    DWORD windowWidth;  // expected dwWindowWidth
    BOOL autoKill;
    int autoKillFrames, captureFrame, buffering;
    DWORD depth, stencil, cmdBpp;
    int setting;
};

// Without -BPP a full-screen size is looked up at the desktop's 16 bits, giving mode 4; with
// -bpp=32 it is mode 1. A size without a mode leaves the default. Values out of range, unreadable
// or overflowing are ignored, with two special cases: -BPP=8 resets an earlier depth to 0, and a
// negative AUTOKILL_TIME still turns the auto-kill on but keeps 20 frames. A tab does not end an
// option, so -FULLSCREEN followed by one is not recognised.
TEST_F(CommandLineTest, Options) {
    const DWORD FS = D3DFE_FULLSCREEN, RGB = D3DFE_RGBDEVICE, REF = D3DFE_REFDEVICE;
    const ParseCase cases[] = {
        // line                                       set   clear mode win   kill n   cap buf dep st bpp set
        {"-fullscreen -width=800 -height=600 demo",   FS,   0,    4,   640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-fullscreen -width=800 -height=600 -bpp=32", FS,  0,    1,   640,  0,   20, -1, 2,  0,  0, 32, -1},
        {"-fullscreen -width=1280 -height=1024",      FS,   0,    -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-WIDTH=5000",                               0,    FS,   -2,  5000, 0,   20, -1, 2,  0,  0, 0,  -1},
        {"-AUTOKILL_TIME=-5",                         0,    0,    -2,  640,  1,   20, -1, 2,  0,  0, 0,  -1},
        {"-AUTOKILL_TIME=30 -CAPTURE=20",             0,    0,    -2,  640,  1,   30, 20, 2,  0,  0, 0,  -1},
        {"AUTOKILL",                                  0,    0,    -2,  640,  1,   20, -1, 2,  0,  0, 0,  -1},
        {"-REFDEVICE -RGBDEVICE",                     RGB,  REF,  -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-RGBDEVICE -REFDEVICE",                     RGB | REF, 0, -2, 640, 0,   20, -1, 2,  0,  0, 0,  -1},
        {"-BUFFER=4 -STENCIL=3 -DEPTH=20",            0,    0,    -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-buffer=3 -stencil=8 -depth=24",            0,    0,    -2,  640,  0,   20, -1, 3,  24, 8, 0,  -1},
        {"-BPP=32 -BPP=8",                            0,    0,    -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-BPP=24 -BPP=abc",                          0,    0,    -2,  640,  0,   20, -1, 2,  0,  0, 24, -1},
        {"-SETTING=7 -NOMEMORYCHECK -SECONDARY",      D3DFE_NOMEMORYCHECK | D3DFE_SECONDARY, FS, -2, 640, 0, 20, -1, 2, 0, 0, 0, 7},
        {"-WIDTH=99999999999 -CAPTURE=x",             0,    0,    -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
        {"-FULLSCREEN\tdemo",                         0,    FS,   -2,  640,  0,   20, -1, 2,  0,  0, 0,  -1},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        Parse(c.line);
        const D3DFE_STATE& s = D3DFEState;
        // Only the bits a row names are compared; other flags may have any value.
        EXPECT_EQ(s.dwFlags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(s.dwFlags & c.flagsClear, 0u);
        // The default is looked up at run time, so the rows need not know its index.
        EXPECT_EQ(s.nMode, c.mode == -2 ? D3DFEConfig.nDefaultMode[0] : c.mode);
        EXPECT_EQ(s.dwWindowWidth, c.windowWidth);
        EXPECT_EQ(s.bWindowSizeSet, (s.dwFlags & FS) ? 0 : 1) << "a windowed start always re-places the window";
        EXPECT_EQ(s.bAutoKill, c.autoKill);
        EXPECT_EQ(s.nAutoKillFrames, c.autoKillFrames);
        EXPECT_EQ(s.nCaptureFrame, c.captureFrame);
        EXPECT_EQ(s.nBufferingMode, c.buffering);
        EXPECT_EQ(s.dwRequestedDepth, c.depth);
        EXPECT_EQ(s.dwRequestedStencil, c.stencil);
        EXPECT_EQ(s.dwCmdBpp, c.cmdBpp);
        EXPECT_EQ(s.nSetting, c.setting);
    }
}

// Starts with all three buffering flags set although -BUFFER=2 asks for what is already the
// default mode: the option has to clear them, and leave the unrelated Z-buffer flag alone.
TEST_F(CommandLineTest, BufferOptionDropsEveryBufferingPreference) {
    D3DFEState.dwFlags = D3DFE_FORCESINGLEBUFFER | D3DFE_NOTRIPLEBUFFER | D3DFE_NOSINGLEBUFFER | D3DFE_ZBUFFER;
    Parse("-BUFFER=2");
    EXPECT_EQ(D3DFEState.dwFlags, static_cast<DWORD>(D3DFE_ZBUFFER));
    // The mask clears bits 12 to 14, 18 and 19, so equality means that none of these five is left.
    EXPECT_EQ(D3DFEState.dwFlags & 0xFFF38FFFu, D3DFEState.dwFlags);
}

// Backslashes become slashes and a closing slash is added when there is none, so an empty name
// turns into "/". Without its closing quote the option is dropped, and the words behind it count
// as options again.
TEST_F(CommandLineTest, CaptureDirectory) {
    // 246 characters plus the added slash make 247, the longest directory accepted here; one more
    // is refused.
    const std::string dir246 = "/" + std::string(245, 'd');
    const std::string dir247 = "/" + std::string(246, 'd');
    struct Case {
        std::string line;
        std::string dir;
        bool fullScreen;
    } cases[] = {
        {"-CAPTURE_DIR=C:\\SHOTS", "C:/SHOTS/", false},
        {"-capture_dir=/tmp/Shots", "/tmp/Shots/", false},  // directory names keep their case
        {"-CAPTURE_DIR=\"/tmp/my shots\" demo", "/tmp/my shots/", false},
        {"-CAPTURE_DIR=", "/", false},
        {"-CAPTURE_DIR=\"\"", "/", false},
        {"-CAPTURE_DIR=/x/", "/x/", false},
        {"-CAPTURE_DIR=\"/tmp/a -fullscreen\"", "/tmp/a -fullscreen/", false},  // quoted words are no options
        {"-CAPTURE_DIR=\"/tmp/unclosed -fullscreen", "", true},                  // ignored without its quote
        {"-CAPTURE_DIR=" + dir246, dir246 + "/", false},
        {"-CAPTURE_DIR=" + dir247, "", false},  // too long: refused rather than cut
    };
    for (const Case& c : cases) {
        // Shortened, as two of the lines carry some 250 characters of directory name.
        SCOPED_TRACE(c.line.substr(0, 60));
        SetUp();
        Parse(c.line);
        EXPECT_EQ(std::string(D3DFEState.szCaptureDir), c.dir);
        EXPECT_EQ((D3DFEState.dwFlags & D3DFE_FULLSCREEN) != 0, c.fullScreen);
    }
    // Parsed once more on its own, because the loop looks at the directory and not at the warning.
    SetUp();
    Parse("-CAPTURE_DIR=" + dir247);
    EXPECT_NE(TakeLog().find("Varnel *WARNING* : CAPTURE_DIR="), std::string::npos);
}

TEST_F(CommandLineTest, LongLineIsCutBeforeTheOptionThatCrossesTheLimit) {
    // 290 characters of padding, then an option that would end past character 299.
    std::string pad = "-SETTING=1 " + std::string(279, 'p');
    ASSERT_EQ(pad.size(), 290u);
    // The option starts at character 292 and the line ends at 305, so the cut falls inside it. It
    // is dropped whole, while the setting at the front of the line still counts.
    Parse(pad + " -CAPTURE=12345");
    EXPECT_EQ(D3DFEState.nCaptureFrame, -1) << "not read as CAPTURE=12";
    EXPECT_EQ(D3DFEState.nSetting, 1);
    EXPECT_NE(TakeLog().find("Command line too long"), std::string::npos);

    // An option that ends exactly at character 299 is kept whole.
    SetUp();
    std::string exact = std::string(288, 'p') + " -CAPTURE=7";
    ASSERT_EQ(exact.size(), 299u);
    Parse(exact);
    EXPECT_EQ(D3DFEState.nCaptureFrame, 7);
    EXPECT_EQ(TakeLog().find("Command line too long"), std::string::npos);
    // The application's share obeys the same limit. -CAPTURE=7 is taken out, but the space in
    // front of it stays, and the padding comes back in capitals.
    EXPECT_EQ(AppLine(exact + " -FULLSCREEN"), std::string(288, 'P') + " ");
}

// The share is the line in capitals without the shell's own options. Each one goes together with
// the space after it, so a space before a final option remains, as in "DEMO ". The buffer, depth
// and stencil options are left for the application to see, and so is AUTOKILL without its hyphen.
// A value ends where a hyphen begins, which is why -5 survives.
TEST_F(CommandLineTest, ApplicationShare) {
    struct Case {
        const char* line;
        const char* app;
    } cases[] = {
        {"-fullscreen -width=800 -height=600 demo", "DEMO"},
        {"demo -AUTOKILL", "DEMO "},
        {"AUTOKILL -BUFFER=2 -DEPTH=24 -STENCIL=8 x", "AUTOKILL -BUFFER=2 -DEPTH=24 -STENCIL=8 X"},
        {"-CAPTURE_DIR=\"/tmp/my -shots\" demo", "DEMO"},
        {"-CAPTURE_DIR=/tmp/shots demo", "DEMO"},
        {"-autokill_time=30 -capture=20 -setting=3 -bpp=16 -nomemorycheck go", "GO"},
        {"-REFDEVICE -RGBDEVICE -SECONDARY", ""},
        {"-FULLSCREENX -FULLSCREEN", "-FULLSCREENX "},  // only whole options are removed
        {"-fullscreen-autokill demo", "DEMO"},           // the hyphen belongs to the next option
        {"-AUTOKILL_TIME=-5 go", "-5 GO"},
        {"-width=800 -width=8", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AppLine(c.line), c.app);
    }
    // Nothing to fill, or nothing to read: no harm done.
    D3DFEMakeAppCommandLine("-FULLSCREEN", nullptr, 0);
    // Left uninitialised on purpose: the comparison holds only if a null line still writes the
    // terminator.
    char app[8];
    D3DFEMakeAppCommandLine(nullptr, app, sizeof(app));
    EXPECT_STREQ(app, "");
    D3DFEParseCommandLine(nullptr);
}

// One call removes one occurrence, the first, with the space behind it; a caller that wants them
// all has to repeat it. The text is edited in place.
TEST_F(CommandLineTest, RemoveOption) {
    char line[64] = "A -X B -X";
    D3DFERemoveOption(line, "-Y");
    EXPECT_STREQ(line, "A -X B -X");
    D3DFERemoveOption(line, "-X");
    EXPECT_STREQ(line, "A B -X");
    D3DFERemoveOption(line, "-X");
    EXPECT_STREQ(line, "A B ");
    // An array and not a pointer to a literal, since the function may write to it.
    char cased[] = "-x";
    D3DFERemoveOption(cased, "-X");
    EXPECT_STREQ(cased, "-x") << "comparison is case-sensitive";
}

}  // namespace
