/*
 * Lets the shell's checks run on invented machines, without real hardware or a user. SetUp clears
 * the global tables and state; the Add functions then append drivers, modes, devices and Z formats
 * directly to D3DFEConfig, each taking the index an earlier call returned. Debug output goes to a
 * file private to the process, and TakeLog hands out what was added since its last call. Message
 * boxes are answered by the newest living BoxScript, through a host that is installed only while
 * at least one script exists.
 */
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "host/host.h"

namespace {

// Built on the first call and kept, so the returned pointer stays valid. The process id keeps test
// programs running side by side apart, and a file left by an earlier process with the same id is
// removed.
const char* LogPath() {
    static std::string path = [] {
        std::string p = "unit_shell_debug." + std::to_string(::getpid()) + ".log";
        std::remove(p.c_str());
        return p;
    }();
    return path.c_str();
}

// The debug output goes to a file of ours, named before anything is written.
struct LogToFile {
    // Runs as a static constructor, ahead of the tests. It also creates the static path, which is
    // therefore destroyed later than this object and still usable in the destructor.
    LogToFile() { setenv("VARNEL_DEBUG_LOG", LogPath(), 1); }
    ~LogToFile() { std::remove(LogPath()); }
} logToFile;

// How many bytes of the log have been handed out already.
size_t logOffset = 0;

}  // namespace

std::string TakeLog() {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // A missing or shortened file yields an empty string, and the offset then follows the new
    // size.
    std::string fresh = logOffset <= text.size() ? text.substr(logOffset) : std::string();
    logOffset = text.size();
    return fresh;
}

int AddDriver(const char* description, BOOL canRenderWindowed, DWORD totalMemory, DWORD freeVideo, DWORD freeZ,
              DWORD caps2) {
    int d = D3DFEConfig.nDrivers++;
    D3DFEDriverInfo& driver = D3DFEConfig.Driver[d];
    memset(&driver, 0, sizeof(driver));
    snprintf(driver.szDescription, sizeof(driver.szDescription), "%s", description);
    // Driver 0 keeps the all-zero GUID that marks the primary display; later ones get distinct
    // values, such as 0x1001 for driver 1.
    if (d > 0) driver.guid.Data1 = 0x1000u + static_cast<uint32_t>(d);
    driver.ddHALCaps.dwSize = sizeof(DDCAPS);
    driver.ddHALCaps.dwCaps2 = caps2 | (canRenderWindowed ? DDCAPS2_CANRENDERWINDOWED : 0);
    driver.bCanRenderWindowed = canRenderWindowed;
    driver.dwTotalVideoMemory = totalMemory;
    driver.dwFreeVideoMemory = freeVideo;
    driver.dwFreeZBufferMemory = freeZ;
    // Equal figures are read as one shared pool. A test that wants two pools of the same size has
    // to clear the flag afterwards.
    driver.bSharedVideoMemory = freeVideo == freeZ;
    D3DFEConfig.nDefaultMode[d] = 0;
    return d;
}

void AddMode(int driver, DWORD w, DWORD h, DWORD bpp) {
    int m = D3DFEConfig.nModes[driver]++;
    D3DFEConfig.Mode[driver][m] = {w, h, bpp};
    // Modes are stored in the order they are added, without sorting. Until a 640x480x16 mode
    // arrives the default remains the 0 set by AddDriver.
    if (w == 640 && h == 480 && bpp == 16) D3DFEConfig.nDefaultMode[driver] = m;
}

int AddDevice(int driver, const GUID& guid, const char* name, DWORD renderDepths) {
    int i = D3DFEConfig.nDevices[driver]++;
    D3DFEDeviceInfo& device = D3DFEConfig.Device[driver][i];
    memset(&device, 0, sizeof(device));
    snprintf(device.szName, sizeof(device.szName), "%s", name);
    device.desc.deviceGUID = guid;
    device.desc.dwDeviceRenderBitDepth = renderDepths;
    // Derived from the GUID alone; the render depths play no part.
    device.bHardware = guid == IID_IDirect3DHALDevice || guid == IID_IDirect3DTnLHalDevice;
    return i;
}

void AddZFormat(int driver, int device, DWORD zBits, DWORD stencilBits, bool zAboveStencil) {
    D3DFEDeviceInfo& d = D3DFEConfig.Device[driver][device];
    DDPIXELFORMAT& f = d.ddpfZFormats[d.nZFormats++];
    memset(&f, 0, sizeof(f));
    f.dwSize = sizeof(f);
    f.dwFlags = DDPF_ZBUFFER | (stencilBits ? DDPF_STENCILBUFFER : 0);
    // The total of both parts: 24 bits of depth and 8 of stencil are stored as 32.
    f.dwZBufferBitDepth = zBits + stencilBits;
    f.dwStencilBitDepth = stencilBits;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
    DWORD zMask = zBits >= 32 ? 0xFFFFFFFFu : (1u << zBits) - 1;
    DWORD sMask = stencilBits ? (1u << stencilBits) - 1 : 0;
    // For 24 and 8 bits with the depth on top the masks are 0xFFFFFF00 and 0x000000FF; the other
    // way round they are 0x00FFFFFF and 0xFF000000.
    if (zAboveStencil) zMask <<= stencilBits; else sMask <<= zBits;
    f.dwZBitMask = zMask;
    f.dwStencilBitMask = sMask;
}

// May be called again in the middle of a test to start over. The log is read last and thrown away,
// so the next TakeLog holds only what follows.
void ShellTest::SetUp() {
    D3DFESetDefaults();
    memset(&D3DFEConfig, 0, sizeof(D3DFEConfig));
    gApp = AppRecord();
    TakeLog();
}

void ShellTest::MakeWindowMachine(DWORD totalMemory, DWORD freeMemory) {
    int d = AddDriver("Primary Display Driver", TRUE, totalMemory, freeMemory, freeMemory);
    // Deepest and largest first, giving 1024x768x32 index 0 and 640x480x16 index 5. Tests rely on
    // these numbers.
    for (DWORD bpp : {32u, 16u})
        for (DWORD w : {1024u, 800u, 640u}) AddMode(d, w, w * 3 / 4, bpp);
    AddDevice(d, IID_IDirect3DRGBDevice, "RGB Emulation", DDBD_16 | DDBD_24 | DDBD_32);
    int hal = AddDevice(d, IID_IDirect3DHALDevice, "Direct3D HAL", DDBD_16 | DDBD_32);
    AddZFormat(d, 0, 16, 0);
    AddZFormat(d, hal, 16, 0);
    AddZFormat(d, hal, 24, 8);
    D3DFE_STATE& s = D3DFEState;
    s.dwScreenWidth = 1024;
    s.dwScreenHeight = 768;
    s.dwGDIBpp = 16;
    s.nDriver = d;
    s.nDevice = hal;
    // Has to come after the modes, since AddMode sets the default.
    s.nMode = D3DFEConfig.nDefaultMode[d];
    s.nZFormat = 0;
    s.bFullScreen = 0;
}

// -- Recorded message boxes --

struct BoxState {
    // Used in order, the last one repeating once they run out. An empty list answers IDOK to each
    // box.
    std::vector<int> answers;
    size_t next = 0;
    std::vector<Box> boxes;
};

namespace {

// The script in charge, or null when there is none. RecordingHost uses it unchecked, which holds
// because it is installed only while a script lives.
BoxState* gBoxes = nullptr;

// The null host in every respect but the boxes, which it answers from the script.
class RecordingHost : public varnel::host::Host {
public:
    RecordingHost() : inner_(varnel::host::CreateNullHost()) {}
    const char* Name() const override { return "test"; }
    bool HasDisplay() const override { return true; }
    std::optional<varnel::host::ScreenInfo> Screen() override { return inner_->Screen(); }
    void CreateNativeWindow(HWND h) override { inner_->CreateNativeWindow(h); }
    void DestroyNativeWindow(HWND h) override { inner_->DestroyNativeWindow(h); }
    void SetTitle(HWND h, const std::string& t) override { inner_->SetTitle(h, t); }
    void SetIcon(HWND h, int w, int ht, const uint32_t* p) override { inner_->SetIcon(h, w, ht, p); }
    void Place(HWND h, const varnel::host::Placement& p) override { inner_->Place(h, p); }
    void MenuChanged(HWND h) override { inner_->MenuChanged(h); }
    void Present(HWND h, const uint32_t* p, int w, int ht, int pitch, const RECT& d) override {
        inner_->Present(h, p, w, ht, pitch, d);
    }
    void Pump() override { inner_->Pump(); }
    void Wait(int ms) override { inner_->Wait(ms); }
    int MessageBox(HWND, const std::string& text, const std::string& caption, UINT type) override {
        // Recorded before the answer is chosen, so a box is counted even if no answer was scripted
        // for it.
        gBoxes->boxes.push_back({text, caption, type});
        if (gBoxes->answers.empty()) return IDOK;
        int answer = gBoxes->answers[std::min(gBoxes->next, gBoxes->answers.size() - 1)];
        gBoxes->next++;
        return answer;
    }
    void Beep() override { inner_->Beep(); }
    void SetCursorVisible(bool v) override { inner_->SetCursorVisible(v); }
    void ClipCursor(const RECT* r) override { inner_->ClipCursor(r); }
    bool CursorPos(POINT* p) override { return inner_->CursorPos(p); }
    // Returns at once, so no test waits for a display.
    void WaitVerticalBlank() override {}

private:
    std::unique_ptr<varnel::host::Host> inner_;
};

}  // namespace

// The outer script is remembered before the pointer moves to the new one. Only the outermost
// installs the host; nested ones reuse it.
BoxScript::BoxScript(std::vector<int> answers) : state_(new BoxState), previous_(gBoxes) {
    state_->answers = std::move(answers);
    gBoxes = state_;
    if (!previous_) varnel::host::Install(std::make_unique<RecordingHost>());
}

// Scripts nest: the one made last answers until it goes.
BoxScript::~BoxScript() {
    // Works only if scripts go in the reverse order of their making, as local variables do. The
    // host is removed before the state it writes to is deleted.
    gBoxes = previous_;
    if (!previous_) varnel::host::Install(nullptr);
    delete state_;
}

// The reference is good only as long as the script itself.
const std::vector<Box>& BoxScript::boxes() const { return state_->boxes; }
