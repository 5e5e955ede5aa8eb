// SetShellPreferences: the preference word and what it switches, and the named defaults.
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

// SetShellPreferences has two forms, told apart by the first argument. One of the "_Default" names
// sets that single default from the last argument; another title, or null, is the main form, where
// the last argument is a word of flags.
class PreferencesTest : public ShellTest {};

// One call of the main form from fresh defaults: the word passed in, then the state expected. The
// stored word can differ from the one passed, as some bits add or remove others.
struct FlagCase {
    const char* what;
    DWORD value;
    DWORD flags;  // the word afterwards
    BOOL fullScreen, zBuffer, clear, noZClear;
    DWORD width, height;
    // Tells a size that was asked for from the 640x480 start value; the small window sets it, and
    // so do the named window sizes.
    BOOL sizeSet;
};

TEST_F(PreferencesTest, FlagsAndWhatTheySwitch) {
    // Implied bits count before the small window is judged: D3DFE_SECONDARY brings in
    // D3DFE_FULLSCREEN, which in turn drops D3DFE_SMALLWINDOW and leaves 640x480. D3DFE_NOCLEAR
    // works differently: it overrules the clear switch, but the other clear bits stay in the word.
    const FlagCase cases[] = {
        {"the demo's word", 0x68, 0x68, 0, 1, 1, 0, 640, 480, 0},
        {"secondary implies full screen", D3DFE_SECONDARY, D3DFE_SECONDARY | D3DFE_FULLSCREEN, 1, 0, 0, 0, 640, 480, 0},
        {"forced full screen", D3DFE_FORCEFULLSCREEN, D3DFE_FORCEFULLSCREEN, 1, 0, 0, 0, 640, 480, 0},
        {"forced clear", D3DFE_FORCECLEAR, D3DFE_FORCECLEAR, 0, 0, 1, 0, 640, 480, 0},
        {"no clear wins", D3DFE_CLEAR | D3DFE_FORCECLEAR | D3DFE_NOCLEAR, D3DFE_CLEAR | D3DFE_FORCECLEAR | D3DFE_NOCLEAR,
         0, 0, 0, 0, 640, 480, 0},
        {"both driver restrictions cancel", 0x300, 0, 0, 0, 0, 0, 640, 480, 0},
        {"secondary only", D3DFE_SECONDARYONLY, D3DFE_SECONDARYONLY | D3DFE_FORCEFULLSCREEN, 1, 0, 0, 0, 640, 480, 0},
        {"small window", D3DFE_SMALLWINDOW, D3DFE_SMALLWINDOW, 0, 0, 0, 0, 320, 240, 1},
        {"small window dropped in full screen", D3DFE_SMALLWINDOW | D3DFE_FULLSCREEN, D3DFE_FULLSCREEN, 1, 0, 0, 0, 640,
         480, 0},
        {"small window dropped with secondary", D3DFE_SMALLWINDOW | D3DFE_SECONDARY,
         D3DFE_SECONDARY | D3DFE_FULLSCREEN, 1, 0, 0, 0, 640, 480, 0},
        {"no Z clear", D3DFE_NOZCLEAR, D3DFE_NOZCLEAR, 0, 0, 0, 1, 640, 480, 0},
        {"force Z alone leaves the switch to start-up", D3DFE_FORCEZBUFFER, D3DFE_FORCEZBUFFER, 0, 0, 0, 0, 640, 480, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The main form adds to the flags already stored, so without this reset each row would
        // inherit the bits of the rows before it.
        D3DFESetDefaults();
        EXPECT_TRUE(SetShellPreferences("App", nullptr, nullptr, nullptr, c.value));
        const D3DFE_STATE& s = D3DFEState;
        EXPECT_EQ(s.dwFlags, c.flags);
        EXPECT_EQ(s.bFullScreen, c.fullScreen);
        EXPECT_EQ(s.bZBuffer, c.zBuffer);
        EXPECT_EQ(s.bClear, c.clear);
        EXPECT_EQ(s.bNoZClear, c.noZClear);
        EXPECT_EQ(s.dwWindowWidth, c.width);
        EXPECT_EQ(s.dwWindowHeight, c.height);
        EXPECT_EQ(s.bWindowSizeSet, c.sizeSet);
    }
}

TEST_F(PreferencesTest, MainFormAccumulatesFlagsAndKeepsHandlesGivenAsNull) {
    // Made-up values that are only stored and compared; no menu may be built from them.
    HMENU menu = reinterpret_cast<HMENU>(0x10);
    HACCEL accel = reinterpret_cast<HACCEL>(0x20);
    HICON icon = reinterpret_cast<HICON>(0x30);
    SetShellPreferences("First", menu, accel, icon, D3DFE_ZBUFFER);
    // Null title and handles mean "leave as it is", while the flag is added to D3DFE_ZBUFFER from
    // the first call.
    SetShellPreferences(nullptr, nullptr, nullptr, nullptr, D3DFE_CLEAR);
    EXPECT_STREQ(D3DFEState.szTitle, "First");
    EXPECT_EQ(D3DFEState.dwFlags, D3DFE_ZBUFFER | D3DFE_CLEAR);
    EXPECT_EQ(D3DFEState.hAppMenu, menu);
    EXPECT_EQ(D3DFEState.hAccel, accel);
    EXPECT_EQ(D3DFEState.hIcon, icon);
    SetShellPreferences("Second", nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(D3DFEState.szTitle, "Second");

    // A title of 128 characters or more keeps its first 127.
    std::string longTitle(300, 'T');
    SetShellPreferences(longTitle.c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(std::string(D3DFEState.szTitle), std::string(127, 'T'));
}

TEST_F(PreferencesTest, NamedDefaultsClampAndTouchNothingElse) {
    // Gives the flag word a known value, so that the check near the end can show a named default
    // leaves it alone.
    D3DFEState.dwFlags = D3DFE_CLEAR;
    struct Case {
        const char* name;
        UINT_PTR value;
        DWORD width, height;
    } cases[] = {
        {"_DefaultWindowWidth", 5000, 1024, 480},
        {"_DefaultWindowWidth", 10, 128, 480},
        {"_DefaultWindowHeight", 5000, 640, 768},
        {"_DefaultWindowHeight", 10, 640, 128},
        {"_DefaultWindowWidth", 800, 800, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // Both sizes go back to the start values, because each row also expects the dimension it
        // does not name to be unchanged.
        D3DFEState.dwWindowWidth = 640;
        D3DFEState.dwWindowHeight = 480;
        D3DFEState.bWindowSizeSet = 0;
        SetShellPreferences(c.name, nullptr, nullptr, nullptr, c.value);
        EXPECT_EQ(D3DFEState.dwWindowWidth, c.width);
        EXPECT_EQ(D3DFEState.dwWindowHeight, c.height);
        // A clamped value counts as a size given, just like one within the limits: 5000 becomes
        // 1024 and still sets this.
        EXPECT_EQ(D3DFEState.bWindowSizeSet, 1);
    }
    SetShellPreferences("_DefaultClearColor", nullptr, nullptr, nullptr, 0x00123456);
    EXPECT_EQ(D3DFEState.dwClearColor, 0x00123456u);
    // Taken for the main form, the call would have added the colour's bits to this word and made
    // the name the title.
    EXPECT_EQ(D3DFEState.dwFlags, D3DFE_CLEAR);
    EXPECT_STREQ(D3DFEState.szTitle, "Varnel");
    EXPECT_EQ(D3DFEState.hAppMenu, nullptr);

    // Names are compared exactly: another case is the main form, whose title it becomes.
    SetShellPreferences("_defaultclearcolor", nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(D3DFEState.szTitle, "_defaultclearcolor");
}

TEST_F(PreferencesTest, PausedMessageIsCutTo62Characters) {
    // For this name the last argument is a pointer to the text, passed as an integer.
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr, reinterpret_cast<UINT_PTR>("ab"));
    EXPECT_STREQ(D3DFEState.szPausedMessage, "ab");
    std::string hundred(100, 'x');
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr, reinterpret_cast<UINT_PTR>(hundred.c_str()));
    EXPECT_EQ(std::string(D3DFEState.szPausedMessage), std::string(62, 'x'));
    // No text at all keeps the message.
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(std::string(D3DFEState.szPausedMessage), std::string(62, 'x'));
}

TEST_F(PreferencesTest, DefaultScreenSizeLooksUpTheModeOnceBothAreGiven) {
    MakeWindowMachine();
    int start = D3DFEState.nMode;
    // Each of these calls stores one part of the wanted mode; the lookup needs width and height,
    // and the depth falls back to the desktop's.
    SetShellPreferences("_DefaultScreenWidth", nullptr, nullptr, nullptr, 800);
    EXPECT_EQ(D3DFEState.nMode, start) << "width alone changes nothing";
    SetShellPreferences("_DefaultScreenHeight", nullptr, nullptr, nullptr, 600);
    EXPECT_EQ(D3DFEState.nMode, D3DFEFindMode(0, 800, 600, 16)) << "the desktop's depth while none is given";
    SetShellPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 32);
    EXPECT_EQ(D3DFEState.nMode, D3DFEFindMode(0, 800, 600, 32));
    // An unsupported depth is ignored and the stored 32 stays, so the later lookup still asks for
    // 32 bits.
    SetShellPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 8);
    EXPECT_EQ(D3DFEState.dwDefaultScreenBpp, 32u) << "8 bits is not a depth to ask for";
    int before = D3DFEState.nMode;
    // Now 1280x600x32 is wanted, with height and depth kept from the calls above; a failed lookup
    // must leave the current mode in place.
    SetShellPreferences("_DefaultScreenWidth", nullptr, nullptr, nullptr, 1280);
    EXPECT_EQ(D3DFEState.nMode, before) << "a size the driver does not offer";
}

TEST_F(PreferencesTest, NoTnLChoosesTheHalDeviceAgain) {
    int d = AddDriver("Primary", TRUE, 8u << 20, 4u << 20, 4u << 20);
    AddDevice(d, IID_IDirect3DRGBDevice, "RGB Emulation", DDBD_16);
    int hal = AddDevice(d, IID_IDirect3DHALDevice, "Direct3D HAL", DDBD_16);
    int tnl = AddDevice(d, IID_IDirect3DTnLHalDevice, "Direct3D TnL HAL", DDBD_16);
    D3DFEState.nDriver = d;
    // Starts on the device that the flag rules out, so the call has to move the choice and not
    // just store the bit.
    D3DFEState.nDevice = tnl;
    SetShellPreferences("App", nullptr, nullptr, nullptr, D3DFE_NOTNL);
    EXPECT_EQ(D3DFEState.nDevice, hal);
    // With the flag set the lookup hides the device, although its entry is still in the table.
    EXPECT_EQ(D3DFEFindDevice(d, &IID_IDirect3DTnLHalDevice), -1);
    // HAL comes before RGB although RGB is the first entry, so the preference does not follow
    // table order.
    EXPECT_EQ(D3DFEPreferredDevice(d), hal);
}

}  // namespace
