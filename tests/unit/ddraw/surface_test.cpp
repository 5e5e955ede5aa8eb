// Surfaces: descriptions that are refused, complex surfaces (flipping chains, mip-map chains,
// cube maps) and walking them, memory placement and accounting, reference counts.
#include "fixture.h"

using namespace ddtest;

TEST_F(DDrawTest, BadDescriptionsAreRefusedWithTheirErrorAndNothingMade) {
    HWND w = MakeWindow();
    // A cooperative level is set first, so that rows asking for a primary surface get the error of
    // their description and not DDERR_NOCOOPERATIVELEVELSET.
    IDirectDraw7* dd = CreateNormal(w);
    // Compared again after all the refusals, to show that no failed creation kept video memory.
    const DWORD free = Free(dd, DDSCAPS_OFFSCREENPLAIN);
    // The label is printed with a failed check, since the rows otherwise look alike in the output.
    struct Case {
        const char* what;
        DDSURFACEDESC2 desc;
        HRESULT expected;
    };
    DDSURFACEDESC2 wrongSize = Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8);
    wrongSize.dwSize = 124;
    // Desc sets no DDSD_HEIGHT when the height is left at zero, so this one lacks the field
    // altogether.
    DDSURFACEDESC2 noHeight = Desc(DDSCAPS_OFFSCREENPLAIN, 8);
    DDSURFACEDESC2 unknownFlag = Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8);
    unknownFlag.dwFlags |= 0x80000000;
    DDSURFACEDESC2 badFormat = Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8, "R5G6B5");
    // R5G6B5 has its green mask at 0x07E0. Moved up one bit to 0x0FC0 it overlaps red (0xF800) at
    // bit 11 and leaves bit 5 unused, so the masks match no known format.
    badFormat.ddpfPixelFormat.dwGBitMask = 0x0FC0;
    DDSURFACEDESC2 badFormatSize = Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8, "R5G6B5");
    badFormatSize.ddpfPixelFormat.dwSize = 0;
    DDSURFACEDESC2 tooManyLevels = Desc(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 8, 8, "R5G6B5");
    tooManyLevels.dwFlags |= DDSD_MIPMAPCOUNT;
    // An 8 x 8 texture has four levels, 8, 4, 2 and 1, so a fifth cannot exist.
    tooManyLevels.dwMipMapCount = 5;
    // DDSD_BACKBUFFERCOUNT is missing, so the chain has no length.
    DDSURFACEDESC2 flipWithoutCount = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    DDSURFACEDESC2 primaryWithSize = Desc(DDSCAPS_PRIMARYSURFACE, 8, 8);
    DDSURFACEDESC2 cubeNoFaces = Desc(DDSCAPS_TEXTURE | DDSCAPS_COMPLEX, 8, 8, "R5G6B5");
    // The cube map bit says what kind of surface is wanted and the face bits say which faces; with
    // no face bit there is nothing to make.
    cubeNoFaces.ddsCaps.dwCaps2 = DDSCAPS2_CUBEMAP;
    DDSURFACEDESC2 cubeNotSquare = Desc(DDSCAPS_TEXTURE | DDSCAPS_COMPLEX, 8, 4, "R5G6B5");
    cubeNotSquare.ddsCaps.dwCaps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    DDSURFACEDESC2 managedInVideo = Desc(DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY, 8, 8, "R5G6B5");
    // A managed texture has its placement chosen for it, which conflicts with asking for video
    // memory by name.
    managedInVideo.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    // The order of checks matters to these results: a description that breaks two rules reports
    // just one of them, so a new row should break only the rule it is named for.
    const Case cases[] = {
        {"wrong dwSize", wrongSize, DDERR_INVALIDPARAMS},
        {"no height", noHeight, DDERR_INVALIDPARAMS},
        {"unknown flag", unknownFlag, DDERR_INVALIDPARAMS},
        {"zero width", Desc(DDSCAPS_OFFSCREENPLAIN, 0, 8), DDERR_INVALIDPARAMS},
        {"huge", Desc(DDSCAPS_OFFSCREENPLAIN, 100000, 8), DDERR_TOOBIGSIZE},
        {"unknown pixel format", badFormat, DDERR_INVALIDPIXELFORMAT},
        {"pixel format size", badFormatSize, DDERR_INVALIDPARAMS},
        {"system and video", Desc(DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY, 8, 8), DDERR_INVALIDCAPS},
        {"local and non-local", Desc(DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM, 8, 8),
         DDERR_INVALIDCAPS},
        {"back buffer asked for", Desc(DDSCAPS_BACKBUFFER, 8, 8), DDERR_INVALIDCAPS},
        {"mip-map without texture", Desc(DDSCAPS_MIPMAP, 8, 8), DDERR_INVALIDCAPS},
        {"too many levels", tooManyLevels, DDERR_INVALIDPARAMS},
        {"Z-buffer without format", Desc(DDSCAPS_ZBUFFER, 8, 8), DDERR_INVALIDPIXELFORMAT},
        {"Z-buffer with a colour format", Desc(DDSCAPS_ZBUFFER, 8, 8, "R5G6B5"), DDERR_INVALIDPIXELFORMAT},
        {"depth format without Z caps", Desc(DDSCAPS_OFFSCREENPLAIN, 8, 8, "D16"), DDERR_INVALIDPIXELFORMAT},
        {"flip without a count", flipWithoutCount, DDERR_INVALIDPARAMS},
        {"flip in normal mode", [] {
             // This description is complete, and the same kind of chain is accepted in exclusive
             // mode. What is refused here is the normal cooperative level.
             DDSURFACEDESC2 d = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
             d.dwFlags |= DDSD_BACKBUFFERCOUNT;
             d.dwBackBufferCount = 1;
             return d;
         }(),
         DDERR_NOEXCLUSIVEMODE},
        {"primary with a size", primaryWithSize, DDERR_INVALIDPARAMS},
        {"cube map without faces", cubeNoFaces, DDERR_INVALIDPARAMS},
        {"cube map not square", cubeNotSquare, DDERR_INVALIDPARAMS},
        {"managed in video memory", managedInVideo, DDERR_INVALIDCAPS},
        {"overlay", Desc(DDSCAPS_OVERLAY, 8, 8), DDERR_INVALIDCAPS},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null check below proves that a failed CreateSurface
        // clears the caller's pointer.
        IDirectDrawSurface7* s = reinterpret_cast<IDirectDrawSurface7*>(1);
        // A copy, because CreateSurface takes a pointer to a description it could change and the
        // table is const.
        DDSURFACEDESC2 d = c.desc;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), c.expected) << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
    }
    EXPECT_EQ(dd->CreateSurface(nullptr, nullptr, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(Free(dd, DDSCAPS_OFFSCREENPLAIN), free);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, WindowModePrimaryIsTheDesktopAndCostsNoVideoMemory) {
    HWND w = MakeWindow();
    IDirectDraw7* dd = Create();
    // Until a cooperative level is set, even a correct description of a primary is refused.
    Make(dd, Desc(DDSCAPS_PRIMARYSURFACE), DDERR_NOCOOPERATIVELEVELSET);
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
    const DWORD free = Free(dd, DDSCAPS_PRIMARYSURFACE);
    IDirectDrawSurface7* primary = Make(dd, Desc(DDSCAPS_PRIMARYSURFACE));
    ASSERT_TRUE(primary);
    const DDSURFACEDESC2 d = Describe(primary);
    // The size and depth come from the desktop that SetUp gives the machine; the description asked
    // for neither.
    EXPECT_EQ(d.dwWidth, 1024u);
    EXPECT_EQ(d.dwHeight, 768u);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_EQ(d.ddsCaps.dwCaps & (DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE),
              static_cast<DWORD>(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE));
    // The primary is reported as video memory, yet in window mode it takes nothing from the pool.
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), free);
    // Only one primary can exist at a time, and the first is still held here.
    Make(dd, Desc(DDSCAPS_PRIMARYSURFACE), DDERR_PRIMARYSURFACEALREADYEXISTS);
    EXPECT_EQ(primary->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, FlipChainsRotateAndWalkBackToTheFront) {
    HWND w = MakeWindow();
    IDirectDraw7* dd = Create();
    ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
    // Read after the mode is set, so the difference below is that of the chain alone.
    const DWORD free = Free(dd, DDSCAPS_PRIMARYSURFACE);
    DDSURFACEDESC2 desc = Desc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc.dwBackBufferCount = 2;
    IDirectDrawSurface7* front = Make(dd, desc);
    ASSERT_TRUE(front);
    // The front and two back buffers, each 800 x 600 at 2 bytes a pixel: 2880000 bytes. Unlike in
    // window mode, the primary is counted here.
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), free - 3 * 800 * 600 * 2);
    EXPECT_EQ(Describe(front).dwBackBufferCount, 2u);

    // DDSCAPS_BACKBUFFER finds the first back buffer from the front, and DDSCAPS_FLIP then steps
    // to the next member. The members form a ring, so the third step comes back to the front.
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, 0}, flipCaps{DDSCAPS_FLIP, 0, 0, 0};
    IDirectDrawSurface7 *back1 = nullptr, *back2 = nullptr, *again = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&backCaps, &back1), DD_OK);
    ASSERT_EQ(back1->GetAttachedSurface(&flipCaps, &back2), DD_OK);
    ASSERT_EQ(back2->GetAttachedSurface(&flipCaps, &again), DD_OK);
    EXPECT_EQ(again, front);
    IDirectDrawSurface7* none = nullptr;
    // Only the first back buffer carries DDSCAPS_BACKBUFFER. The one after it does not, so the
    // search from back1 finds nothing.
    EXPECT_EQ(back1->GetAttachedSurface(&backCaps, &none), DDERR_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    // DDSCAPS_3DDEVICE was asked for on the front and is passed on to the back buffer.
    EXPECT_TRUE(Describe(back1).ddsCaps.dwCaps & DDSCAPS_3DDEVICE);
    EXPECT_FALSE(Describe(back2).ddsCaps.dwCaps & DDSCAPS_BACKBUFFER);

    // Mark each buffer, then flip: each buffer takes the next one's pixels.
    SetPixel(front, 0, 0, 0x1111);
    SetPixel(back1, 0, 0, 0x2222);
    SetPixel(back2, 0, 0, 0x3333);
    // The difference is checked, not the total, since creating the chain or setting the mode may
    // have presented frames already.
    const uint64_t frames = varnel::win32::PresentedFrameCount();
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(varnel::win32::PresentedFrameCount(), frames + 1);
    // The interface pointers keep their places in the chain and the pixels move beneath them:
    // 1111, 2222, 3333 becomes 2222, 3333, 1111, with the old front going to the end.
    EXPECT_EQ(Pixel(front, 0, 0), 0x2222u);
    EXPECT_EQ(Pixel(back1, 0, 0), 0x3333u);
    EXPECT_EQ(Pixel(back2, 0, 0), 0x1111u);
    // A chain is flipped from its front only.
    EXPECT_EQ(back1->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
    EXPECT_EQ(front->Flip(nullptr, 0x40000000), DDERR_INVALIDPARAMS);

    // A back buffer counts the references handed out for it, not its place in the chain, so giving
    // back the one from GetAttachedSurface brings it to zero.
    EXPECT_EQ(back1->Release(), 0u);
    EXPECT_EQ(back2->Release(), 0u);
    EXPECT_EQ(again->Release(), 1u);  // the front, still held
    EXPECT_EQ(front->Release(), 0u);
    // Releasing the front frees the whole chain, so all three buffers are back in the pool.
    EXPECT_EQ(Free(dd, DDSCAPS_PRIMARYSURFACE), free);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, FullMipChainDownToOneByOneAndWalkingIt) {
    IDirectDraw7* dd = Create();
    IDirectDrawSurface7* top =
        Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 256, 64, "R5G6B5"));
    ASSERT_TRUE(top);
    // No count was given, so the chain runs to 1 x 1. The longer side decides: 256 halves eight
    // times to reach 1, which makes nine levels.
    EXPECT_EQ(Describe(top).dwMipMapCount, 9u);
    std::string sizes;
    DDSCAPS2 mipCaps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* level = top;
    // An extra reference on the top lets the loop release each level in the same way, the first
    // included, and leaves the test's own reference alone.
    level->AddRef();
    for (;;) {
        const DDSURFACEDESC2 d = Describe(level);
        sizes += std::to_string(d.dwWidth) + "x" + std::to_string(d.dwHeight) + " ";
        IDirectDrawSurface7* next = nullptr;
        const HRESULT hr = level->GetAttachedSurface(&mipCaps, &next);
        // Released only after the next level has been fetched, because the search starts from this
        // one.
        level->Release();
        // The 1 x 1 level has nothing below it, and this is how the walk ends. Any other error
        // stops the test.
        if (hr == DDERR_NOTFOUND) break;
        ASSERT_EQ(hr, DD_OK);
        EXPECT_TRUE(Describe(next).ddsCaps.dwCaps2 & DDSCAPS2_MIPMAPSUBLEVEL);
        level = next;
    }
    // Each side halves on its own and stops at 1: the height gets there at 4x1 while the width
    // goes on.
    EXPECT_EQ(sizes, "256x64 128x32 64x16 32x8 16x4 8x2 4x1 2x1 1x1 ");
    EXPECT_EQ(top->Release(), 0u);

    // A count limits the chain.
    DDSURFACEDESC2 three = Desc(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 64, 64, "DXT1");
    // The count is used only with its flag. Without a limit a 64 x 64 texture would get seven
    // levels.
    three.dwFlags |= DDSD_MIPMAPCOUNT;
    three.dwMipMapCount = 3;
    IDirectDrawSurface7* dxt = Make(dd, three);
    ASSERT_TRUE(dxt);
    EXPECT_EQ(Describe(dxt).dwMipMapCount, 3u);
    // The linear size covers the top level alone, 2048 bytes, and not the smaller levels.
    EXPECT_EQ(Describe(dxt).dwLinearSize, 16u * 8 * 16);  // 16 rows of 16 blocks of 8 bytes
    EXPECT_EQ(dxt->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, CubeMapFacesAreFoundByTheirBits) {
    IDirectDraw7* dd = Create();
    DDSURFACEDESC2 desc = Desc(DDSCAPS_TEXTURE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP, 32, 32, "X8R8G8B8");
    // Three of the six faces are asked for, so the checks below can look for faces that are there
    // and faces that are not.
    desc.ddsCaps.dwCaps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEX | DDSCAPS2_CUBEMAP_NEGATIVEY |
                           DDSCAPS2_CUBEMAP_POSITIVEZ;
    IDirectDrawSurface7* cube = Make(dd, desc);
    ASSERT_TRUE(cube);
    // The root is itself the positive X face, and it reports that bit alone, not the bits of the
    // other faces it holds.
    EXPECT_EQ(Describe(cube).ddsCaps.dwCaps2, static_cast<DWORD>(DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEX));
    ddraw::Surface* root = ddraw::SurfaceOf(cube);
    // Faces are numbered from 0 in the order +X, -X, +Y, -Y, +Z, -Z, so -Y is 3 and +Z is 4. An
    // absent face leaves a gap and does not move the later ones down.
    const struct {
        DWORD bit;
        int face;
        bool present;
    } faces[] = {{DDSCAPS2_CUBEMAP_NEGATIVEX, 1, false}, {DDSCAPS2_CUBEMAP_NEGATIVEY, 3, true},
                 {DDSCAPS2_CUBEMAP_POSITIVEZ, 4, true}, {DDSCAPS2_CUBEMAP_NEGATIVEZ, 5, false}};
    for (const auto& f : faces) {
        DDSCAPS2 caps{DDSCAPS_TEXTURE, static_cast<DWORD>(DDSCAPS2_CUBEMAP | f.bit), 0, 0};
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(cube->GetAttachedSurface(&caps, &s), f.present ? DD_OK : DDERR_NOTFOUND) << f.face;
        EXPECT_EQ(root->CubeFace(f.face) != nullptr, f.present);
        // An absent face gives no surface, so there is nothing to compare or release.
        if (!s) continue;
        EXPECT_EQ(ddraw::SurfaceOf(s), root->CubeFace(f.face));
        // 32 halves five times to reach 1, which makes six levels.
        EXPECT_EQ(Describe(s).dwMipMapCount, 6u);  // every face has its levels
        // A face's level knows its cube.
        EXPECT_EQ(root->CubeFace(f.face)->NextMipLevel()->CubeFace(0), root);
        s->Release();
    }
    // The first level of the root is reached with the mip-map caps, not another face.
    DDSCAPS2 mipCaps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* level = nullptr;
    ASSERT_EQ(cube->GetAttachedSurface(&mipCaps, &level), DD_OK);
    // Half of the root's 32; another face would have been 32 wide.
    EXPECT_EQ(Describe(level).dwWidth, 16u);
    level->Release();
    EXPECT_EQ(cube->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, VideoMemoryIsCountedAndAFullPoolSaysOutOfVideoMemory) {
    // Small pools with round sizes make each overflow below easy to reach. The profile's free
    // figure, not its total, is what a new DirectDraw object reports.
    UseProfile(R"({"desktop": {"width": 640, "height": 480, "bpp": 16},
                   "drivers": [{"memory": {"video": {"total": "2MB", "free": 400000},
                                           "zbuffer": {"total": 100000},
                                           "agp": {"total": 600000}}}]})");
    IDirectDraw7* dd = Create();
    const DWORD video = Free(dd, DDSCAPS_OFFSCREENPLAIN);
    ASSERT_EQ(video, 400000u);

    // 256x256 at 16 bits in video memory: 131072 bytes from the local pool.
    IDirectDrawSurface7* a = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 256, 256, "R5G6B5"));
    EXPECT_EQ(Free(dd, DDSCAPS_OFFSCREENPLAIN), video - 131072);
    EXPECT_EQ(ddraw::SurfaceOf(a)->Where(), ddraw::Placement::LocalVideo);
    // Z-buffers draw on their own pool.
    IDirectDrawSurface7* z = Make(dd, Desc(DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 100, 100, "D16"));
    // 100 x 100 at 2 bytes is 20000, which leaves 80000 in the pool.
    EXPECT_EQ(Free(dd, DDSCAPS_ZBUFFER), 100000u - 20000);
    // 200 x 201 at 2 bytes is 80400, 400 more than is left. The request fails and does not borrow
    // from the local pool, which still has room for it.
    Make(dd, Desc(DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 200, 201, "D16"), DDERR_OUTOFVIDEOMEMORY);
    // A texture that no longer fits in local memory goes to AGP; one that fits nowhere fails.
    IDirectDrawSurface7* t = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY, 512, 256, "X8R8G8B8"));
    // The texture needs 512 * 256 * 4 = 524288 bytes. The local pool has 400000 - 131072 = 268928
    // left, and the 600000 of AGP can take it.
    EXPECT_EQ(ddraw::SurfaceOf(t)->Where(), ddraw::Placement::NonLocalVideo);
    EXPECT_TRUE(Describe(t).ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM);
    const DWORD before = Free(dd, DDSCAPS_TEXTURE);
    // 1048576 bytes are more than either pool ever had. Because the caps ask for video memory, the
    // call fails instead of turning to system memory.
    Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY, 512, 512, "X8R8G8B8"), DDERR_OUTOFVIDEOMEMORY);
    // Trying one pool and then the other must leave both counts as they were.
    EXPECT_EQ(Free(dd, DDSCAPS_TEXTURE), before);
    // Without placement caps a surface that does not fit lands in system memory.
    IDirectDrawSurface7* sys = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 512, 512, "X8R8G8B8"));
    EXPECT_EQ(ddraw::SurfaceOf(sys)->Where(), ddraw::Placement::System);
    EXPECT_TRUE(Describe(sys).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    // Managed textures are not counted.
    DDSURFACEDESC2 managed = Desc(DDSCAPS_TEXTURE, 512, 512, "X8R8G8B8");
    managed.ddsCaps.dwCaps2 = DDSCAPS2_D3DTEXTUREMANAGE;
    IDirectDrawSurface7* m = Make(dd, managed);
    // Managed is a placement of its own, neither system nor video memory.
    EXPECT_EQ(ddraw::SurfaceOf(m)->Where(), ddraw::Placement::Managed);
    EXPECT_EQ(Free(dd, DDSCAPS_TEXTURE), before);

    // Every count must reach zero here, since the pools are compared with their starting values
    // next and a surface still alive would keep its bytes.
    for (IDirectDrawSurface7* s : {a, z, t, sys, m}) EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(Free(dd, DDSCAPS_OFFSCREENPLAIN), video);
    EXPECT_EQ(Free(dd, DDSCAPS_ZBUFFER), 100000u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, ReferenceCountsReturnToZeroWhateverTheOrder) {
    HWND w = MakeWindow();
    IDirectDraw7* dd = CreateNormal(w);
    IDirectDrawSurface7* primary = Make(dd, Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* back = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 320, 240));
    IDirectDrawSurface7* z = Make(dd, Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, 320, 240, "D16"));
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, w), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    ASSERT_EQ(back->AddAttachedSurface(z), DD_OK);
    // The refused second attach must take no reference, or the count after the next Release would
    // be 2.
    EXPECT_EQ(back->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);

    // Objects keep what they hold alive: the Z-buffer, the clipper and the DirectDraw object.
    EXPECT_EQ(z->Release(), 1u);
    EXPECT_EQ(clipper->Release(), 1u);
    // The test gives up its last DirectDraw reference here, so dd is not used again; the object
    // lives on through the surfaces and the clipper.
    EXPECT_EQ(dd->Release(), 4u);  // held by the three surfaces and the clipper
    DDSCAPS2 zCaps{DDSCAPS_ZBUFFER, 0, 0, 0};
    IDirectDrawSurface7* found = nullptr;
    // The Z-buffer has only its attachment to keep it alive by now. The search adds a reference,
    // which is handed back two lines further down.
    ASSERT_EQ(back->GetAttachedSurface(&zCaps, &found), DD_OK);
    EXPECT_EQ(found, z);
    EXPECT_EQ(found->Release(), 1u);
    EXPECT_EQ(back->Release(), 0u);     // releases the Z-buffer too
    EXPECT_EQ(primary->Release(), 0u);  // and the clipper
}

TEST_F(DDrawTest, AMemberOfAChainOutlivesItsRootWhileItIsHeld) {
    IDirectDraw7* dd = Create();
    IDirectDrawSurface7* top =
        Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 8, 8, "R5G6B5"));
    DDSCAPS2 mipCaps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* level = nullptr;
    ASSERT_EQ(top->GetAttachedSurface(&mipCaps, &level), DD_OK);
    // The count of the root covers its own references alone, so it reaches zero although one of
    // its levels is still held.
    EXPECT_EQ(top->Release(), 0u);
    // The level still works on its own, and goes with its last reference.
    SetPixel(level, 3, 3, 0xF800);
    EXPECT_EQ(Pixel(level, 3, 3), 0xF800u);
    IDirectDrawSurface7* none = nullptr;
    // While the root lived, a 2 x 2 level came next. It went with the root because nobody held it,
    // so the walk ends here.
    EXPECT_EQ(level->GetAttachedSurface(&mipCaps, &none), DDERR_NOTFOUND);
    EXPECT_EQ(level->Release(), 0u);
    // Zero shows that the level has also given up its hold on the DirectDraw object.
    EXPECT_EQ(dd->Release(), 0u);
}
