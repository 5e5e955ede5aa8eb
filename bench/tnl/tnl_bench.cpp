// tnl_bench: the Direct3D device's vertex pipeline on the demo's frame with its model given
// untransformed (2715 vertices in 180 indexed strips, a world matrix that changes every frame,
// one directional and two point lights, the environment map looked up with the camera-space
// reflection vector), against Mesa's llvmpipe drawing the same frame with the same lighting in a
// vertex shader (each llvmpipe run in a child process, because llvmpipe reads its thread count
// once per process).
//
//   tnl_bench                      the whole table (--seconds per cell, default 3)
//   tnl_bench --seconds 1          shorter cells
//   tnl_bench --vertex-frames N    runs the vertex stage alone for exactly N frames and exits
//   tnl_bench --frames N --size 640x480 --threads 1
//                                  renders exactly N whole frames on the RGB device and exits
//                                  (for callgrind: run with two values of N and divide the
//                                  difference of the totals by the difference of the N)
//   tnl_bench --capture out.bmp --size 640x480 [--reference | --gl]
//                                  writes frame 0 as a picture (RGB device, reference device or
//                                  llvmpipe)
//
// Every cell is the median frame rate (wall clock) and the median CPU time per frame (user +
// system of every thread of the process, which holds on a busy machine). Vertex work: ours is
// the fast pipeline processing the 180 strip draws (transform, lighting, coordinates, clip codes,
// the processed vertices kept between strips) and handing them to a rasterizer that discards
// them; llvmpipe's is the same draws with both faces culled (vertex shading, primitive assembly,
// clipping and culling, no pixels). Whole frames: frame 0 of both is compared first, and no ratio
// is given when they are not the same picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "device_lit.h"
#include "gl_lit.h"
#include "lit_scene.h"
#include "raster/raster.h"
#include "vertex/vertex.h"

using namespace varnel;

namespace {

// A rasterizer that takes draws and does nothing with them.
class Discard final : public raster::Rasterizer {
public:
    const char* Name() const override { return "discard"; }
    void SetTargets(const raster::ColorTarget&, const raster::DepthTarget*) override {}
    void BeginScene() override {}
    void EndScene() override {}
    void Clear(const raster::ClearCall&) override {}
    void Draw(const raster::DrawCall& d) override { vertices += d.vertexCount; }
    void Flush() override {}
    void FlushIfInvolved(uint64_t) override {}
    uint64_t vertices = 0;
};

// The model's draws through the fast vertex pipeline alone, with the state the device gives it.
class VertexStage {
public:
    explicit VertexStage(const lit::Scene& scene) : scene_(scene), pipeline_(vertex::CreateFastPipeline()) {
        raster::SetDefaultState(&rs_, true);
        rs_.viewport = {0, 0, scene.width, scene.height, 0.0f, 1.0f};
        uint32_t* r = rs_.renderState;
        r[D3DRENDERSTATE_AMBIENT] = scene.ambient;
        r[D3DRENDERSTATE_NORMALIZENORMALS] = TRUE;
        rs_.stage[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
        rs_.stage[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
        rs_.stage[0][D3DTSS_COLOROP] = D3DTOP_ADD;
        rs_.stage[1][D3DTSS_TEXCOORDINDEX] = 0;
        rs_.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
        vertex::RasterStateForPipeline(rs_, &pipelineRs_);
        for (const D3DLIGHT7& l : scene.lights) lights_.push_back(l);
        st_.raster = &rs_;
        st_.view = scene.view;
        st_.projection = scene.projection;
        D3DMATRIX identity{};
        identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
        for (D3DMATRIX& m : st_.world) m = identity;
        for (D3DMATRIX& m : st_.texture) m = identity;
        st_.texture[0] = scene.envMatrix;
        st_.material = scene.material;
        st_.lights = lights_.data();
        st_.lightCount = static_cast<uint32_t>(lights_.size());
        st_.userPlaneCount = 6;
        const float band[4] = {-32768.0f, -32768.0f, 32767.0f, 32767.0f};
        std::copy(band, band + 4, st_.guardBand);
    }

    const char* Name() const { return pipeline_->Name(); }

    void Render(int n) {
        st_.world[0] = scene_.World(n);
        st_.serial = ++serial_;  // a new world matrix: every vertex is processed again
        pipelineRs_.serial = serial_;
        vertex::Draw d;
        d.primitive = raster::Primitive::TriangleStrip;
        vertex::SourceFromFVF(lit::kModelFVF, scene_.model.data(), &d.source);
        d.vertexCount = static_cast<uint32_t>(scene_.model.size());
        d.indexCount = lit::kStripIndices;
        d.cache = {1, 1, 0};
        d.rasterState = &pipelineRs_;
        for (int s = 0; s < lit::kStrips; ++s) {
            d.indices = scene_.modelIndices.data() + s * lit::kStripIndices;
            pipeline_->Draw(st_, d, discard_);
        }
    }

private:
    const lit::Scene& scene_;
    std::unique_ptr<vertex::Pipeline> pipeline_;
    raster::State rs_, pipelineRs_;
    std::vector<D3DLIGHT7> lights_;
    vertex::State st_;
    uint64_t serial_ = 0;
    Discard discard_;
};

using bench::CountDiffering;
using bench::kTolerance;
using bench::Measure;
using bench::ParseSize;
using bench::Rate;
using bench::WriteBmp;

std::string Cell(double v, const char* format) {
    char buf[32];
    if (v > 0) {
        std::snprintf(buf, sizeof buf, format, v);
    } else {
        std::snprintf(buf, sizeof buf, "-");
    }
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // No window is needed: the device renders into system-memory surfaces.
    setenv("VARNEL_HOST", "null", 0);
    double seconds = 3.0;
    int frames = -1, vertexFrames = -1, threads = 1;
    uint32_t w = 640, h = 480;
    bool reference = false, gl = false;
    std::string capture;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--gl-child" && i + 5 < argc) {
            const lit::GlWork work = std::string(argv[i + 1]) == "frame" ? lit::GlWork::Frame : lit::GlWork::Vertices;
            return lit::GlChildMain(work, std::atoi(argv[i + 2]), uint32_t(std::atoi(argv[i + 3])),
                                    uint32_t(std::atoi(argv[i + 4])), std::atof(argv[i + 5]), i + 6 < argc ? argv[i + 6] : "");
        } else if (a == "--seconds" && more) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--frames" && more) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--vertex-frames" && more) {
            vertexFrames = std::atoi(argv[++i]);
        } else if (a == "--threads" && more) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--size" && more) {
            if (!ParseSize(argv[++i], &w, &h)) return std::fprintf(stderr, "bad --size\n"), 2;
        } else if (a == "--capture" && more) {
            capture = argv[++i];
        } else if (a == "--reference") {
            reference = true;
        } else if (a == "--gl") {
            gl = true;
        } else {
            std::fprintf(stderr, "usage: see the comment at the top of bench/tnl/tnl_bench.cpp\n");
            return 2;
        }
    }
    if (vertexFrames >= 0) {
        const lit::Scene scene(w, h);
        VertexStage stage(scene);
        for (int n = 0; n < vertexFrames; ++n) stage.Render(n);
        return 0;
    }
    if (!capture.empty() && gl) {
        std::vector<uint32_t> picture;
        if (lit::RunGlChild(lit::GlWork::Frame, 1, w, h, 0.0, &picture).fps <= 0 || picture.empty())
            return std::fprintf(stderr, "llvmpipe is not available\n"), 1;
        WriteBmp(capture, picture, w, h);
        return 0;
    }
    if (frames >= 0 || !capture.empty()) {
        setenv("VARNEL_RASTER_THREADS", std::to_string(threads).c_str(), 1);
        const lit::Scene scene(w, h);
        lit::DeviceLit device(scene, reference);
        if (!device.ok()) return std::fprintf(stderr, "the device could not be set up\n"), 1;
        const int n = frames >= 0 ? frames : 1;
        for (int i = 0; i < n; ++i) device.Render(i);
        if (!capture.empty()) WriteBmp(capture, device.Pixels(), w, h);
        return 0;
    }

    std::printf("tnl_bench: the demo's frame with its model untransformed: 2715 vertices in 180 indexed strips,\n"
                "one directional and two point lights, the environment map from the camera-space reflection vector.\n"
                "Medians over %.1f s a cell: frames per second (wall clock) and CPU ms per frame (user + system of\n"
                "every thread of the process).\n\n",
                seconds);
    {
        const lit::Scene scene(640, 480);
        VertexStage stage(scene);
        const Rate ours = Measure([&](int n) { stage.Render(n); }, seconds);
        std::printf("vertex work per frame, CPU ms (ours: the %s pipeline into a rasterizer that discards;\n"
                    "llvmpipe: the same draws with both faces culled)\n",
                    stage.Name());
        std::printf("%-8s %10s %14s %8s\n", "threads", "ours", "llvmpipe", "ratio");
        for (int t = 1; t <= 2; ++t) {
            const lit::GlResult gl = lit::RunGlChild(lit::GlWork::Vertices, t, 640, 480, seconds, nullptr);
            std::printf("%-8d %10s %14s %8s\n", t, Cell(ours.cpuMs, "%.3f").c_str(), Cell(gl.cpuMs, "%.3f").c_str(),
                        gl.cpuMs > 0 ? Cell(gl.cpuMs / ours.cpuMs, "%.2f").c_str() : "-");
            std::fflush(stdout);
        }
        std::printf("(our vertex stage runs on the thread that draws, whatever the rasterizer's threads)\n\n");
    }
    std::printf("whole frame, frames per second (CPU ms per frame) (ours: the RGB device; llvmpipe: the vertex shader);\n"
                "differ: pixels of frame 0 that differ by more than %d levels in a channel; ratio of frame rates\n",
                kTolerance);
    std::printf("%-10s %8s %18s %18s %8s %8s\n", "size", "threads", "ours", "llvmpipe", "differ", "ratio");
    const uint32_t sizes[2][2] = {{640, 480}, {1600, 1200}};
    for (const auto& s : sizes) {
        const lit::Scene scene(s[0], s[1]);
        for (int t = 1; t <= 2; ++t) {
            setenv("VARNEL_RASTER_THREADS", std::to_string(t).c_str(), 1);
            Rate ours;
            std::vector<uint32_t> picture;
            {
                lit::DeviceLit device(scene, false);
                if (device.ok()) {
                    device.Render(0);
                    picture = device.Pixels();
                    ours = Measure([&](int n) { device.Render(n); }, seconds);
                }
            }
            std::vector<uint32_t> glPicture;
            const lit::GlResult gl = lit::RunGlChild(lit::GlWork::Frame, t, s[0], s[1], seconds, &glPicture);
            const int differ = gl.fps > 0 ? CountDiffering(picture, glPicture) : -1;
            const bool same = bench::SameFrame(differ, s[0], s[1]);
            auto rate = [](double fps, double cpuMs) {
                return fps > 0 ? Cell(fps, "%.1f") + " (" + Cell(cpuMs, "%.2f") + ")" : std::string("-");
            };
            char size[32];
            std::snprintf(size, sizeof size, "%ux%u", s[0], s[1]);
            std::printf("%-10s %8d %18s %18s %8s %8s\n", size, t, rate(ours.fps, ours.cpuMs).c_str(),
                        rate(gl.fps, gl.cpuMs).c_str(), differ >= 0 ? std::to_string(differ).c_str() : "-",
                        gl.fps <= 0 ? "-" : same ? Cell(ours.fps / gl.fps, "%.2f").c_str() : "differs");
            std::fflush(stdout);
        }
    }
    unsetenv("VARNEL_RASTER_THREADS");
    return 0;
}
