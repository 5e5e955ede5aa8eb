// Drawing of text windows against a recording device: panels, glyph quads, clipping and the
// caller's device states.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_device.h"
#include "printer.h"

using namespace print3d;
using print3d_test::Draw;
using print3d_test::FakeDevice;
using print3d_test::FakeDirectDraw;

namespace {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        D3DTPrint3DRemoveAllWindows();
        ASSERT_EQ(DTPrint3DInit(&device, &dd, 1024, 768), 1);
    }
    void TearDown() override {
        D3DTPrint3DFreeResources();
        D3DTPrint3DRemoveAllWindows();
    }

    std::vector<const Draw*> DrawsWith(DWORD slot) const {
        std::vector<const Draw*> out;
        for (const Draw& d : device.draws)
            if (d.texture == printer.textureSurfaces[slot]) out.push_back(&d);
        return out;
    }
    // A window with a title bar and a body of `lines` lines, placed in virtual pixels.
    DWORD MakeWindow(const char* title, const char* text, DWORD lines = 4) {
        const DWORD h = D3DTPrint3DCreateWindow(40, lines);
        D3DTPrint3DWriteTitle(h, 0x80FF0000, 0.6f, 0xFFFFFF30, title, 0xFFFFFF30, "\x01\x02");
        if (text) D3DTPrint3DWriteText(h, "%s", text);
        D3DTPrint3DPlaceWindow(h, 0x800000FF, 0xFFFFFFFF, 0.5f, 10.0f, 10.0f, 50.0f, 30.0f);
        return h;
    }

    FakeDirectDraw dd;
    FakeDevice device;
};

TEST_F(RenderTest, TitleBarAndBodyPanelsThenText) {
    const DWORD h = MakeWindow("Title", "body\nlines");
    device.draws.clear();
    D3DTPrint3DDisplayWindow(h);
    const Print3DWindow& w = windowTable[h];

    const auto panels = DrawsWith(1);
    ASSERT_EQ(panels.size(), 2u);
    const float barHeight = 0.6f * 23.5f + 16.0f;
    for (int i = 0; i < 2; ++i) {
        const Draw& p = *panels[i];
        EXPECT_EQ(p.fvf, DWORD(D3DFVF_TLVERTEX));
        ASSERT_EQ(p.indices.size(), 54u);
        ASSERT_EQ(p.vertices.size(), 16u);
        EXPECT_EQ(p.renderStates.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(TRUE));
        const float top = i == 0 ? w.y : w.y + barHeight;
        const float height = i == 0 ? barHeight : w.height;
        // Vertex 0 is the top-left corner, 11 the bottom-right; texture v runs from 1 at the top.
        EXPECT_FLOAT_EQ(p.vertices[0].sx, w.x * 1.6f);
        EXPECT_FLOAT_EQ(p.vertices[0].sy, top * 1.6f);
        EXPECT_FLOAT_EQ(p.vertices[11].sx, (w.x + w.width) * 1.6f);
        EXPECT_FLOAT_EQ(p.vertices[11].sy, (top + height) * 1.6f);
        EXPECT_FLOAT_EQ(p.vertices[3].sx, (w.x + 6) * 1.6f) << "corners keep 6 virtual pixels";
        EXPECT_FLOAT_EQ(p.vertices[3].tu, 6.0f / 16);
        EXPECT_FLOAT_EQ(p.vertices[3].tv, 1.0f - 6.0f / 16);
        EXPECT_FLOAT_EQ(p.vertices[0].tv, 1.0f);
        EXPECT_FLOAT_EQ(p.vertices[11].tv, 0.0f);
        EXPECT_EQ(p.vertices[5].color, i == 0 ? 0x80FF0000u : 0x800000FFu);
        EXPECT_FLOAT_EQ(p.vertices[5].rhw, 1.0f);
    }

    // One draw per string: left title, right title, then every body line (empty ones draw
    // nothing but still set the font).
    const auto text = DrawsWith(0);
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[0]->vertices.size(), 4u * 5);  // "Title"
    EXPECT_EQ(text[1]->vertices.size(), 4u * 2);  // the legend
    EXPECT_EQ(text[2]->vertices.size(), 4u * 4);  // "body"
    EXPECT_EQ(text[3]->vertices.size(), 4u * 5);  // "lines"
    EXPECT_EQ(text[0]->renderStates.at(D3DRENDERSTATE_ZFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(text[0]->renderStates.at(D3DRENDERSTATE_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(text[0]->renderStates.at(D3DRENDERSTATE_DESTBLEND), DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(text[0]->stageStates.at({0, D3DTSS_COLOROP}), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(text[0]->stageStates.at({1, D3DTSS_COLOROP}), DWORD(D3DTOP_DISABLE));

    // The first glyph of the left title at (x + 6, y + 7), the first body line 6 below the bar
    // and the second one 29 x scale lower.
    EXPECT_FLOAT_EQ(text[0]->vertices[0].sx, (w.x + 6) * 1.6f);
    EXPECT_FLOAT_EQ(text[0]->vertices[0].sy, (w.y + 7) * 1.6f);
    EXPECT_FLOAT_EQ(text[2]->vertices[0].sy, (w.y + barHeight + 6) * 1.6f);
    EXPECT_FLOAT_EQ(text[3]->vertices[0].sy, (w.y + barHeight + 0.5f * 29 + 6) * 1.6f);
    // The right title ends 6 virtual pixels short of the right edge.
    const float rx = w.width - MeasureText(0.6f, "\x01\x02") - 6.0f;
    EXPECT_FLOAT_EQ(text[1]->vertices[0].sx, (w.x + rx) * 1.6f);
    EXPECT_NEAR(text[1]->vertices.back().sx, (w.x + w.width - 6) * 1.6f, 1e-3);
}

TEST_F(RenderTest, GlyphQuadsFollowTheTables) {
    device.draws.clear();
    DrawTextQuads(0, 0.25f, 100.0f, 50.0f, 0.5f, 0x12345678, "A1\x80" "1 b");
    ASSERT_EQ(device.draws.size(), 1u);
    const std::vector<D3DTLVERTEX>& v = device.draws[0].vertices;
    ASSERT_EQ(v.size(), 4u * 4) << "code 128 has no glyph and advances nothing";
    const float charW = 1.6f * 0.5f * 255, charH = 1.6f * 0.5f * 27;
    // "A": its cell upside down in the texture, the larger v at the top.
    EXPECT_FLOAT_EQ(v[0].sx, 160.0f);
    EXPECT_FLOAT_EQ(v[0].sy, 80.0f);
    EXPECT_FLOAT_EQ(v[3].sx, 160.0f + charW * bigGlyphWidth['A']);
    EXPECT_FLOAT_EQ(v[3].sy, 80.0f + charH);
    EXPECT_FLOAT_EQ(v[0].tu, bigGlyphU['A']);
    EXPECT_FLOAT_EQ(v[1].tu, bigGlyphU['A'] + bigGlyphWidth['A']);
    EXPECT_FLOAT_EQ(v[0].tv, bigGlyphV['A'] - 1.0f / 230);
    EXPECT_FLOAT_EQ(v[2].tv, bigGlyphV['A'] - 1.0f / 230 - 29.0f / 255);
    EXPECT_FLOAT_EQ(v[0].sz, 0.25f);
    EXPECT_FLOAT_EQ(v[0].rhw, 0.75f);
    EXPECT_EQ(v[0].color, 0x12345678u);
    // Digits advance by the width of "0"; a space by 10 x scale.
    EXPECT_FLOAT_EQ(v[8].sx, v[4].sx + charW * bigGlyphWidth['0']);
    EXPECT_FLOAT_EQ(v[12].sx, v[8].sx + charW * bigGlyphWidth['0'] + 1.6f * 5);
    EXPECT_EQ(device.draws[0].indices.size(), 6u * 4);

    // The small font: 12 virtual pixels high, its own tables, 5 for a space.
    device.draws.clear();
    DrawTextQuads(0, 0.0f, 0.0f, 0.0f, -1.0f, 0, "A A");
    const std::vector<D3DTLVERTEX>& s = device.draws[0].vertices;
    EXPECT_FLOAT_EQ(s[3].sy, 1.6f * 12);
    EXPECT_FLOAT_EQ(s[3].sx, 1.6f * 255 * smallGlyphWidth['A']);
    EXPECT_FLOAT_EQ(s[0].tv, smallGlyphV['A'] - 0.0001f);
    EXPECT_FLOAT_EQ(s[4].sx, s[3].sx + 1.6f * 5);
}

TEST_F(RenderTest, NewlinesReturnToTheLineOrigin) {
    device.draws.clear();
    DrawTextQuads(0, 0.0f, 10.0f, 20.0f, 1.0f, 0, "\nAB\nC");
    const std::vector<D3DTLVERTEX>& v = device.draws[0].vertices;
    ASSERT_EQ(v.size(), 12u);
    const float charH = 1.6f * 27;
    EXPECT_FLOAT_EQ(v[0].sy, 32.0f + charH) << "a leading newline starts one line lower";
    EXPECT_FLOAT_EQ(v[0].sx, 16.0f);
    EXPECT_FLOAT_EQ(v[8].sx, 16.0f);
    EXPECT_FLOAT_EQ(v[8].sy, 32.0f + 2 * charH);
}

TEST_F(RenderTest, AStringDrawsAtMost5000Glyphs) {
    device.draws.clear();
    const std::string many(7000, 'i');
    DrawTextQuads(0, 0.0f, 0.0f, 0.0f, 0.01f, 0, many.c_str());
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].vertices.size(), 4u * kMaxQuads);
}

TEST_F(RenderTest, TextIsClippedAtTheRightAndBottomEdges) {
    // 30 "W" overflow a window 50 virtual pixels wide; six lines overflow its height.
    const DWORD h = MakeWindow("T", nullptr, 6);
    D3DTPrint3DWriteText(h, "%s", (std::string(30, 'W') + "\nb\nc\nd\ne\nf").c_str());
    D3DTPrint3DPlaceWindow(h, 0x800000FF, 0xFFFFFFFF, 0.5f, 10.0f, 10.0f, 50.0f / 6.4f, 40.0f / 4.8f);
    device.draws.clear();
    D3DTPrint3DDisplayWindow(h);
    const Print3DWindow& w = windowTable[h];
    const float clipRight = (w.x + w.width - 6) * 1.6f;
    const float clipBottom = (w.y + w.height + 9 + 0.6f * 25) * 1.6f;

    const auto text = DrawsWith(0);
    const Draw* wLine = nullptr;
    for (const Draw* d : text)
        if (!d->vertices.empty() && d->vertices[0].tu == bigGlyphU['W']) wLine = d;
    ASSERT_NE(wLine, nullptr);
    const std::vector<D3DTLVERTEX>& v = wLine->vertices;
    ASSERT_GT(v.size(), 4u);
    for (const D3DTLVERTEX& vertex : v) EXPECT_LE(vertex.sx, clipRight + 1e-3f);
    // The last glyph crosses the edge: cut, with its texture in proportion.
    const D3DTLVERTEX* last = &v[v.size() - 4];
    const float fullWidth = 1.6f * 0.5f * 255 * bigGlyphWidth['W'];
    EXPECT_FLOAT_EQ(last[1].sx, clipRight);
    EXPECT_LT(last[1].sx - last[0].sx, fullWidth);
    EXPECT_NEAR(last[1].tu - last[0].tu, bigGlyphWidth['W'] * (clipRight - last[0].sx) / fullWidth, 1e-6);
    EXPECT_LT(v.size(), 30u * 4) << "glyphs beyond the edge are not drawn";

    // Lines below the bottom draw nothing; the one crossing it is cut.
    float lowest = 0;
    for (const Draw* d : text)
        for (const D3DTLVERTEX& vertex : d->vertices) lowest = std::max(lowest, vertex.sy);
    EXPECT_FLOAT_EQ(lowest, clipBottom);
    EXPECT_LT(text.size(), 2u + 6u) << "the lowest lines are not drawn";
}

TEST_F(RenderTest, PanelColourWithAlphaZeroDrawsTextOnly) {
    const DWORD h = MakeWindow("Title", "text");
    D3DTPrint3DWriteTitle(h, 0x00FFFFFF, 0.6f, 0xFFFFFFFF, nullptr, 0xFFFFFFFF, nullptr);
    D3DTPrint3DPlaceWindow(h, 0x00FFFFFF, 0xFFFFFFFF, 0.5f, 1, 1, 30, 30);
    device.draws.clear();
    D3DTPrint3DDisplayWindow(h);
    EXPECT_TRUE(DrawsWith(1).empty());
    EXPECT_EQ(DrawsWith(0).size(), 3u) << "both titles and the body's line";

    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_NO_PANEL);
    D3DTPrint3DPlaceWindow(h, 0xFF0000FF, 0xFFFFFFFF, 0.5f, 1, 1, 30, 30);
    device.draws.clear();
    D3DTPrint3DDisplayWindow(h);
    EXPECT_EQ(device.draws.size(), 3u) << "no panel, text only";
}

TEST_F(RenderTest, PanelImageAndBlendingFollowCapsAndOptions) {
    struct Case {
        DWORD zcaps, options, slot;
        BOOL blended;
    };
    const Case cases[] = {
        {0xFF, 0, 1, TRUE},
        {0xFF, TEXTWIN_FLAT, 2, TRUE},
        {0xFF, TEXTWIN_OPAQUE, 3, FALSE},
        {0xFF, TEXTWIN_OPAQUE | TEXTWIN_FLAT, 4, FALSE},
        {0x7F, 0, 3, FALSE},  // no Z test that always passes: opaque panels
        {0x7F, TEXTWIN_FLAT, 4, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.zcaps << " " << c.options);
        device.caps.dpcTriCaps.dwZCmpCaps = c.zcaps;
        ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
        const DWORD h = MakeWindow("T", "x");
        D3DTPrint3DChangeWindowOptions(h, c.options);
        device.draws.clear();
        D3DTPrint3DDisplayWindow(h);
        const auto panels = DrawsWith(c.slot);
        ASSERT_EQ(panels.size(), 2u);
        for (const Draw* p : panels) EXPECT_EQ(p->renderStates.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(c.blended));
        EXPECT_EQ(DrawsWith(0)[0]->renderStates.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(TRUE))
            << "text is always blended";
        D3DTPrint3DRemoveWindow(h);
    }
}

TEST_F(RenderTest, CallerStatesAreRestored) {
    // The caller's scene: distinctive values in every state the printer touches.
    FakeDirectDraw other;
    auto* callerTexture = static_cast<print3d_test::FakeSurface*>(nullptr);
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwWidth = d.dwHeight = 4;
        LPDIRECTDRAWSURFACE7 s = nullptr;
        other.CreateSurface(&d, &s, nullptr);
        callerTexture = static_cast<print3d_test::FakeSurface*>(s);
    }
    device.SetTexture(0, callerTexture);
    device.SetTexture(1, callerTexture);
    DWORD value = 100;
    for (int state : {D3DRENDERSTATE_FOGENABLE, D3DRENDERSTATE_ZENABLE, D3DRENDERSTATE_ZFUNC,
                      D3DRENDERSTATE_SPECULARENABLE, D3DRENDERSTATE_ALPHABLENDENABLE, D3DRENDERSTATE_SRCBLEND,
                      D3DRENDERSTATE_DESTBLEND, D3DRENDERSTATE_SHADEMODE, D3DRENDERSTATE_CULLMODE})
        device.SetRenderState(D3DRENDERSTATETYPE(state), value++);
    for (DWORD stage : {0u, 1u})
        for (int type = D3DTSS_COLOROP; type <= D3DTSS_TEXTURETRANSFORMFLAGS; ++type)
            device.SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value++);
    const auto renderBefore = device.renderStates;
    const auto stageBefore = device.stageStates;
    const ULONG refsBefore = callerTexture->refs;

    const DWORD h = MakeWindow("Title", "some text");
    device.draws.clear();
    D3DTPrint3DDisplayWindow(h);
    ASSERT_FALSE(device.draws.empty());
    EXPECT_EQ(device.renderStates, renderBefore);
    EXPECT_EQ(device.stageStates, stageBefore);
    EXPECT_EQ(device.textures[0], callerTexture);
    EXPECT_EQ(device.textures[1], callerTexture);
    EXPECT_EQ(callerTexture->refs, refsBefore) << "no reference gained or lost";
    device.SetTexture(0, nullptr);
    device.SetTexture(1, nullptr);
}

TEST_F(RenderTest, HandlesOutsideTheTableOrFreeDrawNothing) {
    device.draws.clear();
    for (DWORD bad : {0u, 7u, kMaxWindows, 0xFFFFFFFFu}) D3DTPrint3DDisplayWindow(bad);
    DrawTextQuads(kMaxWindows, 0, 0, 0, 1.0f, 0, "A");
    DrawTextQuads(9, 0, 0, 0, 1.0f, 0, "A");
    EXPECT_TRUE(device.draws.empty());
}

}  // namespace
