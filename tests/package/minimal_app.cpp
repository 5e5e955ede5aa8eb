// The smallest application of the shell: six callbacks and the preferences. Built by
// check_install.sh with nothing but the installed pkg-config file.
#include "d3dfe.h"

BOOL SetupApplication(HINSTANCE, HWND, char*) {
    return SetShellPreferences("Minimal", nullptr, nullptr, nullptr, D3DFE_CLEAR);
}
BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD, DWORD) { return TRUE; }
BOOL RenderScene(IDirect3DDevice7* device) {
    device->BeginScene();
    device->EndScene();
    return TRUE;
}
void DestroyView(void) {}
LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
void CloseApplication(void) {}
