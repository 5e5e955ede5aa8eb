// Cooperative levels, display modes, full-screen presentation, lost and restored surfaces, and the
// profile's fault injection.
#include <algorithm>

#include "fixture.h"

using namespace ddtest;

namespace {

// Describes a primary surface with the given number of back buffers, so 2 means three buffers in
// all. No size or format is passed: the chain takes them from the display mode current at
// creation, so set the mode first.
DDSURFACEDESC2 FlipChain(DWORD backBuffers) {
    DDSURFACEDESC2 d = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = backBuffers;
    return d;
}

// Counts messages since the last Received().clear(). begin and end come from separate calls, so
// Received must return a reference to one container.
size_t Count(UINT message) { return std::count(Received().begin(), Received().end(), message); }

// Returns the first back buffer with a reference added by GetAttachedSurface, which the caller
// must release. A failure is recorded without stopping the test, and the result is then null.
IDirectDrawSurface7* BackOf(IDirectDrawSurface7* front) {
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    EXPECT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    return back;
}

}  // namespace

TEST_F(DDrawTest, CooperativeLevelsRefuseBadCombinations) {
    HWND w = MakeWindow();
    IDirectDraw7* dd = Create();
    // Exclusive and full-screen are accepted as a pair, with a valid window and without the normal
    // flag. The normal level may go without a window, but a handle that is no window is refused,
    // as is an unknown flag bit.
    const struct {
        HWND window;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {w, 0, DDERR_INVALIDPARAMS},
        {w, DDSCL_EXCLUSIVE, DDERR_INVALIDPARAMS},
        {w, DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
        {w, DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
        {nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
        {reinterpret_cast<HWND>(0x1234), DDSCL_NORMAL, DDERR_INVALIDPARAMS},
        {w, DDSCL_NORMAL | 0x10000000, DDERR_INVALIDPARAMS},
        {nullptr, DDSCL_NORMAL, DD_OK},
        {w, DDSCL_NORMAL | DDSCL_FPUSETUP, DD_OK},
        {w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT, DD_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(dd->SetCooperativeLevel(c.window, c.flags), c.expected) << std::hex << c.flags;
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, FullScreenModeChangesTheDesktopAndComesBackWhenLeft) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    // No cooperative level has been set yet, and changing the mode requires the exclusive one.
    EXPECT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // A size the driver does not list is an invalid mode, while unknown flags in the last argument
    // are an invalid parameter.
    EXPECT_EQ(dd->SetDisplayMode(800, 601, 16, 0, 0), DDERR_INVALIDMODE);
    EXPECT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 1234), DDERR_INVALIDPARAMS);
    // Drops messages from window creation and the level change, so the count covers SetDisplayMode
    // alone.
    Received().clear();
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
    EXPECT_EQ(Count(WM_DISPLAYCHANGE), 1u);
    uint32_t width, height, bpp;
    varnel::win32::GetDesktopMode(&width, &height, &bpp);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(bpp, 16u);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 800);  // the window covers the emulated screen
    EXPECT_EQ(client.bottom, 600);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);

    // The primary surface takes the mode, and the 16-bit layout of the driver.
    IDirectDrawSurface7* front = Make(dd, FlipChain(1));
    ASSERT_TRUE(front);
    // 0x07E0 is six bits of green, which marks the 5-6-5 layout as opposed to 5-5-5.
    const DDSURFACEDESC2 d = Describe(front);
    EXPECT_EQ(d.dwWidth, 800u);
    EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, 0x07E0u);
    EXPECT_EQ(front->Release(), 0u);

    // Back to the normal level: the desktop comes back with its message, the window its size.
    Received().clear();
    // Nothing asks for the old mode explicitly: leaving the exclusive level is what brings back
    // 1024x768x32 and the window's 320-pixel width.
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(Count(WM_DISPLAYCHANGE), 1u);
    varnel::win32::GetDesktopMode(&width, &height, &bpp);
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(bpp, 32u);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, FlipShowsTheNewFrontBufferInTheWindow) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    IDirectDrawSurface7* front = Make(dd, FlipChain(2));
    IDirectDrawSurface7* back = BackOf(front);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // The fill value is in the surface's own format. All six green bits set, 63 of 63, expand to
    // 0xFF in the 0xRRGGBB value that Shown returns.
    fx.dwFillColor = 0x07E0;  // green
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(Shown(w, 10, 10), 0u);  // not shown before the flip
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC), DD_OK);
    EXPECT_EQ(Shown(w, 10, 10), 0x00FF00u);
    // The far corner proves that the whole 640x480 buffer reached the window, not just its first
    // rows.
    EXPECT_EQ(Shown(w, 639, 479), 0x00FF00u);
    // FlipToGDISurface brings the chain's first memory back to the front.
    ASSERT_EQ(dd->FlipToGDISurface(), DD_OK);
    // After one flip the front surface uses another buffer's memory, so equality here needs the
    // swap undone. The static_cast is unchecked and relies on the surface being a SurfaceObject.
    EXPECT_EQ(ddraw::SurfaceOf(front)->Bits(), static_cast<ddraw::SurfaceObject*>(ddraw::SurfaceOf(front))->gdiMemory);
    back->Release();
    EXPECT_EQ(front->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, SingleBufferingShowsWhatIsDrawnIntoThePrimary) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    IDirectDrawSurface7* primary = Make(dd, Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE));
    // Through Lock and Unlock...
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    // Right and bottom are exclusive, so this locks the single pixel (10, 20). lpSurface points at
    // the rectangle's corner, which is why the write below needs no pitch arithmetic.
    RECT r{10, 20, 11, 21};
    ASSERT_EQ(primary->Lock(&r, &d, DDLOCK_WAIT, nullptr), DD_OK);
    *static_cast<uint32_t*>(d.lpSurface) = 0x123456;
    // Unlock is what puts the written pixel on show; there is no flip with a single buffer. It
    // takes the same rectangle as the Lock.
    ASSERT_EQ(primary->Unlock(&r), DD_OK);
    EXPECT_EQ(Shown(w, 10, 20), 0x123456u);
    // ...and through a device's rendering at the end of its scene.
    SetPixel(primary, 5, 5, 0xABCDEF);
    // Read after SetPixel, so that anything presented by that write is left out and the increase
    // of 1 belongs to PresentRendered.
    const uint64_t frames = varnel::win32::PresentedFrameCount();
    ddraw::PresentRendered(*ddraw::SurfaceOf(primary));
    EXPECT_EQ(Shown(w, 5, 5), 0xABCDEFu);
    EXPECT_EQ(varnel::win32::PresentedFrameCount(), frames + 1);
    EXPECT_EQ(primary->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, AnEightBitModeIsShownThroughThePrimarysPalette) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 8, 0, 0), DD_OK);
    IDirectDrawSurface7* front = Make(dd, FlipChain(1));
    PALETTEENTRY entries[256]{};
    // Entry 7 is the one colour that is not black, so seeing it proves that the lookup used the
    // right index. Red, green and blue come in that order, giving 0x112233.
    entries[7] = {0x11, 0x22, 0x33, 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr), DD_OK);
    ASSERT_EQ(front->SetPalette(palette), DD_OK);
    IDirectDrawSurface7* back = BackOf(front);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // In an 8-bit mode the fill value is a palette index, not a colour.
    fx.dwFillColor = 7;
    back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(Shown(w, 0, 0), 0x112233u);
    // A new entry shows at once.
    PALETTEENTRY bright{0xFF, 0x80, 0x00, 0};
    // Replaces one entry starting at index 7. No pixel is written and no flip follows, so the
    // palette change itself must present the front buffer again.
    ASSERT_EQ(palette->SetEntries(0, 7, 1, &bright), DD_OK);
    EXPECT_EQ(Shown(w, 0, 0), 0xFF8000u);
    palette->Release();
    back->Release();
    EXPECT_EQ(front->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, AModeChangeLosesVideoSurfacesUntilRestored) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* window = CreateNormal(w);
    IDirectDrawSurface7* desktop = Make(window, Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* video = Make(window, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 64, 64, "R5G6B5"));
    IDirectDrawSurface7* system = Make(window, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 64, "R5G6B5"));
    // Taken after both surfaces exist, so it already leaves out the video surface's 64 * 64 * 2 =
    // 8192 bytes.
    const DWORD free = Free(window, DDSCAPS_OFFSCREENPLAIN);
    // Leaves a mark whose absence after Restore shows that the contents were not kept.
    SetPixel(video, 1, 1, 0xFFFF);

    // The desktop changes under the program (another program, or the user).
    varnel::win32::SetDesktopMode(800, 600, 16);
    EXPECT_EQ(desktop->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(system->IsLost(), DD_OK);
    // Exactly the 8192 bytes come back. The desktop's own share is not refigured for the smaller
    // mode, and the lost primary adds nothing.
    EXPECT_EQ(Free(window, DDSCAPS_OFFSCREENPLAIN), free + 64 * 64 * 2);  // a lost surface holds no memory
    EXPECT_EQ(window->TestCooperativeLevel(), DDERR_WRONGMODE);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(video->Lock(nullptr, &d, 0, nullptr), DDERR_SURFACELOST);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    EXPECT_EQ(video->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);

    // An off-screen surface comes back empty; the primary of the old mode cannot.
    EXPECT_EQ(video->Restore(), DD_OK);
    EXPECT_EQ(video->IsLost(), DD_OK);
    EXPECT_EQ(Pixel(video, 1, 1), 0u);
    EXPECT_EQ(Free(window, DDSCAPS_OFFSCREENPLAIN), free);
    // The primary was made for 1024x768x32 and the desktop is now 800x600x16, so it must be
    // released and created anew.
    EXPECT_EQ(desktop->Restore(), DDERR_WRONGMODE);
    for (IDirectDrawSurface7* s : {desktop, video, system}) EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(window->Release(), 0u);
}

TEST_F(DDrawTest, AnotherObjectTakingTheDisplayLosesTheFirstOnesSurfaces) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* first = CreateNormal(w);
    IDirectDrawSurface7* video = Make(first, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 64, 64, "R5G6B5"));
    // A second object on the same default driver and the same window, so the conflict is between
    // objects, not windows.
    IDirectDraw7* second = Create();
    // No display mode is set afterwards: taking the exclusive level is enough to lose the other
    // object's video surfaces.
    ASSERT_EQ(second->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(first->TestCooperativeLevel(), DDERR_EXCLUSIVEMODEALREADYSET);
    EXPECT_EQ(first->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_EXCLUSIVEMODEALREADYSET);
    // Restoring is refused while another object holds the display, with a different code from the
    // one for trying to take it.
    EXPECT_EQ(video->Restore(), DDERR_NOEXCLUSIVEMODE);
    // Once the display is given back the surface can be restored.
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(first->TestCooperativeLevel(), DD_OK);
    EXPECT_EQ(video->Restore(), DD_OK);
    EXPECT_EQ(video->Release(), 0u);
    EXPECT_EQ(first->Release(), 0u);
}

TEST_F(DDrawTest, RestoringAFlipChainFromItsFrontRestoresItsBackBuffers) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    IDirectDrawSurface7* front = Make(dd, FlipChain(2));
    IDirectDrawSurface7* back = BackOf(front);
    // Losing surfaces straight through the card leaves the display mode alone, so Restore is not
    // refused for a wrong mode. Index 0 is the driver that Create() uses by default.
    ddraw::Card* card = ddraw::CardFor(0);
    card->LoseSurfaces();
    EXPECT_EQ(back->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(front->Flip(nullptr, 0), DDERR_SURFACELOST);
    // One call on the front buffer is enough; the back buffer is not restored separately, and the
    // flip below needs both.
    ASSERT_EQ(front->Restore(), DD_OK);
    EXPECT_EQ(back->IsLost(), DD_OK);
    EXPECT_EQ(front->Flip(nullptr, 0), DD_OK);
    back->Release();
    EXPECT_EQ(front->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, FaultInjectionFailsTheNamedCallsAndLosesSurfacesAtTheNamedFrames) {
    // The fail numbers count calls from 1. Surface creations run as follows: the flip chain is 1,
    // the next fails as 2 with a generic error, the next as 3 for lack of video memory, and the
    // fourth succeeds. A refused call still counts, and a chain counts once whatever its back
    // buffers.
    UseProfile(R"({"faults": {"failSurfaceCreation": 2, "failOutOfVideoMemory": 3, "failDirectDrawCreation": 2,
                              "failCooperativeLevel": 2, "failDisplayMode": 1, "loseSurfacesAtFrames": [2]}})");
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    void* second = nullptr;
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &second, IID_IDirectDraw7, nullptr), DDERR_NODIRECTDRAWHW);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    EXPECT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_GENERIC);
    // Call 1 is the one set to fail, so the same arguments succeed when repeated.
    EXPECT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DDERR_UNSUPPORTEDMODE);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    IDirectDrawSurface7* front = Make(dd, FlipChain(1));
    Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8), DDERR_GENERIC);
    Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8), DDERR_OUTOFVIDEOMEMORY);
    IDirectDrawSurface7* sys = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8));
    ASSERT_TRUE(sys);
    ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);  // frame 1
    EXPECT_EQ(front->IsLost(), DD_OK);
    // The loss follows the presentation, so this flip still succeeds and the program finds out at
    // its next check or call.
    ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);  // frame 2: then everything in video memory is lost
    EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(sys->IsLost(), DD_OK);
    // The fault leaves the mode unchanged, so the lost chain can be restored.
    EXPECT_EQ(front->Restore(), DD_OK);
    sys->Release();
    EXPECT_EQ(front->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, LeavingExclusiveModeGivesTheDesktopSurfaceBackToVideoMemory) {
    UseProfile(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
                   "drivers": [{"memory": {"video": {"total": "8MB"}},
                                "modes": ["1024x768x16", "1152x864x32"]}]})");
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = CreateNormal(w);
    // 1,572,864 bytes, which leaves 6,815,744 of the 8 MB while the desktop is in place.
    const DWORD desktop = 1024 * 768 * 2;
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), (8u << 20) - desktop);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // At the exclusive level the desktop's share is released, so the full 8 MB is free even before
    // a mode is set.
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), 8u << 20);
    // 1152x864x32 double-buffered needs more than the memory left beside the desktop's surface.
    ASSERT_EQ(dd->SetDisplayMode(1152, 864, 32, 0, 0), DD_OK);
    // Two buffers of 1152 * 864 * 4 = 3,981,312 bytes need 7,962,624. That fits in 8,388,608 but
    // not in the 6,815,744 left beside the desktop, so creation fails if the share is still held.
    IDirectDrawSurface7* front = Make(dd, FlipChain(1));
    ASSERT_TRUE(front);
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), (8u << 20) - 2 * 1152 * 864 * 4);
    // The chain must lose its memory before the desktop's share is taken back, as the two do not
    // fit together.
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
    // The desktop is 1024x768x16 again, so a 1152x864x32 primary no longer matches it.
    EXPECT_EQ(front->Restore(), DDERR_WRONGMODE);
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), (8u << 20) - desktop);
    EXPECT_EQ(front->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, ACardWithoutADesktopKeepsItsModeAcrossCooperativeLevels) {
    // The empty first entry takes the defaults and owns the desktop. The second has its own mode
    // list and is reached through its GUID.
    UseProfile(R"({"drivers": [{}, {"guid": "{3D0C4A7E-5E11-4C3A-8D20-0000C0FFEE01}",
                                    "modes": ["640x480x16", "800x600x16"]}]})");
    HWND w = MakeWindow(320, 240);
    GUID guid = machine::Current().drivers[1].guid;
    IDirectDraw7* dd = Create(&guid);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    Received().clear();
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
    EXPECT_EQ(Count(WM_DISPLAYCHANGE), 0u);  // the desktop is not this card's
    IDirectDrawSurface7* primary = Make(dd, Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE));
    EXPECT_EQ(Describe(primary).dwWidth, 800u);
    // Around a menu the program drops to the normal level and back; the surfaces stay.
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    EXPECT_EQ(primary->IsLost(), DD_OK);
    DDSURFACEDESC2 mode{};
    mode.dwSize = sizeof mode;
    // Reports the card's own mode, still 800 wide although the exclusive level was left and taken
    // again without a new SetDisplayMode.
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(primary->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}
