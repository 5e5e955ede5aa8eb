// IDirect3DDevice7::Load: mip chains, parts of a texture, palettes and colour keys, cube faces,
// refusals, and a device that samples what was loaded last.
#include "d3d_fixture.h"

namespace d3dtest {
namespace {

// Each test gets its own device from SetUp. Most tests use it just to call Load, and they judge
// the result by reading the surfaces back, so the 16 x 16 target is never looked at.
class Load : public D3DTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, before the target and the device are created.
        D3DTest::SetUp();
        device = Device(IID_IDirect3DHALDevice, Target(16, 16, Format::R5G6B5, kVidTarget));
        // A fatal failure in SetUp keeps the test body from running, so the tests use `device`
        // without checking it again.
        ASSERT_TRUE(device);
    }

    // Level `i` of a chain (0: the surface itself).
    LPDIRECTDRAWSURFACE7 Level(LPDIRECTDRAWSURFACE7 top, int i) {
        // The chain is walked one attachment at a time, because a level hangs from the level above
        // it and not from the top. `i` must be below the number of levels the surface was created
        // with; nothing here checks for a missing one.
        LPDIRECTDRAWSURFACE7 s = top;
        for (int l = 0; l < i; ++l) s = Attached(s, DDSCAPS_TEXTURE | DDSCAPS_MIPMAP);
        return s;
    }

    // The position in this table is the face number the cube test uses: 2 is positive y, 5 is
    // negative z. Reordering it changes what that test expects.
    static constexpr DWORD kFaceBits[6] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX,
                                           DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                           DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
    // The root of a cube map is its first face.
    LPDIRECTDRAWSURFACE7 Face(LPDIRECTDRAWSURFACE7 cube, int f) {
        // Face 0 is returned as the surface itself, so this holds only for maps that have the
        // positive x face as their root.
        return f == 0 ? cube : Attached(cube, DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | kFaceBits[f]);
    }

    // Pixels that tell level, x and y apart.
    static uint32_t Marker(int level, uint32_t x, uint32_t y) {
        // One hex digit each for level + 1, y and x: level 1 at x = 2, y = 3 gives 0xFF203020.
        // Adding one to the level keeps level 0 at (0, 0) apart from an untouched zero texel. Bits
        // 8 to 11 stay free, and the cube test puts the face number there. Levels above 14 would
        // run into the alpha bits.
        return 0xFF000000u | uint32_t(level + 1) << 20 | (y & 15) << 12 | (x & 15) << 4;
    }

    // Created anew in SetUp for each test.
    LPDIRECT3DDEVICE7 device = nullptr;
};

TEST_F(Load, CopiesEveryMipLevel) {
    LPDIRECTDRAWSURFACE7 src = Surface(8, 8, Format::A8R8G8B8, kSysTexture, 0, 4);
    for (int l = 0; l < 4; ++l) FillPixels(Level(src, l), [l](uint32_t x, uint32_t y) { return Marker(l, x, y); });
    // This destination also carries DDSCAPS_ALLOCONLOAD, so the first Load is tried on a texture
    // whose memory is put off until it is loaded.
    LPDIRECTDRAWSURFACE7 dst = Surface(8, 8, Format::A8R8G8B8, kVidTexture | DDSCAPS_ALLOCONLOAD, 0, 4);
    ASSERT_EQ(device->Load(dst, nullptr, src, nullptr, 0), D3D_OK);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(Pixels(Level(dst, l)), Pixels(Level(src, l))) << "level " << l;

    // A destination whose top is the source's second level takes the levels from there on.
    LPDIRECTDRAWSURFACE7 small = Surface(4, 4, Format::A8R8G8B8, kVidTexture, 0, 3);
    // The levels are matched by size: 4 x 4, 2 x 2 and 1 x 1 in the destination are levels 1, 2
    // and 3 of the source, hence the `l + 1` in the comparison.
    ASSERT_EQ(device->Load(small, nullptr, src, nullptr, 0), D3D_OK);
    for (int l = 0; l < 3; ++l) EXPECT_EQ(Pixels(Level(small, l)), Pixels(Level(src, l + 1))) << "level " << l;

    // A destination larger than every source level, or with more levels than the source has left.
    LPDIRECTDRAWSURFACE7 large = Surface(16, 16, Format::A8R8G8B8, kVidTexture);
    // The source starts at 8 x 8, so there is no 16 x 16 level to begin from.
    EXPECT_EQ(device->Load(large, nullptr, src, nullptr, 0), DDERR_INVALIDPARAMS);
    LPDIRECTDRAWSURFACE7 deep = Surface(8, 8, Format::A8R8G8B8, kVidTexture, 0, 4);
    LPDIRECTDRAWSURFACE7 shallow = Surface(8, 8, Format::A8R8G8B8, kSysTexture, 0, 2);
    // The sizes match at the top, but the destination needs 8, 4, 2 and 1 while the source stops
    // after 8 and 4.
    EXPECT_EQ(device->Load(deep, nullptr, shallow, nullptr, 0), DDERR_INVALIDPARAMS);
}

TEST_F(Load, CopiesAPartToAPointOnEveryLevel) {
    LPDIRECTDRAWSURFACE7 src = Surface(8, 8, Format::A8R8G8B8, kSysTexture, 0, 2);
    for (int l = 0; l < 2; ++l) FillPixels(Level(src, l), [l](uint32_t x, uint32_t y) { return Marker(l, x, y); });
    LPDIRECTDRAWSURFACE7 dst = Surface(8, 8, Format::A8R8G8B8, kVidTexture, 0, 2);
    // The right and bottom edges are exclusive, so this is the 4 x 4 block of columns and rows 2
    // to 5.
    RECT part{2, 2, 6, 6};
    POINT at{0, 4};
    // Rectangle and point are given once, for the top level; the expectations below halve both for
    // level 1.
    ASSERT_EQ(device->Load(dst, &at, src, &part, 0), D3D_OK);
    // Level 0: (2..5, 2..5) lands at (0..3, 4..7). Level 1: (1..2, 1..2) lands at (0..1, 2..3).
    for (int l = 0; l < 2; ++l) {
        const uint32_t size = 8 >> l;
        const std::vector<uint32_t> px = Pixels(Level(dst, l));
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x) {
                // Shifting by the level halves the 4 x 4 block and its offsets. On level 1 the
                // texel (1, 3) is inside and must hold the source's (1 + 1, 3 - 2 + 1) = (2, 2).
                const bool inside = x < (4u >> l) && y >= (4u >> l);
                // The unsigned subtraction is evaluated only for inside texels, where y has
                // reached 4 >> l, so it cannot wrap. The zero elsewhere counts on a new surface
                // reading as zeros and shows that Load left the rest alone.
                const uint32_t expected = inside ? Marker(l, x + (2u >> l), y - (4u >> l) + (2u >> l)) : 0u;
                EXPECT_EQ(px[y * size + x], expected) << "level " << l << " at " << x << "," << y;
            }
    }
    // Without a rectangle the point takes the whole source, which must fit.
    POINT one{1, 0};
    // Eight columns starting at x = 1 would end at 9, one past the destination's width.
    EXPECT_EQ(device->Load(dst, &one, src, nullptr, 0), DDERR_INVALIDRECT);
}

TEST_F(Load, CopiesPalettisedPixelsAndThePalette) {
    PALETTEENTRY a[256], b[256];
    for (int i = 0; i < 256; ++i) {
        // Red and green change with the index, so no two entries of `a` are alike, while `b` is
        // all zero. A palette that was not copied therefore cannot pass for one that was.
        a[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), 7, 0};
        b[i] = PALETTEENTRY{0, 0, 0, 0};
    }
    LPDIRECTDRAWPALETTE pa = Keep([&] {
        LPDIRECTDRAWPALETTE p = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return the palette.
        EXPECT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, a, &p, nullptr), DD_OK);
        return p;
    }());
    LPDIRECTDRAWPALETTE pb = Keep([&] {
        LPDIRECTDRAWPALETTE p = nullptr;
        EXPECT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, b, &p, nullptr), DD_OK);
        return p;
    }());
    LPDIRECTDRAWSURFACE7 src = Surface(8, 8, Format::P8, kSysTexture);
    ASSERT_EQ(src->SetPalette(pa), DD_OK);
    // The indices run from 0 to 63, one for each pixel, so a moved row or column shows.
    FillBytes(src, [](uint32_t x, uint32_t y) { return uint8_t(y * 8 + x); });

    // A destination without a palette gets the source's.
    LPDIRECTDRAWSURFACE7 bare = Surface(8, 8, Format::P8, kVidTexture);
    ASSERT_EQ(device->Load(bare, nullptr, src, nullptr, 0), D3D_OK);
    EXPECT_EQ(Bytes(bare), Bytes(src));
    LPDIRECTDRAWPALETTE got = nullptr;
    ASSERT_EQ(bare->GetPalette(&got), DD_OK);
    // The same palette object is expected, not a copy with equal colours. GetPalette adds a
    // reference, which the Release below gives back.
    EXPECT_EQ(got, pa);
    got->Release();
    // One with its own palette keeps it, with the source's colours.
    LPDIRECTDRAWSURFACE7 own = Surface(8, 8, Format::P8, kVidTexture);
    ASSERT_EQ(own->SetPalette(pb), DD_OK);
    ASSERT_EQ(device->Load(own, nullptr, src, nullptr, 0), D3D_OK);
    ASSERT_EQ(own->GetPalette(&got), DD_OK);
    // The pointer stays `pb`, but its entries now equal those of `a`. The colours are written into
    // the existing palette object, so anything else holding `pb` would see them too.
    EXPECT_EQ(got, pb);
    got->Release();
    PALETTEENTRY back[256];
    ASSERT_EQ(pb->GetEntries(0, 0, 256, back), DD_OK);
    EXPECT_EQ(std::memcmp(back, a, sizeof a), 0);

    // Four bits a pixel, from an odd column to an odd column.
    LPDIRECTDRAWSURFACE7 src4 = Surface(8, 2, Format::P4, kSysTexture);
    // Here x counts bytes, each holding two pixels with the even one in the low half. Byte 1 of
    // row 0 is 0x32: pixel 2 has index 2 and pixel 3 has index 3. Row 1 goes on with 8 to 15.
    FillBytes(src4, [](uint32_t x, uint32_t y) {
        return uint8_t(((2 * x + 1 + 8 * y) & 15) << 4 | ((2 * x + 8 * y) & 15));
    });
    LPDIRECTDRAWSURFACE7 dst4 = Surface(8, 2, Format::P4, kVidTexture);
    // Columns 1 to 5 go to columns 3 to 7. Both ranges begin in the high half of a byte, so the
    // copy must leave pixel 2, the low half of the same destination byte, untouched.
    RECT part{1, 0, 6, 2};
    POINT at{3, 0};
    ASSERT_EQ(device->Load(dst4, &at, src4, &part, 0), D3D_OK);
    const std::vector<uint8_t> bytes = Bytes(dst4);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // A row of eight pixels takes four bytes, and odd pixels sit in the high half. For x =
            // 3, y = 1 this reads byte 5 shifted by 4 and expects 3 - 2 + 8 = 9.
            const uint32_t index = (bytes[y * 4 + x / 2] >> ((x & 1) * 4)) & 15;
            const uint32_t expected = (x >= 3 && x < 8) ? ((x - 2 + 8 * y) & 15) : 0;
            EXPECT_EQ(index, expected) << x << "," << y;
        }
}

TEST_F(Load, CopiesTheColourKey) {
    LPDIRECTDRAWSURFACE7 src = Surface(4, 4, Format::R5G6B5, kSysTexture);
    // Low and high are equal, so the key is a single colour, written as a raw 5-6-5 value. The
    // destination never gets a key of its own, so what is read back must come from Load.
    DDCOLORKEY key{0xF81F, 0xF81F};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    LPDIRECTDRAWSURFACE7 dst = Surface(4, 4, Format::R5G6B5, kVidTexture);
    ASSERT_EQ(device->Load(dst, nullptr, src, nullptr, 0), D3D_OK);
    DDCOLORKEY got{};
    ASSERT_EQ(dst->GetColorKey(DDCKEY_SRCBLT, &got), DD_OK);
    EXPECT_EQ(got.dwColorSpaceLowValue, 0xF81Fu);
}

TEST_F(Load, CopiesTheChosenCubeFaces) {
    const DWORD all = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    LPDIRECTDRAWSURFACE7 src = Surface(4, 4, Format::X8R8G8B8, kSysTexture, all, 2);
    LPDIRECTDRAWSURFACE7 dst = Surface(4, 4, Format::X8R8G8B8, kVidTexture, all, 2);
    for (int f = 0; f < 6; ++f)
        for (int l = 0; l < 2; ++l)
            FillPixels(Level(Face(src, f), l), [f, l](uint32_t x, uint32_t y) { return Marker(l, x, y) | f << 8; });
    // Only level 1 is compared, which a Load that stopped at a face's top level would not have
    // filled.
    auto faceCopied = [&](int f) { return Pixels(Level(Face(dst, f), 1)) == Pixels(Level(Face(src, f), 1)); };

    // One face bit limits the copy to that face. The loop also checks that the other five still
    // differ from the source, which must come before the full Load below fills them.
    ASSERT_EQ(device->Load(dst, nullptr, src, nullptr, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEY), D3D_OK);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(faceCopied(f), f == 2) << "face " << f;
    // With no flags the faces are not limited, and all six must match afterwards.
    ASSERT_EQ(device->Load(dst, nullptr, src, nullptr, 0), D3D_OK);
    for (int f = 0; f < 6; ++f) EXPECT_TRUE(faceCopied(f)) << "face " << f;

    // A map with two faces loads into one with all six, not the other way round.
    LPDIRECTDRAWSURFACE7 two = Surface(4, 4, Format::X8R8G8B8, kSysTexture,
                                       DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEX | DDSCAPS2_CUBEMAP_NEGATIVEZ, 2);
    EXPECT_EQ(device->Load(dst, nullptr, two, nullptr, 0), D3D_OK);
    EXPECT_EQ(device->Load(two, nullptr, src, nullptr, 0), DDERR_INVALIDPARAMS);
    // The same pair that was just refused is accepted once the flags name a face both maps have;
    // the faces missing from `two` no longer matter.
    EXPECT_EQ(device->Load(two, nullptr, src, nullptr, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_NEGATIVEZ), D3D_OK);
}

TEST_F(Load, RefusesWhatItCannotCopy) {
    LPDIRECTDRAWSURFACE7 src = Surface(8, 8, Format::R5G6B5, kSysTexture);
    LPDIRECTDRAWSURFACE7 dst = Surface(8, 8, Format::R5G6B5, kVidTexture);
    LPDIRECTDRAWSURFACE7 other = Surface(8, 8, Format::A1R5G5B5, kVidTexture);
    LPDIRECTDRAWSURFACE7 plain = Surface(8, 8, Format::R5G6B5, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    LPDIRECTDRAWSURFACE7 cube = Surface(8, 8, Format::R5G6B5, kVidTexture, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES);
    LPDIRECTDRAWSURFACE7 dxtSrc = Surface(8, 8, Format::DXT1, kSysTexture);
    LPDIRECTDRAWSURFACE7 dxtDst = Surface(8, 8, Format::DXT1, kVidTexture);
    // On the 8 x 8 surfaces `outside` ends at column 9, `empty` has equal left and right edges,
    // `unaligned` starts at column 2 inside a 4 x 4 DXT1 block, and `blocks` covers exactly one
    // such block.
    RECT outside{4, 4, 9, 8}, empty{2, 2, 2, 6}, unaligned{2, 0, 6, 4}, blocks{4, 4, 8, 8};
    // The 4-wide part placed at x = 5 would end at column 9 of 8.
    POINT beyond{5, 0}, negative{-1, 0};
    // The rows point at the rectangles and points above, which must stay alive until the loop has
    // run.
    struct Case {
        const char* what;
        LPDIRECTDRAWSURFACE7 dst;
        POINT* point;
        LPDIRECTDRAWSURFACE7 src;
        RECT* rect;
        DWORD flags;
        HRESULT expected;
    };
    // Rows differ from a valid call in one respect, so the result can be put down to that. The
    // last row is accepted and shows that the row before it fails for its alignment, not for being
    // compressed.
    const Case cases[] = {
        {"another format", other, nullptr, src, nullptr, 0, DDERR_INVALIDPIXELFORMAT},
        {"not a texture", dst, nullptr, plain, nullptr, 0, DDERR_INVALIDPARAMS},
        {"itself", dst, nullptr, dst, nullptr, 0, DDERR_INVALIDPARAMS},
        {"no source", dst, nullptr, nullptr, nullptr, 0, DDERR_INVALIDPARAMS},
        {"a cube map into a plain texture", dst, nullptr, cube, nullptr, 0, DDERR_INVALIDPARAMS},
        {"face flags for a plain texture", dst, nullptr, src, nullptr, DDSCAPS2_CUBEMAP_POSITIVEX, DDERR_INVALIDPARAMS},
        {"unknown flags", dst, nullptr, src, nullptr, 0x1, DDERR_INVALIDPARAMS},
        {"a rectangle beyond the source", dst, nullptr, src, &outside, 0, DDERR_INVALIDRECT},
        {"an empty rectangle", dst, nullptr, src, &empty, 0, DDERR_INVALIDRECT},
        {"a part that does not fit at the point", dst, &beyond, src, &blocks, 0, DDERR_INVALIDRECT},
        {"a negative point", dst, &negative, src, &blocks, 0, DDERR_INVALIDRECT},
        {"a compressed part off the blocks", dxtDst, nullptr, dxtSrc, &unaligned, 0, DDERR_INVALIDRECT},
        {"a compressed part on the blocks", dxtDst, nullptr, dxtSrc, &blocks, 0, D3D_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->Load(c.dst, c.point, c.src, c.rect, c.flags), c.expected) << c.what;

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Even a read-only lock on the source makes Load refuse. It is released right after, so the
    // surface is not left locked when the test ends.
    ASSERT_EQ(src->Lock(nullptr, &desc, DDLOCK_READONLY, nullptr), DD_OK);
    EXPECT_EQ(device->Load(dst, nullptr, src, nullptr, 0), DDERR_SURFACEBUSY);
    src->Unlock(nullptr);
}

// The device samples a texture as it is at each draw: a Load or a Lock in between shows.
TEST_F(Load, DrawsSampleTheLatestContents) {
    // This test draws, so it makes its own target to read back and its own device on it, and
    // leaves the fixture's device alone.
    LPDIRECTDRAWSURFACE7 target = Target(8, 8, Format::X8R8G8B8, kVidTarget);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DTnLHalDevice, target);
    ASSERT_TRUE(d);
    LPDIRECTDRAWSURFACE7 texture = Surface(4, 4, Format::R5G6B5, kVidTexture);
    LPDIRECTDRAWSURFACE7 red = Surface(4, 4, Format::R5G6B5, kSysTexture);
    LPDIRECTDRAWSURFACE7 green = Surface(4, 4, Format::R5G6B5, kSysTexture);
    // Full-strength channels survive the trip through 5-6-5 exactly, so the frames can be compared
    // with equality.
    FillPixels(red, [](uint32_t, uint32_t) { return 0xFFFF0000u; });
    FillPixels(green, [](uint32_t, uint32_t) { return 0xFF00FF00u; });
    d->SetTexture(0, texture);
    // Argument 1 is the texture by default, so the pixel shows the texel alone, without the vertex
    // colour.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Draws over the whole target and returns the pixel at (4, 4). The texture is not bound again
    // between frames, so a change must be noticed without a new SetTexture.
    auto frame = [&] {
        auto quad = Quad(0, 0, 8, 8);
        EXPECT_EQ(d->BeginScene(), D3D_OK);
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
        EXPECT_EQ(d->EndScene(), D3D_OK);
        return Pixels(target)[4 * 8 + 4];
    };
    ASSERT_EQ(d->Load(texture, nullptr, red, nullptr, 0), D3D_OK);
    EXPECT_EQ(frame(), 0xFFFF0000u);
    ASSERT_EQ(d->Load(texture, nullptr, green, nullptr, 0), D3D_OK);
    EXPECT_EQ(frame(), 0xFF00FF00u);
    // No Load this time: the texels are written straight into the texture while it is bound.
    FillPixels(texture, [](uint32_t, uint32_t) { return 0xFF0000FFu; });
    EXPECT_EQ(frame(), 0xFF0000FFu);
    // Unbinding makes the device let go of the texture before the test ends.
    d->SetTexture(0, nullptr);
}

}  // namespace
}  // namespace d3dtest
