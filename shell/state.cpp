// The shell's state record, its start values, and the application's one way to speak to the
// shell: SetShellPreferences.
#include <cstring>

#include "d3dfe_internal.h"

D3DFE_STATE D3DFEState;

// Copies text into a fixed field, cut to at most maxLen characters and always terminated.
static void CopyText(char* dst, size_t dstSize, const char* src, size_t maxLen) {
    size_t n = strnlen(src, maxLen);
    if (n >= dstSize) n = dstSize - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void D3DFESetDefaults(void) {
    memset(&D3DFEState, 0, sizeof(D3DFEState));
    D3DFE_STATE& s = D3DFEState;
    s.dwWindowWidth = 640;
    s.dwWindowHeight = 480;
    s.dwMaxWindowWidth = 1024;
    s.dwMaxWindowHeight = 768;
    s.dwMinWindowWidth = 128;
    s.dwMinWindowHeight = 128;
    s.bPaused = 1;
    s.bIgnoreSizeMove = 1;
    s.nDriver = -1;
    s.nMode = -1;
    s.nBufferingMode = 2;
    s.nDevice = -1;
    s.nZFormat = -1;
    s.bVSync = 1;
    s.dwClearColor = 0x00969696;
    s.nAutoKillFrames = 20;
    s.nCaptureFrame = -1;
    s.nSetting = -1;
    s.dwCounterFrequency = 0xFFFFFFFFu;
    s.bCursorVisible = 1;
    CopyText(s.szTitle, sizeof(s.szTitle), "Varnel", D3DFE_TITLE_SIZE - 1);
    CopyText(s.szPausedMessage, sizeof(s.szPausedMessage), "Loading", D3DFE_PAUSEDMESSAGE_MAXLEN);
}

// After a change of the requested full-screen size or depth: take the mode when the current
// driver offers it.
static void LookUpDefaultScreenMode(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.dwDefaultScreenWidth == 0 || s.dwDefaultScreenHeight == 0) return;
    DWORD bpp = s.dwDefaultScreenBpp ? s.dwDefaultScreenBpp : s.dwGDIBpp;
    int mode = D3DFEFindMode(s.nDriver, s.dwDefaultScreenWidth, s.dwDefaultScreenHeight, bpp);
    if (mode != -1) s.nMode = mode;
}

static DWORD ClampDword(DWORD v, DWORD lo, DWORD hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// The named-default form; false when title names no default.
static bool ApplyNamedDefault(const char* title, UINT_PTR value, BOOL* changed) {
    D3DFE_STATE& s = D3DFEState;
    *changed = TRUE;
    if (strcmp(title, "_DefaultPausedMessage") == 0) {
        const char* text = reinterpret_cast<const char*>(value);
        if (text)
            CopyText(s.szPausedMessage, sizeof(s.szPausedMessage), text, D3DFE_PAUSEDMESSAGE_MAXLEN);
        else
            *changed = FALSE;  // no text to take
    } else if (strcmp(title, "_DefaultClearColor") == 0) {
        s.dwClearColor = static_cast<DWORD>(value);
    } else if (strcmp(title, "_DefaultWindowWidth") == 0) {
        // A value beyond 32 bits is as much too large as any other.
        DWORD w = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
        s.dwWindowWidth = ClampDword(w, s.dwMinWindowWidth, s.dwMaxWindowWidth);
        s.bWindowSizeSet = 1;
    } else if (strcmp(title, "_DefaultWindowHeight") == 0) {
        DWORD h = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
        s.dwWindowHeight = ClampDword(h, s.dwMinWindowHeight, s.dwMaxWindowHeight);
        s.bWindowSizeSet = 1;
    } else if (strcmp(title, "_DefaultScreenWidth") == 0) {
        s.dwDefaultScreenWidth = static_cast<DWORD>(value);
        LookUpDefaultScreenMode();
    } else if (strcmp(title, "_DefaultScreenHeight") == 0) {
        s.dwDefaultScreenHeight = static_cast<DWORD>(value);
        LookUpDefaultScreenMode();
    } else if (strcmp(title, "_DefaultScreenBPP") == 0) {
        if (value == 16 || value == 24 || value == 32)
            s.dwDefaultScreenBpp = static_cast<DWORD>(value);
        else
            *changed = FALSE;
        LookUpDefaultScreenMode();
    } else {
        return false;
    }
    return true;
}

BOOL SetShellPreferences(const char* title, HMENU hMenu, HACCEL hAccel, HICON hIcon, UINT_PTR value) {
    D3DFE_STATE& s = D3DFEState;
    BOOL changed = FALSE;
    if (title && ApplyNamedDefault(title, value, &changed)) return changed;

    // Main form.
    if (title) CopyText(s.szTitle, sizeof(s.szTitle), title, D3DFE_TITLE_SIZE - 1);
    if (hMenu) s.hAppMenu = hMenu;
    if (hAccel) s.hAccel = hAccel;
    if (hIcon) s.hIcon = hIcon;

    // The word only ever gains bits here; everything below reads the accumulated word.
    s.dwFlags |= static_cast<DWORD>(value);
    if (s.dwFlags & D3DFE_SECONDARY) s.dwFlags |= D3DFE_FULLSCREEN;

    // Tested in this order, so that NOCLEAR wins over CLEAR and FORCECLEAR.
    if (s.dwFlags & D3DFE_ZBUFFER) s.bZBuffer = 1;
    if (s.dwFlags & D3DFE_CLEAR) s.bClear = 1;
    if (s.dwFlags & D3DFE_FULLSCREEN) s.bFullScreen = 1;
    if (s.dwFlags & D3DFE_FORCEFULLSCREEN) s.bFullScreen = 1;
    if (s.dwFlags & D3DFE_FORCECLEAR) s.bClear = 1;
    if (s.dwFlags & D3DFE_NOCLEAR) s.bClear = 0;

    // The two driver restrictions contradict each other: neither stands.
    if ((s.dwFlags & D3DFE_PRIMARYONLY) && (s.dwFlags & D3DFE_SECONDARYONLY)) {
        s.dwFlags &= ~(D3DFE_PRIMARYONLY | D3DFE_SECONDARYONLY);
    } else if (s.dwFlags & D3DFE_SECONDARYONLY) {
        s.dwFlags |= D3DFE_FORCEFULLSCREEN;
        s.bFullScreen = 1;
    }

    if (s.dwFlags & D3DFE_SMALLWINDOW) {
        if (s.dwFlags & (D3DFE_FULLSCREEN | D3DFE_FORCEFULLSCREEN)) {
            s.dwFlags &= ~D3DFE_SMALLWINDOW;
        } else {
            s.dwWindowWidth = 320;
            s.dwWindowHeight = 240;
            s.bWindowSizeSet = 1;
        }
    }

    if (s.dwFlags & D3DFE_NOZCLEAR) s.bNoZClear = 1;

    // Start-up chose a device before the application spoke; without T&L choose again.
    if (s.dwFlags & D3DFE_NOTNL) {
        s.nDevice = D3DFEFindDevice(s.nDriver, &IID_IDirect3DHALDevice);
        if (s.nDevice == -1) s.nDevice = 0;
    }
    return TRUE;
}
