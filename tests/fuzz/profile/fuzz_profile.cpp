// Feeds arbitrary text to the machine-profile reader. Whatever the text, reading returns: a
// profile it refuses comes with a message, and one it takes is a machine the program can run on:
// the shell's survey of its drivers, display modes, devices and Z-buffer formats (the first thing
// the program does) stays within its tables and never reads or writes out of bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d3dfe_internal.h"
#include "machine/machine.h"
#include "win32/core.h"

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
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VARNEL_HOST", "null", 1);
    setenv("VARNEL_DEBUG_LOG", "/dev/null", 1);
    setenv("VARNEL_MSGBOX", "ok", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    varnel::machine::Machine machine;
    std::string error;
    const varnel::machine::Desktop desktop{};
    if (!varnel::machine::LoadFromJson(text, desktop, &machine, &error)) {
        Check(!error.empty());
        return 0;
    }
    Check(!machine.drivers.empty());

    varnel::machine::SetCurrent(machine);
    varnel::win32::ResetState();
    D3DFESetDefaults();
    memset(&D3DFEConfig, 0, sizeof(D3DFEConfig));
    D3DFEGetDirectDrawConfig();
    const D3DFE_CONFIG& c = D3DFEConfig;
    Check(c.nDrivers >= 0 && c.nDrivers <= MAX_DRIVERS);
    for (int d = 0; d < c.nDrivers; ++d) {
        Check(c.nModes[d] >= 0 && c.nModes[d] <= MAX_DISPLAY_MODES);
        Check(c.nDevices[d] >= 0 && c.nDevices[d] <= MAX_DEVICES);
        Check(c.nDefaultMode[d] == 0 || c.nDefaultMode[d] < c.nModes[d]);
        Check(memchr(c.Driver[d].szDescription, 0, sizeof c.Driver[d].szDescription) != nullptr);
        for (int m = 0; m < c.nModes[d]; ++m) Check(c.Mode[d][m].dwBpp >= 16);
        for (int i = 0; i < c.nDevices[d]; ++i) {
            Check(c.Device[d][i].nZFormats >= 0 && c.Device[d][i].nZFormats <= MAX_ZBUFFER_FORMATS);
            Check(memchr(c.Device[d][i].szName, 0, sizeof c.Device[d][i].szName) != nullptr);
        }
    }
    return 0;
}
