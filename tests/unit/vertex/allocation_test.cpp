// Once warm, the fast vertex pipeline allocates nothing per draw: every operator new in this
// test program is counted while a frame of lit, indexed strips (processed vertices kept from
// draw to draw), a draw from the program's memory and a draw that needs clipping go through it
// into the fast rasterizer.
#include "common/allocation_count.h"
#include "vertex_fixture.h"

namespace {

using namespace vt;

struct Lit {
    float x, y, z, nx, ny, nz, u, v;
};

TEST(FastPipeline, NoAllocationOnceWarm) {
    const uint32_t w = 96, h = 80;
    std::vector<uint32_t> color(w * h), depth(w * h);
    raster::ColorTarget ct{color.data(), w * 4, w, h, pixel::Format::X8R8G8B8, 1};
    raster::DepthTarget dt;
    dt.bits = depth.data(), dt.pitch = w * 4, dt.width = w, dt.height = h, dt.format = pixel::Format::D24S8;
    dt.layout = pixel::DepthLayoutOf(pixel::Format::D24S8);
    dt.id = 2;
    std::unique_ptr<raster::Rasterizer> r = raster::CreateFastRasterizer(0);
    auto pipeline = vertex::CreateFastPipeline();

    Scene scene(w, h);
    scene.st.projection = Perspective(1.2f, 1.2f, 1.0f, 50.0f);
    scene.st.view = Translation(0, 0, 6);
    D3DLIGHT7 sun{};
    sun.dltType = D3DLIGHT_DIRECTIONAL;
    sun.dcvDiffuse = Color(1, 1, 1);
    sun.dvDirection = {0.2f, -0.3f, 1.0f};
    D3DLIGHT7 lamp = sun;
    lamp.dltType = D3DLIGHT_POINT;
    lamp.dvPosition = {1, 1, -2};
    lamp.dvRange = 20;
    lamp.dvAttenuation0 = 1;
    scene.lights = {sun, lamp, lamp};
    scene.st.material.diffuse = Color(0.8f, 0.7f, 0.6f);
    scene.rs.stage[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
    scene.rs.stage[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;

    // A grid of 16 x 16 vertices in 15 strips, and one triangle half behind the camera.
    std::vector<Lit> grid;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) grid.push_back({i * 0.3f - 2.2f, j * 0.3f - 2.2f, 0.1f * i, 0, 0, -1, i / 15.0f, j / 15.0f});
    std::vector<uint16_t> strips;
    for (int j = 0; j + 1 < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            strips.push_back(static_cast<uint16_t>(j * 16 + i));
            strips.push_back(static_cast<uint16_t>((j + 1) * 16 + i));
        }
    const Lit crossing[3] = {{0, 0, 0, 0, 0, -1, 0, 0}, {1, 0, 0, 0, 0, -1, 1, 0}, {0, 1, -12, 0, 0, -1, 0, 1}};
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

    auto frame = [&] {
        r->SetTargets(ct, &dt);
        r->BeginScene();
        const vertex::State& st = scene.Sync();
        vertex::Draw d;
        d.rasterState = &scene.pipelineRs;
        d.primitive = raster::Primitive::TriangleStrip;
        vertex::SourceFromFVF(fvf, grid.data(), &d.source);
        d.vertexCount = static_cast<uint32_t>(grid.size());
        d.cache = {7, 1, 0};
        for (int s = 0; s < 15; ++s) {
            d.indices = strips.data() + 32 * s;
            d.indexCount = 32;
            pipeline->Draw(st, d, *r);
        }
        d.primitive = raster::Primitive::TriangleList;
        vertex::SourceFromFVF(fvf, crossing, &d.source);
        d.vertexCount = 3;
        d.indices = nullptr;
        d.indexCount = 0;
        d.cache = {};
        pipeline->Draw(st, d, *r);
        r->EndScene();
        r->Flush();
    };
    frame();
    frame();
    StartCountingAllocations();
    frame();
    frame();
    EXPECT_EQ(StopCountingAllocations(), 0);
}

}  // namespace
