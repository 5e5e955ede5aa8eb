// Lock and Unlock, content versions and the device hooks, palettes and clippers.
#include "fixture.h"

using namespace ddtest;

namespace {

// What the hooks saw, in call order. The pointers in destroyed belong to surfaces that are going
// away, so compare them and do not follow them.
struct HookLog {
    std::vector<std::pair<ddraw::Surface*, ddraw::Access>> accesses;
    std::vector<ddraw::Surface*> destroyed;
};
// The hook lambdas capture nothing and reach the log through this pointer, so only one
// RecordingHooks can be live at a time.
HookLog* g_log = nullptr;

// Installs recording hooks for the lifetime of the object, then puts back what was there.
class RecordingHooks {
public:
    // The old hooks are copied first, and g_log is set before the new ones go in, so a hook never
    // runs with a null log.
    RecordingHooks() : saved_(ddraw::g_hooks) {
        g_log = &log;
        ddraw::SurfaceHooks h;
        h.beforeAccess = [](ddraw::Surface& s, ddraw::Access a) { g_log->accesses.emplace_back(&s, a); };
        h.destroyed = [](ddraw::Surface& s) { g_log->destroyed.push_back(&s); };
        ddraw::SetSurfaceHooks(h);
    }
    ~RecordingHooks() {
        // The old hooks return before the pointer is cleared, for the same reason in reverse.
        ddraw::SetSurfaceHooks(saved_);
        g_log = nullptr;
    }
    HookLog log;

private:
    ddraw::SurfaceHooks saved_;
};

}  // namespace

TEST_F(DDrawTest, LockGivesThePixelsOfTheRectangleAndUnlockChangesTheVersion) {
    IDirectDraw7* dd = Create();
    IDirectDrawSurface7* s = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 10, 4, "R5G6B5"));
    ddraw::Surface* r = ddraw::SurfaceOf(s);
    // Installed after the surface is made, so the log starts with the first Lock, and kept in
    // scope past the final Release so that the destruction is logged too.
    RecordingHooks hooks;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(d.lpSurface, r->Bits());
    // 10 pixels of 2 bytes each.
    EXPECT_EQ(d.lPitch, 20);
    EXPECT_EQ(d.dwFlags & (DDSD_LPSURFACE | DDSD_PITCH), static_cast<DWORD>(DDSD_LPSURFACE | DDSD_PITCH));
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    // Taken while the lock is held, so the rise checked below has to come from Unlock and not from
    // Lock.
    const uint64_t before = r->Version();
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_GT(r->Version(), before);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);

    RECT rect{3, 1, 5, 3};
    ASSERT_EQ(s->Lock(&rect, &d, DDLOCK_READONLY, nullptr), DD_OK);
    // The pointer is that of the rectangle's top left pixel: row 1 at a pitch of 20 bytes, plus
    // column 3 at 2 bytes, gives 26.
    EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface), r->Bits() + 20 + 6);
    // A rectangle other than the locked one is turned away and the lock stays, which is why the
    // matching Unlock further down still succeeds.
    RECT other{0, 0, 1, 1};
    EXPECT_EQ(s->Unlock(&other), DDERR_INVALIDRECT);  // still locked
    const uint64_t readOnly = r->Version();
    ASSERT_EQ(s->Unlock(&rect), DD_OK);
    EXPECT_EQ(r->Version(), readOnly);  // nothing was written
    // Two entries for the two locks that succeeded: the attempt that returned DDERR_SURFACEBUSY
    // reached no hook. The kind of access follows the flags, Read for DDLOCK_READONLY and Write
    // without it.
    ASSERT_EQ(hooks.log.accesses.size(), 2u);
    EXPECT_EQ(hooks.log.accesses[0].second, ddraw::Access::Write);
    EXPECT_EQ(hooks.log.accesses[1].second, ddraw::Access::Read);

    // On a surface 10 pixels wide, the first reaches column 11 and the second has its left edge to
    // the right of its right edge.
    RECT outside{8, 0, 11, 1}, inverted{4, 0, 2, 1};
    // Each row must be refused and leave the surface unlocked; otherwise the next row would meet a
    // busy surface instead of its own error.
    const struct {
        LPRECT rect;
        DWORD flags;
        DWORD size;
        HRESULT expected;
    } bad[] = {{&outside, 0, sizeof d, DDERR_INVALIDRECT},
               {&inverted, 0, sizeof d, DDERR_INVALIDRECT},
               {nullptr, DDLOCK_READONLY | DDLOCK_WRITEONLY, sizeof d, DDERR_INVALIDPARAMS},
               {nullptr, 0x80000000, sizeof d, DDERR_INVALIDPARAMS},
               {nullptr, 0, 124, DDERR_INVALIDPARAMS}};
    for (const auto& c : bad) {
        d.dwSize = c.size;
        EXPECT_EQ(s->Lock(c.rect, &d, c.flags, nullptr), c.expected);
        EXPECT_FALSE(r->IsLocked());
    }
    EXPECT_EQ(s->Release(), 0u);
    ASSERT_EQ(hooks.log.destroyed.size(), 1u);
    // r is only compared as an address here, since the surface is already gone.
    EXPECT_EQ(hooks.log.destroyed[0], r);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, LockRectanglesStartOnWholeBlocksAndBytes) {
    IDirectDraw7* dd = Create();
    IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 16, 16, "DXT3"));
    IDirectDrawSurface7* p4 = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 16, 16, "P4"));
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    // DXT blocks are 4 x 4 pixels, so the left edge at 2 cuts through one. P4 packs two pixels
    // into a byte, so the left edge at 3 falls in the middle of a byte while 4 starts one.
    RECT aligned{4, 8, 12, 16}, unaligned{2, 8, 12, 16}, odd{3, 0, 4, 1}, even{4, 1, 8, 2};
    ASSERT_EQ(dxt->Lock(&aligned, &d, 0, nullptr), DD_OK);
    EXPECT_TRUE(d.dwFlags & DDSD_LINEARSIZE);
    // DXT3 takes 16 bytes a block and the surface is 4 blocks wide, so a row of blocks is 64
    // bytes. Top 8 is block row 2 and left 4 is block 1, giving 2 * 64 + 16 = 144.
    EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface), ddraw::SurfaceOf(dxt)->Bits() + 2 * 64 + 16);
    dxt->Unlock(nullptr);
    EXPECT_EQ(dxt->Lock(&unaligned, &d, 0, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(p4->Lock(&odd, &d, 0, nullptr), DDERR_INVALIDRECT);
    ASSERT_EQ(p4->Lock(&even, &d, 0, nullptr), DD_OK);
    // 16 pixels at half a byte make 8-byte rows, so row 1 and column 4 lie at 8 + 2.
    EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface), ddraw::SurfaceOf(p4)->Bits() + 8 + 2);
    p4->Unlock(nullptr);
    dxt->Release();
    p4->Release();
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, BltAndFlipAskDevicesToFinishFirst) {
    HWND w = MakeWindow();
    IDirectDraw7* dd = Create();
    // A flipping chain needs exclusive mode; at the normal level its creation fails with
    // DDERR_NOEXCLUSIVEMODE.
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // No size or format is given, because a primary surface takes them from the display mode.
    DDSURFACEDESC2 chain = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    chain.dwFlags |= DDSD_BACKBUFFERCOUNT;
    chain.dwBackBufferCount = 1;
    IDirectDrawSurface7* front = Make(dd, chain);
    IDirectDrawSurface7* tex = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, "X8R8G8B8"));
    IDirectDrawSurface7* src = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8, "X8R8G8B8"));
    RecordingHooks hooks;
    ASSERT_EQ(tex->Blt(nullptr, src, nullptr, 0, nullptr), DD_OK);
    ASSERT_EQ(hooks.log.accesses.size(), 2u);
    // The source is announced before the destination, and as a read, so a device need not give up
    // its own copy of the source as it would for a write.
    EXPECT_EQ(hooks.log.accesses[0], std::make_pair(ddraw::SurfaceOf(src), ddraw::Access::Read));
    EXPECT_EQ(hooks.log.accesses[1], std::make_pair(ddraw::SurfaceOf(tex), ddraw::Access::Write));
    hooks.log.accesses.clear();
    ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);
    // Only a minimum is checked, as is the first entry, which is the front buffer; how the rest of
    // the chain is announced is left open.
    ASSERT_GE(hooks.log.accesses.size(), 2u);
    EXPECT_EQ(hooks.log.accesses[0], std::make_pair(ddraw::SurfaceOf(front), ddraw::Access::Write));
    for (IDirectDrawSurface7* s : {tex, src, front}) s->Release();
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, PalettesHaveTheSizeTheirFlagsSay) {
    IDirectDraw7* dd = Create();
    PALETTEENTRY entries[256]{};
    // Red repeats the index and green runs the other way, so an entry read from the wrong place
    // shows up in its red value.
    for (int i = 0; i < 256; ++i) entries[i] = {BYTE(i), BYTE(255 - i), 7, 0};
    // A palette needs exactly one size flag, and DDPCAPS_ALLOW256 goes with 8 bits only. Unknown
    // bits are invalid parameters, while DDPCAPS_8BITENTRIES is recognised and reported as
    // unsupported.
    const struct {
        DWORD flags;
        HRESULT expected;
        DWORD count;
    } cases[] = {{DDPCAPS_4BIT, DD_OK, 16},
                 {DDPCAPS_8BIT, DD_OK, 256},
                 {DDPCAPS_8BIT | DDPCAPS_ALLOW256, DD_OK, 256},
                 {DDPCAPS_2BIT, DD_OK, 4},
                 {0, DDERR_INVALIDPARAMS, 0},
                 {DDPCAPS_4BIT | DDPCAPS_8BIT, DDERR_INVALIDPARAMS, 0},
                 {DDPCAPS_4BIT | DDPCAPS_ALLOW256, DDERR_INVALIDPARAMS, 0},
                 {DDPCAPS_8BIT | 0x40000000, DDERR_INVALIDPARAMS, 0},
                 {DDPCAPS_4BIT | DDPCAPS_8BITENTRIES, DDERR_UNSUPPORTED, 0}};
    for (const auto& c : cases) {
        IDirectDrawPalette* p = nullptr;
        EXPECT_EQ(dd->CreatePalette(c.flags, entries, &p, nullptr), c.expected) << std::hex << c.flags;
        // A refused row leaves p null and has nothing more to check or release.
        if (!p) continue;
        EXPECT_EQ(ddraw::PaletteOf(p)->EntryCount(), c.count);
        PALETTEENTRY got[256];
        EXPECT_EQ(p->GetEntries(0, 0, c.count, got), DD_OK);
        EXPECT_EQ(got[c.count - 1].peRed, BYTE(c.count - 1));
        // Starting at 1 and asking for the full count runs one entry past the end: 1 + 16 is 17
        // for a palette of 16.
        EXPECT_EQ(p->GetEntries(0, 1, c.count, got), DDERR_INVALIDPARAMS);
        // The last valid index is count - 1, so a start equal to the count is already outside.
        EXPECT_EQ(p->SetEntries(0, c.count, 1, got), DDERR_INVALIDPARAMS);
        // The first argument is a flags word, and a non-zero value is refused even when the range
        // is good.
        EXPECT_EQ(p->GetEntries(1, 0, 1, got), DDERR_INVALIDPARAMS);
        EXPECT_EQ(p->Release(), 0u);
    }
    IDirectDrawPalette* p = nullptr;
    EXPECT_EQ(dd->CreatePalette(DDPCAPS_8BIT, nullptr, &p, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, SetPaletteFitsTheFormatAndItsChangesReachTheMipLevels) {
    IDirectDraw7* dd = Create();
    PALETTEENTRY entries[256]{};
    IDirectDrawPalette *p16 = nullptr, *p256 = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_4BIT, entries, &p16, nullptr), DD_OK);
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &p256, nullptr), DD_OK);
    IDirectDrawSurface7* rgb = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, "R5G6B5"));
    IDirectDrawSurface7* p8 = Make(
        dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 8, 8, "P8"));
    // The two refusals differ: an RGB surface takes no palette at all, while an 8-bit surface
    // takes palettes but not one of 16 entries.
    EXPECT_EQ(rgb->SetPalette(p256), DDERR_NOTPALETTIZED);
    EXPECT_EQ(p8->SetPalette(p16), DDERR_INVALIDPIXELFORMAT);
    IDirectDrawPalette* none = nullptr;
    EXPECT_EQ(p8->GetPalette(&none), DDERR_NOPALETTEATTACHED);

    ddraw::Surface* top = ddraw::SurfaceOf(p8);
    ddraw::Surface* level = top->NextMipLevel();
    // The version is read from the sublevel although the calls below name only the top surface or
    // the palette, so the checks show that a change is passed down the chain.
    const uint64_t before = level->Version();
    ASSERT_EQ(p8->SetPalette(p256), DD_OK);
    EXPECT_EQ(level->AttachedPalette(), ddraw::PaletteOf(p256));
    EXPECT_GT(level->Version(), before);
    const uint64_t after = level->Version();
    PALETTEENTRY red{255, 0, 0, 0};
    // The surface itself is not touched here. Its version still has to rise, because the same
    // indices now stand for other colours and anything built from the old ones is out of date.
    ASSERT_EQ(p256->SetEntries(0, 5, 1, &red), DD_OK);
    EXPECT_GT(level->Version(), after);
    // Alpha comes out as 0xFF although the entry's flags byte is 0.
    EXPECT_EQ(ddraw::PaletteOf(p256)->Argb()[5], 0xFFFF0000u);

    IDirectDrawPalette* got = nullptr;
    ASSERT_EQ(p8->GetPalette(&got), DD_OK);
    EXPECT_EQ(got, p256);
    // GetPalette adds a reference for its caller, so there were three before this call.
    EXPECT_EQ(got->Release(), 2u);  // ours and the surface's
    // Zero at once, because the refused SetPalette kept no reference.
    EXPECT_EQ(p16->Release(), 0u);
    EXPECT_EQ(p256->Release(), 1u);
    EXPECT_EQ(p8->Release(), 0u);  // lets the palette go
    EXPECT_EQ(rgb->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, ClipperFollowsItsWindow) {
    HWND w = MakeWindow(320, 240);
    IDirectDraw7* dd = Create();
    IDirectDrawClipper* c = nullptr;
    EXPECT_EQ(dd->CreateClipper(1, &c, nullptr), DDERR_INVALIDPARAMS);
    ASSERT_EQ(dd->CreateClipper(0, &c, nullptr), DD_OK);
    // This value is not the handle of a window, so the clipper refuses it. The call after it fails
    // for its non-zero flags although the window is real.
    EXPECT_EQ(c->SetHWnd(0, reinterpret_cast<HWND>(0x4321)), DDERR_INVALIDPARAMS);
    EXPECT_EQ(c->SetHWnd(1, w), DDERR_INVALIDPARAMS);
    ASSERT_EQ(c->SetHWnd(0, w), DD_OK);
    HWND got = nullptr;
    ASSERT_EQ(c->GetHWnd(&got), DD_OK);
    EXPECT_EQ(got, w);
    BOOL changed = FALSE;
    // Asking also clears the answer: the first question after SetHWnd says the list changed, and
    // the second says it did not until the window changes again.
    ASSERT_EQ(c->IsClipListChanged(&changed), DD_OK);
    EXPECT_TRUE(changed);
    ASSERT_EQ(c->IsClipListChanged(&changed), DD_OK);
    EXPECT_FALSE(changed);
    // Without SWP_NOMOVE this moves the window to (0, 0) as well as resizing it.
    SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOZORDER);
    ASSERT_EQ(c->IsClipListChanged(&changed), DD_OK);
    EXPECT_TRUE(changed);
    RECT area;
    ASSERT_TRUE(static_cast<ddraw::ClipperObject*>(c)->ClipRect(&area));
    // The clip area is in screen coordinates, so the client origin is converted before the two are
    // compared.
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(area.left, origin.x);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, GdiDrawsIntoASurfaceThroughItsDC) {
    IDirectDraw7* dd = Create();
    IDirectDrawSurface7* s = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8, "R5G6B5"));
    // Written before the DC exists, in a corner the rectangle does not cover, to show that GDI
    // drawing keeps the pixels already there.
    SetPixel(s, 7, 7, 0x001F);
    const uint64_t before = ddraw::SurfaceOf(s)->Version();
    HDC hdc = nullptr;
    ASSERT_EQ(s->GetDC(&hdc), DD_OK);
    ASSERT_TRUE(hdc);
    HDC again = nullptr;
    EXPECT_EQ(s->GetDC(&again), DDERR_DCALREADYCREATED);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    // A DC that is out keeps the surface busy, just as a lock does.
    EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DDERR_SURFACEBUSY);
    // With no pen there is no outline, so the white brush alone decides the colour of the pixels.
    SelectObject(hdc, GetStockObject(NULL_PEN));
    SelectObject(hdc, GetStockObject(WHITE_BRUSH));
    ASSERT_TRUE(Rectangle(hdc, 1, 1, 4, 4));
    // A foreign handle is refused and the real DC stays out, so the next call can still release
    // it.
    EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(0x77)), DDERR_INVALIDPARAMS);
    ASSERT_EQ(s->ReleaseDC(hdc), DD_OK);
    EXPECT_EQ(s->ReleaseDC(hdc), DDERR_NODC);
    EXPECT_EQ(Pixel(s, 2, 2), 0xFFFFu);  // drawn by GDI
    EXPECT_EQ(Pixel(s, 0, 0), 0u);
    EXPECT_EQ(Pixel(s, 7, 7), 0x001Fu);  // what was there stays
    EXPECT_GT(ddraw::SurfaceOf(s)->Version(), before);
    // Formats GDI cannot draw in have no DC.
    IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, "DXT1"));
    EXPECT_EQ(dxt->GetDC(&hdc), DDERR_CANTCREATEDC);
    dxt->Release();
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}
