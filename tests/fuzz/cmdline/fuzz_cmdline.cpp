// Feeds arbitrary command lines to the shell's option parser. The first byte sizes the buffer of the
// application's share (1 to 508 bytes); the rest, up to its first NUL, is the command line. Whatever
// the text: the share is a string within its buffer, in capitals, no longer than the line as it is
// kept (299 characters); every option leaves its setting at a value it accepts; removing an option
// from the share removes exactly it and the blank after it, or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3dfe_internal.h"

// The shell's library calls the application's six callbacks; none runs here.
BOOL SetupApplication(HINSTANCE, HWND, char*) { return TRUE; }
BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD, DWORD) { return TRUE; }
BOOL RenderScene(IDirect3DDevice7*) { return TRUE; }
void DestroyView(void) {}
LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
void CloseApplication(void) {}

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

// One driver with a few modes, so that a full-screen size can find its mode.
void MakeMachine() {
    memset(&D3DFEConfig, 0, sizeof(D3DFEConfig));
    D3DFEConfig.nDrivers = 1;
    const D3DFEDisplayMode modes[] = {{1024, 768, 32}, {800, 600, 32}, {640, 480, 32},
                                      {1024, 768, 16}, {800, 600, 16}, {640, 480, 16}};
    for (const D3DFEDisplayMode& m : modes) D3DFEConfig.Mode[0][D3DFEConfig.nModes[0]++] = m;
    D3DFEConfig.nDefaultMode[0] = 5;
}

bool OneOf(DWORD v, std::initializer_list<DWORD> allowed) {
    for (DWORD a : allowed)
        if (v == a) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VARNEL_HOST", "null", 1);
    setenv("VARNEL_DEBUG_LOG", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t appSize = 1 + data[0] * (D3DFE_APPCOMMANDLINE_SIZE - 1) / 255;
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line.resize(strlen(line.c_str()));

    // The application's share, in a buffer of exactly its size.
    std::vector<char> app(appSize, '\x7f');
    D3DFEMakeAppCommandLine(line.c_str(), app.data(), appSize);
    const char* end = static_cast<const char*>(memchr(app.data(), 0, appSize));
    Check(end != nullptr);
    const size_t appLen = size_t(end - app.data());
    Check(appLen <= D3DFE_CMDLINE_MAXLEN && appLen <= line.size());
    for (size_t i = 0; i < appLen; ++i) Check(!(app[i] >= 'a' && app[i] <= 'z'));

    // Removing a word of the line from the share: it and the blank after it go, or nothing does.
    if (appLen > 0) {
        std::string word = line.substr(0, std::min<size_t>(line.find(' '), 40));
        std::vector<char> share(app.begin(), app.begin() + long(appLen) + 1);
        D3DFERemoveOption(share.data(), word.c_str());
        size_t after = strlen(share.data());
        Check(after == appLen || (!word.empty() && (after + word.size() == appLen || after + word.size() + 1 == appLen)));
    }

    // The options applied, from the defaults, to a line in a buffer of exactly its size.
    D3DFESetDefaults();
    MakeMachine();
    D3DFEState.nMode = D3DFEConfig.nDefaultMode[0];
    const int defaultBuffering = D3DFEState.nBufferingMode;
    std::vector<char> copy(line.c_str(), line.c_str() + line.size() + 1);
    D3DFEParseCommandLine(copy.data());
    const D3DFE_STATE& s = D3DFEState;
    Check(memchr(s.szCaptureDir, 0, sizeof(s.szCaptureDir)) != nullptr);
    Check(s.nBufferingMode == defaultBuffering || (s.nBufferingMode >= 1 && s.nBufferingMode <= 3));
    Check(OneOf(s.dwRequestedDepth, {0, 16, 24, 32}));
    Check(OneOf(s.dwRequestedStencil, {0, 1, 2, 4, 8}));
    Check(OneOf(s.dwCmdBpp, {0, 16, 24, 32}));
    Check(s.nMode >= 0 && s.nMode < D3DFEConfig.nModes[0]);
    return 0;
}
