// The application side of the shell's unit tests: six callbacks that record what the shell did.
#include "fixture.h"

AppRecord gApp;

BOOL SetupApplication(HINSTANCE, HWND, char* appCommandLine) {
    gApp.setupCalls++;
    gApp.commandLine = appCommandLine ? appCommandLine : "";
    return TRUE;
}

BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD dwWidth, DWORD dwHeight) {
    gApp.initViewCalls++;
    gApp.viewWidth = dwWidth;
    gApp.viewHeight = dwHeight;
    return gApp.initViewResult;
}

BOOL RenderScene(IDirect3DDevice7*) {
    gApp.renderCalls++;
    return gApp.renderResult;
}

void DestroyView(void) { gApp.destroyViewCalls++; }

LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void CloseApplication(void) { gApp.closeCalls++; }
