// frame_bench: frames per second of the demo's frame at 640x480, 1024x768 and 1600x1200 on
// 32-bit and 16-bit targets, for the fast rasterizer with 1 and 2 threads, the reference
// rasterizer, and OpenGL ES through EGL on Mesa's llvmpipe with 1 and 2 threads (each llvmpipe
// run in a child process, because llvmpipe reads its thread count once per process).
//
//   frame_bench                       the whole table (medians of --seconds per cell, default 3)
//   frame_bench --seconds 1           shorter cells
//   frame_bench --only fast           skip the reference rasterizer and llvmpipe
//   frame_bench --frames N --size 640x480 --bpp 32 --threads 1
//                                     renders exactly N frames with the fast rasterizer and
//                                     exits (for callgrind: run with two values of N and divide
//                                     the difference)
//   frame_bench --capture out.bmp --size 640x480 [--reference]
//                                     writes one frame as a picture
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// Median frames per second over at least `seconds` (and at least 3 frames).
template <typename F>
double MeasureFps(F&& renderFrame, double seconds) {
    renderFrame(0);
    renderFrame(1);
    std::vector<double> times;
    const auto start = Clock::now();
    for (int n = 2;; ++n) {
        const auto t0 = Clock::now();
        renderFrame(n);
        const auto t1 = Clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        if (times.size() >= 3 && std::chrono::duration<double>(t1 - start).count() >= seconds) break;
    }
    std::sort(times.begin(), times.end());
    return 1.0 / times[times.size() / 2];
}

void WriteBmp(const std::string& path, const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    std::vector<uint8_t> f(54 + size_t{rowBytes} * h, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1, f[28] = 24;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = px[size_t{y} * w + x];
            uint8_t* p = &f[54 + size_t{rowBytes} * (h - 1 - y) + 3 * x];
            p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

bool ParseSize(const char* s, uint32_t* w, uint32_t* h) { return std::sscanf(s, "%ux%u", w, h) == 2 && *w && *h; }

}  // namespace

int main(int argc, char** argv) {
    // No window is needed: the device renders into system-memory surfaces.
    setenv("VARNEL_HOST", "null", 0);
    double seconds = 3.0;
    int frames = -1, threads = 1, bpp = 32;
    uint32_t w = 640, h = 480;
    bool onlyFast = false, reference = false;
    std::string capture;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--gl-child" && i + 5 < argc) {
            return frame::GlChildMain(std::atoi(argv[i + 1]), static_cast<uint32_t>(std::atoi(argv[i + 2])),
                                      static_cast<uint32_t>(std::atoi(argv[i + 3])), std::atoi(argv[i + 4]),
                                      std::atof(argv[i + 5]));
        } else if (a == "--seconds" && more) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--frames" && more) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--threads" && more) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--bpp" && more) {
            bpp = std::atoi(argv[++i]);
        } else if (a == "--size" && more) {
            if (!ParseSize(argv[++i], &w, &h)) return std::fprintf(stderr, "bad --size\n"), 2;
        } else if (a == "--only" && more) {
            onlyFast = std::string(argv[++i]) == "fast";
        } else if (a == "--capture" && more) {
            capture = argv[++i];
        } else if (a == "--reference") {
            reference = true;
        } else {
            std::fprintf(stderr, "usage: see the comment at the top of bench/frame/frame_bench.cpp\n");
            return 2;
        }
    }
    const pixel::Format format32 = pixel::Format::X8R8G8B8, format16 = pixel::Format::R5G6B5;
    if (frames >= 0 || !capture.empty()) {
        frame::Scene scene(w, h);
        auto r = reference ? CreateReferenceRasterizer() : CreateFastRasterizer(threads);
        RasterFrame f(scene, bpp == 16 ? format16 : format32, *r);
        const int n = frames >= 0 ? frames : 1;
        for (int i = 0; i < n; ++i) f.Render(i);
        if (!capture.empty()) WriteBmp(capture, f.Pixels(), w, h);
        return 0;
    }

    const uint32_t sizes[3][2] = {{640, 480}, {1024, 768}, {1600, 1200}};
    std::printf("frame_bench: the demo's frame, median frames per second over %.1f s per cell\n", seconds);
    std::printf("%-10s %4s %10s %10s %10s %12s %12s %9s %9s\n", "size", "bpp", "fast 1t", "fast 2t", "reference",
                "llvmpipe 1t", "llvmpipe 2t", "ratio 1t", "ratio 2t");
    double fast640[2] = {}, fast1600[2] = {};
    for (int b : {32, 16}) {
        for (const auto& s : sizes) {
            frame::Scene scene(s[0], s[1]);
            double fps[2];
            for (int t = 1; t <= 2; ++t) {
                auto r = CreateFastRasterizer(t);
                RasterFrame f(scene, b == 16 ? format16 : format32, *r);
                fps[t - 1] = MeasureFps([&](int n) { f.Render(n); }, seconds);
            }
            double ref = 0;
            if (!onlyFast) {
                auto r = CreateReferenceRasterizer();
                RasterFrame f(scene, b == 16 ? format16 : format32, *r);
                ref = MeasureFps([&](int n) { f.Render(n); }, std::min(seconds, 2.0));
            }
            double gl[2] = {0, 0};
            if (!onlyFast) {
                for (int t = 1; t <= 2; ++t) gl[t - 1] = frame::RunGlChild(argv[0], t, s[0], s[1], b, seconds);
            }
            auto cell = [](double v) {
                static char buf[8][32];
                static int k = 0;
                char* out = buf[k++ % 8];
                if (v > 0) {
                    std::snprintf(out, 32, "%.1f", v);
                } else {
                    std::snprintf(out, 32, "-");
                }
                return out;
            };
            char size[32];
            std::snprintf(size, sizeof(size), "%ux%u", s[0], s[1]);
            std::printf("%-10s %4d %10.1f %10.1f %10s %12s %12s %9s %9s\n", size, b, fps[0], fps[1], cell(ref),
                        cell(gl[0]), cell(gl[1]), gl[0] > 0 ? cell(fps[0] / gl[0]) : "-",
                        gl[1] > 0 ? cell(fps[1] / gl[1]) : "-");
            std::fflush(stdout);
            if (b == 32 && s[0] == 640) fast640[0] = fps[0], fast640[1] = fps[1];
            if (b == 32 && s[0] == 1600) fast1600[0] = fps[0], fast1600[1] = fps[1];
        }
    }
    std::printf("cost of 1600x1200 relative to 640x480 (32 bits): %.2fx with 1 thread, %.2fx with 2 threads\n",
                fast640[0] / fast1600[0], fast640[1] / fast1600[1]);

    // The same frame through the device API: the RGB device (fast rasterizer) and the reference
    // device. VARNEL_RASTER_THREADS sets the RGB device's threads.
    std::printf("\nthrough the Direct3D device API (RGB device; reference device), frames per second\n");
    std::printf("%-10s %4s %10s %10s %10s\n", "size", "bpp", "RGB 1t", "RGB 2t", "reference");
    for (int b : {32, 16}) {
        for (const auto& s : sizes) {
            frame::Scene scene(s[0], s[1]);
            double fps[3] = {};
            for (int k = 0; k < 3; ++k) {
                if (k < 2) setenv("VARNEL_RASTER_THREADS", k == 0 ? "1" : "2", 1);
                if (k == 2 && onlyFast) continue;
                frame::DeviceFrame f(scene, b, k == 2);
                if (!f.ok()) continue;
                fps[k] = MeasureFps([&](int n) { f.Render(n); }, k == 2 ? std::min(seconds, 2.0) : seconds);
            }
            unsetenv("VARNEL_RASTER_THREADS");
            char size[32];
            std::snprintf(size, sizeof(size), "%ux%u", s[0], s[1]);
            // A device that could not be set up shows "failed" rather than a rate.
            char cells[3][16];
            for (int k = 0; k < 3; ++k) {
                if (fps[k] > 0) std::snprintf(cells[k], sizeof(cells[k]), "%.1f", fps[k]);
                else std::snprintf(cells[k], sizeof(cells[k]), "%s", k == 2 && onlyFast ? "-" : "failed");
            }
            std::printf("%-10s %4d %10s %10s %10s\n", size, b, cells[0], cells[1], cells[2]);
            std::fflush(stdout);
        }
    }
    return 0;
}
