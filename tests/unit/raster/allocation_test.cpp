// Once a scene is warm, the fast rasterizer allocates nothing per draw or per frame: every
// operator new in this test program is counted while a frame like the demo's is drawn again.
#include "common/allocation_count.h"
#include "raster_fixture.h"

using namespace rt;

namespace {

// For no worker threads and then for two, one rasterizer draws the same frame four times: two
// uncounted frames to reach a steady state, then two under the allocation counter, which must read
// zero. Textures, vertices and the target are built before the frame lambda, so the test's own
// vectors don't add to the count.
TEST(FastRasterizer, NoAllocationOnceWarm) {
    for (int threads : {0, 2}) {
        std::unique_ptr<Rasterizer> r = CreateFastRasterizer(threads);
        Target t(96, 80, pixel::Format::X8R8G8B8, pixel::Format::D24S8);
        TestTexture a(pixel::Format::R5G6B5, {std::vector<uint32_t>(64 * 64, 0xFF406080)}, 64, 64, 1);
        TestTexture b(pixel::Format::DXT1, {std::vector<uint32_t>(16 * 16, 0xFFC0A080)}, 16, 16, 2);
        State s = MakeState(t);
        std::vector<Vertex> strip;
        for (int i = 0; i < 40; ++i) strip.push_back(V(2.0f + i * 2.3f, (i & 1) ? 70.0f : 10.0f, 0.3f + 0.01f * i, 0xFF808080u + i, i * 0.1f, (i & 1) ? 1.0f : 0.0f));
        const std::vector<Vertex> background = Quad(0, 0, 96, 80, 1.0f);
        auto frame = [&] {
            t.Bind(*r);
            ClearTarget(*r, t, 0xFF000000, 1.0f);
            r->BeginScene();
            s.texture[0] = &a.view;
            s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            s.stage[0][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
            s.stage[0][D3DTSS_MINFILTER] = D3DTFN_LINEAR;
            // The serial goes up after each group of state changes, before the next draw, so no
            // two different states here share a number.
            ++s.serial;
            DrawVertices(*r, s, Primitive::TriangleStrip, background);
            s.texture[1] = &b.view;
            s.stage[0][D3DTSS_COLOROP] = D3DTOP_ADD;
            s.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
            s.renderState[D3DRENDERSTATE_FOGENABLE] = TRUE;  // a generic draw too
            ++s.serial;
            for (int k = 0; k < 10; ++k) DrawVertices(*r, s, Primitive::TriangleStrip, strip);
            // The lambda edits the one captured State, so fog and stage 1 are put back here;
            // otherwise the next frame's background would be drawn with fog and two textures.
            s.renderState[D3DRENDERSTATE_FOGENABLE] = FALSE;
            s.texture[1] = nullptr;
            s.stage[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
            ++s.serial;
            r->EndScene();
            r->Flush();
        };
        frame();
        frame();
        StartCountingAllocations();
        frame();
        frame();
        EXPECT_EQ(StopCountingAllocations(), 0) << "threads " << threads;
    }
}

}  // namespace
