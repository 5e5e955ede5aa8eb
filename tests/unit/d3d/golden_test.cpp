// Small scenes drawn through the whole API (surfaces, Load, states, draw calls) by the reference
// device, compared with the pictures in tests/golden/d3d.
#include "d3d_fixture.h"

#include <cmath>

namespace d3dtest {
namespace {

// Gives each test a render target and a device, builds its textures and hands the finished target
// to the golden comparison. Begin must come first, because it fills the target, device and size
// that Texture and Expect use. A test then fills and loads its textures, sets stage and render
// states, draws between BeginScene and EndScene, unbinds its textures and calls Expect. States
// persist between draw calls within a test, so later draws set only what differs from the ones
// before.
class Golden : public D3DTest {
protected:
    // A texture of `format` in the memory the device samples from, loaded from a system-memory
    // copy whose level `l` has the pixels picture(l, x, y).
    LPDIRECTDRAWSURFACE7 Texture(DWORD size, Format format, DWORD levels,
                                 const std::function<uint32_t(int, uint32_t, uint32_t)>& picture) {
        LPDIRECTDRAWSURFACE7 src = Surface(size, size, format, kSysTexture, 0, levels > 1 ? levels : 0);
        LPDIRECTDRAWSURFACE7 level = src;
        for (DWORD l = 0; l < levels; ++l) {
            // Level 0 is the surface itself; each later level hangs from the one before, so the
            // chain is walked one step at a time.
            if (l) level = Attached(level, DDSCAPS_TEXTURE | DDSCAPS_MIPMAP);
            FillPixels(level, [&](uint32_t x, uint32_t y) { return picture(int(l), x, y); });
        }
        LPDIRECTDRAWSURFACE7 dst = Surface(size, size, format, kSysTexture, 0, levels > 1 ? levels : 0);
        // Null rectangles load the whole surface. The check is an EXPECT because gtest's ASSERT
        // macros can only be used in functions that return void.
        EXPECT_EQ(device->Load(dst, nullptr, src, nullptr, 0), D3D_OK);
        return dst;
    }

    void Begin(DWORD w, DWORD h, Format f, Format z = Format::Unknown) {
        width = w;
        height = h;
        target = Target(w, h, f, kSysTarget, z);
        device = Device(IID_IDirect3DRefDevice, target);
        ASSERT_TRUE(device);
    }

    void Expect(const std::string& name, int tolerance = 2) {
        ExpectGolden(name, Pixels(target), width, height, tolerance);
    }

    LPDIRECTDRAWSURFACE7 target = nullptr;
    LPDIRECT3DDEVICE7 device = nullptr;
    DWORD width = 0, height = 0;
};

// A checkered floor in perspective with trilinear filtering; each mip level has its own tint, so
// the picture shows which level each distance samples.
TEST_F(Golden, MipMappedFloorInPerspective) {
    Begin(64, 64, Format::X8R8G8B8);
    // One tint for each of the six levels of a 32-texel texture: 32, 16, 8, 4, 2 and 1.
    const uint32_t tints[] = {0xFFFFFF, 0xFF8080, 0x80FF80, 0x8080FF, 0xFFFF80, 0xFF80FF};
    LPDIRECTDRAWSURFACE7 floor = Texture(32, Format::A8R8G8B8, 6, [&](int l, uint32_t x, uint32_t y) {
        // Halving the cell with the level keeps eight cells across in levels 0 to 2 (32/4, 16/2,
        // 8/1). From level 3 the shift gives 0, and the lower bound of 1 prevents a division by
        // zero.
        const uint32_t cell = std::max(1u, 4u >> l);
        const bool dark = ((x / cell) + (y / cell)) & 1;
        const uint32_t t = tints[l];
        // Dark cells have a quarter of the tint. The mask drops the bits that the shift pushes
        // into the next channel: 0xFF8080 becomes 0x3FE020, then 0x3F2020.
        return 0xFF000000u | (dark ? (t >> 2) & 0x3F3F3F : t);
    });
    device->SetTexture(0, floor);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1, 0), D3D_OK);
    // The far edge at w = 16, the near one at w = 1; the texture repeats eight times.
    D3DTLVERTEX quad[4] = {V(28, 8, 0.9f, 0xFFFFFFFF, 0, 0, 1 / 16.0f), V(36, 8, 0.9f, 0xFFFFFFFF, 8, 0, 1 / 16.0f),
                           V(-40, 64, 0.1f, 0xFFFFFFFF, 0, 8, 1.0f), V(104, 64, 0.1f, 0xFFFFFFFF, 8, 8, 1.0f)};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    device->SetTexture(0, nullptr);
    Expect("mip_floor");
}

// The demo's way of drawing, small: a background quad at depth 1, then a curved band of triangle
// strips with lit diffuse colours, an environment map added in stage 0 and a texture modulating
// in stage 1, over a 16-bit target with dithering and a Z-buffer.
TEST_F(Golden, TwoStageBandOverABackground) {
    Begin(96, 72, Format::R5G6B5, Format::D16);
    LPDIRECTDRAWSURFACE7 background = Texture(16, Format::R5G6B5, 1, [](int, uint32_t x, uint32_t y) {
        // The largest values, 15 * 12 = 180 and 15 * 6 = 90, fit in a byte, so no channel spills
        // into its neighbour.
        return 0xFF000000u | (x * 12) << 16 | (y * 6) << 8 | 0x60;
    });
    LPDIRECTDRAWSURFACE7 env = Texture(32, Format::R5G6B5, 1, [](int, uint32_t x, uint32_t y) {
        // A soft spot off centre, brightest near texel (20, 11) and black from distance 1
        // outwards. The factor 110 keeps it dim, since it is added to the lit colour.
        const float dx = (x + 0.5f) / 16 - 1.3f, dy = (y + 0.5f) / 16 - 0.7f;
        const uint32_t v = static_cast<uint32_t>(std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy)) * 110.0f);
        return 0xFF000000u | v << 16 | v << 8 | v;
    });
    LPDIRECTDRAWSURFACE7 stripes = Texture(16, Format::X1R5G5B5, 1, [](int, uint32_t x, uint32_t) {
        return (x / 4) & 1 ? 0xFFFFFFFFu : 0xFFC06030u;
    });
    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);

    device->SetTexture(0, background);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    const float w = float(width), h = float(height);
    // Depth 1 equals the cleared value and still passes the default less-or-equal test. The band,
    // at depths of about 0.32 to 0.45, then passes in front of it.
    D3DTLVERTEX back[4] = {V(0, 0, 1, 0xFFFFFFFF, 0, 0, 0.5f), V(w, 0, 1, 0xFFFFFFFF, 1, 0, 0.5f),
                           V(0, h, 1, 0xFFFFFFFF, 0, 1, 0.5f), V(w, h, 1, 0xFFFFFFFF, 1, 1, 0.5f)};
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, back, 4, 0), D3D_OK);

    device->SetTexture(0, env);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    // In stage 0 the current colour is the vertex diffuse, so this stage yields environment plus
    // light. Stage 1 multiplies that sum by the stripes. It is set up only now because the
    // background needs a single stage.
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTexture(1, stripes);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTFN_LINEAR);

    // A half cylinder across the picture, lying along x, seen from the front: 3 strips of 12
    // columns. Its normal gives the light and the environment coordinates.
    struct BandVertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u0, v0, u1, v1;
    };
    constexpr int kCols = 13, kRings = 4;
    std::vector<BandVertex> vertices;
    for (int r = 0; r < kRings; ++r)
        for (int c = 0; c < kCols; ++c) {
            const float a = -1.3f + 2.6f * float(r) / (kRings - 1);  // angle round the axis
            const float ny = std::sin(a), nz = -std::cos(a);
            // The four rings land at y of about 11, 25, 47 and 61, so a higher ring index is lower
            // on the screen. Columns run from x = 8 to 88.
            const float x = 8 + 80.0f * float(c) / (kCols - 1), y = 36 + 26 * ny;
            // Light comes from the front and slightly above. The shades from ring 0 to ring 3 are
            // 111, 178, 131 and 30; the last ring faces away, and the clamp leaves it the base 30.
            const float light = std::max(0.0f, -0.3f * ny - 0.95f * nz);
            const uint32_t shade = static_cast<uint32_t>(30 + 150 * light);
            vertices.push_back({x, y, 0.3f + 0.2f * (1 + nz), 1.0f, 0xFF000000u | shade << 16 | shade << 8 | shade,
                                0.5f + 0.5f * float(c - 6) / 8, 0.5f - 0.5f * ny, float(c) / 3, float(r) / 3});
        }
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    for (int r = 0; r + 1 < kRings; ++r) {
        WORD strip[2 * kCols];
        for (int c = 0; c < kCols; ++c) {
            // Clockwise on the screen: the lower ring first.
            strip[2 * c] = static_cast<WORD>((r + 1) * kCols + c);
            strip[2 * c + 1] = static_cast<WORD>(r * kCols + c);
        }
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, fvf, vertices.data(), DWORD(vertices.size()), strip,
                                               2 * kCols, 0),
                  D3D_OK);
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    Expect("two_stage_band");
}

// A translucent 4444 panel and a palettised, colour-keyed sprite over a shaded 555 background.
TEST_F(Golden, TranslucentPanelAndKeyedSprite) {
    Begin(64, 48, Format::X1R5G5B5);
    LPDIRECTDRAWSURFACE7 panel = Texture(16, Format::A4R4G4B4, 1, [](int, uint32_t x, uint32_t y) {
        const bool edge = x < 2 || y < 2 || x > 13 || y > 13;
        return edge ? 0xFFFFFFFFu : 0x80C0C0FFu;
    });
    PALETTEENTRY entries[256] = {};
    // Entries 1 to 15 run from red 16, green 239 to red 240, green 15. From 16 on the bytes wrap
    // and the colours repeat, but the sprite uses no index that high.
    for (int i = 0; i < 256; ++i) entries[i] = PALETTEENTRY{BYTE(i * 16), BYTE(255 - i * 16), BYTE(128), 0};
    LPDIRECTDRAWPALETTE palette = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr), DD_OK);
    Keep(palette);
    LPDIRECTDRAWSURFACE7 spriteSrc = Surface(8, 8, Format::P8, kSysTexture);
    ASSERT_EQ(spriteSrc->SetPalette(palette), DD_OK);
    FillBytes(spriteSrc, [](uint32_t x, uint32_t y) {
        // Doubling puts the centre between texels 3 and 4 without fractions. Texel (1, 2) gives 25
        // + 9 = 34 and is inside the disc; (1, 1) gives 50 and gets the key. Adding 1 after the
        // remainder keeps the disc's own indices off 0.
        const int dx = int(x) * 2 - 7, dy = int(y) * 2 - 7;
        return uint8_t(dx * dx + dy * dy < 40 ? 1 + (x + y) % 15 : 0);  // 0 is the key
    });
    DDCOLORKEY key{0, 0};
    ASSERT_EQ(spriteSrc->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    LPDIRECTDRAWSURFACE7 sprite = Surface(8, 8, Format::P8, kSysTexture);
    // The destination gets no palette or key of its own here, so the draw depends on Load carrying
    // both over; they must be set on the source first.
    ASSERT_EQ(device->Load(sprite, nullptr, spriteSrc, nullptr, 0), D3D_OK);

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // This quad covers the whole 64 by 48 target, which is why no Clear comes before it.
    D3DTLVERTEX back[4] = {V(0, 0, 0.9f, 0xFF102040), V(64, 0, 0.9f, 0xFF4080C0), V(0, 48, 0.9f, 0xFF804020),
                           V(64, 48, 0.9f, 0xFFF0E0A0)};
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, back, 4, 0), D3D_OK);

    // Blending reads what is already in the target, so the background has to be drawn before the
    // panel.
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTexture(0, panel);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // The tint's alpha is 0xFF, so the panel's own alpha decides the blend. Inside, 0xC0C0FF times
    // 0xFFE0C0 gives about (192, 169, 192), mixed roughly half and half with the background; the
    // white edge becomes the plain tint and covers it.
    auto p = Quad(6, 6, 38, 30, 0.5f, 0xFFFFE0C0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, p.data(), 4, 0), D3D_OK);

    device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
    device->SetTexture(0, sprite);
    // The first arguments still name the texture from the panel's setup, so only the operations
    // change, and the vertex colour drops out.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    auto s = Quad(30, 14, 62, 46, 0.4f);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, s.data(), 4, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    device->SetTexture(0, nullptr);
    Expect("panel_and_sprite");
}

}  // namespace
}  // namespace d3dtest
