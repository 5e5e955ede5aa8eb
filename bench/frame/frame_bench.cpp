// frame_bench: the demo's frame at 640x480, 1024x768 and 1600x1200 on 32-bit and 16-bit
// targets, side by side in one run: the fast rasterizer with 1 and 2 threads, OpenGL ES through
// EGL on Mesa's llvmpipe with 1 and 2 threads (each in a child process, because llvmpipe reads its
// thread count once per process), and the whole demo (envmap in full screen, the program's own
// per-frame work included) with 1 and 2 threads. Every cell shows the median frame rate (wall
// clock) and the median process CPU time per frame (user + system of every thread), which holds
// on a busy machine. The fast rasterizer's frame 0 is compared with llvmpipe's: the count of
// pixels that differ by more than kTolerance in a channel is printed, and no ratio is printed
// when they are more than kMaxDiffering of the picture.
//
//   frame_bench                       the whole table (medians of --seconds per cell, default 3)
//   frame_bench --seconds 1           shorter cells
//   frame_bench --only fast           the fast rasterizer alone
//   frame_bench --sizes 640x480       some sizes only (comma-separated); --bpp 32 or 16 likewise
//   frame_bench --device              then the frame through the Direct3D device API too (RGB
//                                     device with 1 and 2 threads, reference device)
//   frame_bench --envmap PATH         the demo program to run (default: the build tree's)
//   frame_bench --frames N --size 640x480 --bpp 32 --threads 1
//                                     renders exactly N frames with the fast rasterizer and
//                                     exits (for callgrind: run with two values of N and divide
//                                     the difference)
//   frame_bench --capture out.bmp --size 640x480 [--reference | --gl]
//                                     writes frame 0 as a picture (fast, reference or llvmpipe)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

#include "demo_run.h"
#include "device_frame.h"
#include "frame_scene.h"
#include "frame_states.h"
#include "gl_frame.h"
#include "raster/raster.h"

using namespace varnel;
using namespace varnel::raster;

namespace {

struct EncodedTexture {
    std::vector<uint8_t> bytes;
    Texture view;
    EncodedTexture(const frame::Picture& p, pixel::Format f, uint64_t id) {
        const size_t pitch = pixel::RowBytes(f, p.width);
        bytes.resize(pitch * p.height);
        pixel::EncodeImage(f, p.argb.data(), p.width, p.width, p.height, bytes.data(), static_cast<ptrdiff_t>(pitch));
        view.id = id;
        view.version = 1;
        view.format = f;
        view.levels[0][0] = {bytes.data(), static_cast<ptrdiff_t>(pitch), p.width, p.height};
    }
};

// The frame through the rasterizer interface, with the state changes the demo and the text
// printer make.
class RasterFrame {
public:
    RasterFrame(frame::Scene& scene, pixel::Format colorFormat, Rasterizer& r)
        : scene_(scene),
          r_(r),
          background_(scene.background, pixel::Format::R5G6B5, 1),
          env_(scene.env, pixel::Format::R5G6B5, 2),
          tex_(scene.tex, pixel::Format::R5G6B5, 3),
          font_(scene.font, pixel::Format::A4R4G4B4, 4),
          panel_(scene.panel, pixel::Format::A4R4G4B4, 5) {
        const pixel::Format depthFormat = pixel::BytesPerPixel(colorFormat) == 2 ? pixel::Format::D16 : pixel::Format::D24X8;
        const uint32_t w = scene.width, h = scene.height;
        color_.resize(size_t{w} * h * pixel::BytesPerPixel(colorFormat));
        depth_.resize(size_t{w} * h * pixel::BytesPerPixel(depthFormat));
        ct_ = {color_.data(), static_cast<ptrdiff_t>(w * pixel::BytesPerPixel(colorFormat)), w, h, colorFormat, 10};
        dt_.bits = depth_.data();
        dt_.pitch = static_cast<ptrdiff_t>(w * pixel::BytesPerPixel(depthFormat));
        dt_.width = w;
        dt_.height = h;
        dt_.format = depthFormat;
        dt_.layout = pixel::DepthLayoutOf(depthFormat);
        dt_.id = 11;
        SetDefaultState(&state_, true);
        state_.viewport = {0, 0, w, h, 0, 1};
        if (!LayoutFromFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, &layout_)) std::abort();
    }

    void Render(int n) {
        scene_.Animate(n);
        r_.SetTargets(ct_, &dt_);
        ClearCall clear;
        clear.flags = D3DCLEAR_ZBUFFER;
        clear.z = 1.0f;
        clear.viewport = state_.viewport;
        r_.Clear(clear);
        r_.BeginScene();
        for (const frame::RenderState& rs : frame::kFrameRenderStates) RS(rs.type, rs.value);
        // Background.
        for (const frame::StageState& st : frame::kBackgroundStages) Stage(st.stage, st.type, st.value);
        Texture(0, &background_.view);
        Texture(1, nullptr);
        Draw(Primitive::TriangleStrip, scene_.backgroundQuad.data(), 4, nullptr, 0);
        // The tube, strip by strip.
        Texture(0, &env_.view);
        Texture(1, &tex_.view);
        for (const frame::StageState& st : frame::kTubeStages) Stage(st.stage, st.type, st.value);
        for (int s = 0; s < frame::kStrips; ++s) {
            Draw(Primitive::TriangleStrip, scene_.tube.data(), static_cast<uint32_t>(scene_.tube.size()),
                 scene_.tubeIndices.data() + s * frame::kStripIndices, frame::kStripIndices);
        }
        // The help window: the text printer's states.
        for (const frame::RenderState& rs : frame::kHelpRenderStates) RS(rs.type, rs.value);
        for (const frame::StageState& st : frame::kHelpStages) Stage(st.stage, st.type, st.value);
        Texture(0, &panel_.view);
        Texture(1, nullptr);
        Draw(Primitive::TriangleList, scene_.panelVertices.data(), 16, scene_.panelIndices.data(), 54);
        Texture(0, &font_.view);
        const uint32_t perString = 20;
        for (uint32_t s = 0; s < 3; ++s) {
            Draw(Primitive::TriangleList, scene_.glyphs.data() + s * perString * 4, perString * 4,
                 scene_.glyphIndices.data(), perString * 6);
        }
        for (const frame::RenderState& rs : frame::kRestoredRenderStates) RS(rs.type, rs.value);
        r_.EndScene();
        r_.Flush();
    }

    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out(size_t{ct_.width} * ct_.height);
        const uint32_t bpp = pixel::BytesPerPixel(ct_.format);
        for (uint32_t y = 0; y < ct_.height; ++y) {
            pixel::DecodeRow(ct_.format, color_.data() + size_t{y} * ct_.width * bpp, ct_.width, &out[size_t{y} * ct_.width],
                             nullptr);
        }
        return out;
    }

private:
    void Stage(int s, int which, uint32_t v) {
        state_.stage[s][which] = v;
        ++state_.serial;
    }
    void RS(int which, uint32_t v) {
        state_.renderState[which] = v;
        ++state_.serial;
    }
    void Texture(int s, const raster::Texture* t) {
        state_.texture[s] = t;
        ++state_.serial;
    }
    void Draw(Primitive p, const frame::TLVertex2* v, uint32_t count, const uint16_t* indices, uint32_t indexCount) {
        DrawCall d;
        d.primitive = p;
        d.vertices = v;
        d.layout = layout_;
        d.vertexCount = count;
        d.indices = indices;
        d.indexCount = indexCount;
        d.state = &state_;
        r_.Draw(d);
    }

    frame::Scene& scene_;
    Rasterizer& r_;
    EncodedTexture background_, env_, tex_, font_, panel_;
    std::vector<uint8_t> color_, depth_;
    ColorTarget ct_;
    DepthTarget dt_;
    State state_;
    VertexLayout layout_;
};

using bench::CountDiffering;
using bench::kTolerance;
using bench::ParseSize;
using bench::WriteBmp;

// One cell: "fps / CPU ms".
std::string Cell(const frame::Rate& r) {
    if (r.fps <= 0) return "-";
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%.1f / %.2f", r.fps, r.cpuMs);
    return buf;
}

std::string Ratio(double v, bool same) {
    if (!same) return "differs";
    if (!(v > 0)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2fx", v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // No window is needed: the device renders into system-memory surfaces.
    setenv("VARNEL_HOST", "null", 0);
    double seconds = 3.0;
    int frames = -1, threads = 1, bpp = 32;
    uint32_t w = 640, h = 480;
    bool onlyFast = false, reference = false, gl = false, device = false;
    std::string capture, envmap = frame::DefaultEnvmapPath();
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}, {1024, 768}, {1600, 1200}};
    std::vector<int> depths = {32, 16};
    bool bppGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--gl-child" && i + 6 < argc) {
            return frame::GlChildMain(std::atoi(argv[i + 1]), static_cast<uint32_t>(std::atoi(argv[i + 2])),
                                      static_cast<uint32_t>(std::atoi(argv[i + 3])), std::atoi(argv[i + 4]),
                                      std::atof(argv[i + 5]), argv[i + 6]);
        } else if (a == "--seconds" && more) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--frames" && more) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--threads" && more) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--bpp" && more) {
            bpp = std::atoi(argv[++i]);
            depths = {bpp};
            bppGiven = true;
        } else if (a == "--size" && more) {
            if (!ParseSize(argv[++i], &w, &h)) return std::fprintf(stderr, "bad --size\n"), 2;
        } else if (a == "--sizes" && more) {
            sizes.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t end = std::min(list.find(',', at), list.size());
                uint32_t sw, sh;
                if (!ParseSize(list.substr(at, end - at).c_str(), &sw, &sh)) return std::fprintf(stderr, "bad --sizes\n"), 2;
                sizes.push_back({sw, sh});
                at = end + 1;
            }
        } else if (a == "--only" && more) {
            onlyFast = std::string(argv[++i]) == "fast";
        } else if (a == "--capture" && more) {
            capture = argv[++i];
        } else if (a == "--reference") {
            reference = true;
        } else if (a == "--gl") {
            gl = true;
        } else if (a == "--device") {
            device = true;
        } else if (a == "--envmap" && more) {
            envmap = argv[++i];
        } else {
            std::fprintf(stderr, "usage: see the comment at the top of bench/frame/frame_bench.cpp\n");
            return 2;
        }
    }
    (void)bppGiven;
    const pixel::Format format32 = pixel::Format::X8R8G8B8, format16 = pixel::Format::R5G6B5;
    if (gl && !capture.empty()) {
        std::vector<uint32_t> picture;
        const frame::Rate r = frame::RunGlChild(1, w, h, bpp, 0.1, &picture);
        if (r.fps <= 0 || picture.empty()) return std::fprintf(stderr, "llvmpipe is not available\n"), 1;
        WriteBmp(capture, picture, w, h);
        return 0;
    }
    if (frames >= 0 || !capture.empty()) {
        frame::Scene scene(w, h);
        auto r = reference ? CreateReferenceRasterizer() : CreateFastRasterizer(threads);
        RasterFrame f(scene, bpp == 16 ? format16 : format32, *r);
        const int n = frames >= 0 ? frames : 1;
        for (int i = 0; i < n; ++i) f.Render(i);
        if (!capture.empty()) {
            f.Render(0);
            WriteBmp(capture, f.Pixels(), w, h);
        }
        return 0;
    }

    std::printf("frame_bench: the demo's frame, median over %.1f s per cell; each cell: frames per second (wall clock)\n"
                "/ CPU ms per frame (process user + system, all threads). fast: the rasterizer's frame; llvmpipe: the same\n"
                "frame through OpenGL ES; demo: envmap in full screen, its own per-frame work included. differ: pixels of\n"
                "frame 0 that differ between fast and llvmpipe by more than %d levels in a channel.\n\n",
                seconds, kTolerance);
    std::printf("%-10s %3s %15s %15s %15s %15s %15s %15s %8s\n", "size", "bpp", "fast 1t", "fast 2t", "llvmpipe 1t",
                "llvmpipe 2t", "demo 1t", "demo 2t", "differ");
    struct Row {
        uint32_t w, h;
        int bpp;
        frame::Rate fast[2], lp[2], demo[2];
        int differ = -1;
        bool same = false;
    };
    std::vector<Row> rows;
    for (int b : depths) {
        for (const auto& s : sizes) {
            Row row{s.first, s.second, b, {}, {}, {}};
            frame::Scene scene(s.first, s.second);
            for (int t = 1; t <= 2; ++t) {
                auto r = CreateFastRasterizer(t);
                RasterFrame f(scene, b == 16 ? format16 : format32, *r);
                row.fast[t - 1] = bench::Measure([&](int n) { f.Render(n); }, seconds);
            }
            if (!onlyFast) {
                std::vector<uint32_t> picture;
                for (int t = 1; t <= 2; ++t) {
                    std::vector<uint32_t> p;
                    row.lp[t - 1] = frame::RunGlChild(t, s.first, s.second, b, seconds, &p);
                    if (t == 1) picture = std::move(p);
                }
                if (!picture.empty()) {
                    auto r = CreateFastRasterizer(1);
                    RasterFrame f(scene, b == 16 ? format16 : format32, *r);
                    f.Render(0);
                    row.differ = CountDiffering(f.Pixels(), picture);
                    row.same = bench::SameFrame(row.differ, s.first, s.second);
                }
                for (int t = 1; t <= 2; ++t) {
                    row.demo[t - 1] = frame::RunDemo(envmap, t, s.first, s.second, b, seconds, row.fast[t - 1].fps);
                }
            }
            char size[32];
            std::snprintf(size, sizeof(size), "%ux%u", s.first, s.second);
            std::printf("%-10s %3d %15s %15s %15s %15s %15s %15s %8s\n", size, b, Cell(row.fast[0]).c_str(),
                        Cell(row.fast[1]).c_str(), Cell(row.lp[0]).c_str(), Cell(row.lp[1]).c_str(),
                        Cell(row.demo[0]).c_str(), Cell(row.demo[1]).c_str(),
                        row.differ >= 0 ? std::to_string(row.differ).c_str() : "-");
            std::fflush(stdout);
            rows.push_back(row);
        }
    }
    if (!onlyFast) {
        // Against llvmpipe: with one thread each by CPU time per frame, with two by wall clock.
        std::printf("\nratios (\"differs\": the pictures are not the same frame, no ratio)\n");
        std::printf("%-10s %3s %18s %18s %18s %18s %14s %14s\n", "size", "bpp", "fast/llvmpipe 1t", "fast/llvmpipe 2t",
                    "demo/llvmpipe 1t", "demo/llvmpipe 2t", "fast 2t/1t", "demo 2t/1t");
        std::printf("%-10s %3s %18s %18s %18s %18s %14s %14s\n", "", "", "(CPU per frame)", "(wall clock)",
                    "(CPU per frame)", "(wall clock)", "(wall clock)", "(wall clock)");
        for (const Row& r : rows) {
            char size[32];
            std::snprintf(size, sizeof(size), "%ux%u", r.w, r.h);
            auto cpuRatio = [](const frame::Rate& ours, const frame::Rate& theirs) {
                return ours.cpuMs > 0 && theirs.fps > 0 ? theirs.cpuMs / ours.cpuMs : 0.0;
            };
            auto wallRatio = [](const frame::Rate& ours, const frame::Rate& theirs) {
                return ours.fps > 0 && theirs.fps > 0 ? ours.fps / theirs.fps : 0.0;
            };
            std::printf("%-10s %3d %18s %18s %18s %18s %14s %14s\n", size, r.bpp,
                        Ratio(cpuRatio(r.fast[0], r.lp[0]), r.same).c_str(), Ratio(wallRatio(r.fast[1], r.lp[1]), r.same).c_str(),
                        Ratio(cpuRatio(r.demo[0], r.lp[0]), r.same).c_str(), Ratio(wallRatio(r.demo[1], r.lp[1]), r.same).c_str(),
                        Ratio(wallRatio(r.fast[1], r.fast[0]), true).c_str(), Ratio(wallRatio(r.demo[1], r.demo[0]), true).c_str());
        }
    }
    if (!device) return 0;

    // The same frame through the device API: the RGB device (fast rasterizer) and the reference
    // device. VARNEL_RASTER_THREADS sets the RGB device's threads.
    std::printf("\nthrough the Direct3D device API (RGB device; reference device): frames per second / CPU ms per frame\n");
    std::printf("%-10s %3s %15s %15s %15s\n", "size", "bpp", "RGB 1t", "RGB 2t", "reference");
    for (int b : depths) {
        for (const auto& s : sizes) {
            frame::Scene scene(s.first, s.second);
            frame::Rate rate[3];
            bool failed[3] = {};
            for (int k = 0; k < 3; ++k) {
                if (k < 2) setenv("VARNEL_RASTER_THREADS", k == 0 ? "1" : "2", 1);
                if (k == 2 && onlyFast) continue;
                frame::DeviceFrame f(scene, b, k == 2);
                if (!f.ok()) {
                    failed[k] = true;
                    continue;
                }
                rate[k] = bench::Measure([&](int n) { f.Render(n); }, k == 2 ? std::min(seconds, 2.0) : seconds);
            }
            unsetenv("VARNEL_RASTER_THREADS");
            char size[32];
            std::snprintf(size, sizeof(size), "%ux%u", s.first, s.second);
            // A device that could not be set up shows "failed" rather than a rate.
            std::printf("%-10s %3d %15s %15s %15s\n", size, b, failed[0] ? "failed" : Cell(rate[0]).c_str(),
                        failed[1] ? "failed" : Cell(rate[1]).c_str(), failed[2] ? "failed" : Cell(rate[2]).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
