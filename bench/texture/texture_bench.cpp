// texture_bench: times the texture library's colour quantizer and palette mapping, its 2-D real
// FFT and (where the platform provides DirectDraw and Direct3D) its loading path, each next to a
// well-known library doing the same job in the same run: libimagequant for quantizing and
// remapping with dithering, FFTW (ESTIMATE and MEASURE plans) for the transform, each with its
// quality (PSNR, round-trip error) beside its time. One thread throughout (OpenMP included).
// Figures are printed; nothing is asserted.
//
//   texture_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <unistd.h>

#include <fftw3.h>
#include <libimagequant.h>

#include "machine/machine.h"
#include "stages.h"
#include "varnel_resources.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time of `runs` calls of `f`, in milliseconds, after one warm-up call; `setup`
// runs before each call, untimed.
double TimeMs(int runs, const std::function<void()>& f, const std::function<void()>& setup = [] {}) {
    // The warm-up needs its own setup, because f may change its input in place, as the FFT passes
    // do.
    setup();
    f();
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    // Of 7 sorted times this takes index 3, the middle one; for an even count it takes the upper
    // of the two middle values. runs must be at least 1, or there is no element to return.
    return t[t.size() / 2];
}

// A picture that looks like a photograph: gradients, soft shapes, fine texture and noise.
void PhotoLike(BITMAP* bm, LONG n, uint32_t seed) {
    // The pixels are allocated here and belong to the caller, who releases them with
    // FreeRGBBitmap.
    texture::AllocRGBBitmap(bm, n, n);
    // A fixed seed gives the same noise on each run of the program, so timings and PSNR figures
    // refer to the same picture.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (LONG y = 0; y < n; ++y) {
        BYTE* p = texture::RowOf(bm, y);
        for (LONG x = 0; x < n; ++x, p += 3) {
            const float u = (float)x / n, v = (float)y / n;
            float r = 30 + 190 * u + 30 * std::sin(11 * v + 3 * u), g = 50 + 160 * v * (1 - 0.6f * u),
                  b = 110 + 90 * std::cos(6 * u * v + 1.5f);
            // d1 is a squared distance in units of the picture's side, so the limit 0.05 draws a
            // disc of radius about 0.22. Red falls from 230 at its centre to 185 at its edge.
            const float d1 = (u - 0.62f) * (u - 0.62f) + (v - 0.38f) * (v - 0.38f);
            if (d1 < 0.05f) r = 230 - 900 * d1, g = 120 - 600 * d1, b = 40 + 200 * d1;
            const float d2 = (u - 0.25f) * (u - 0.25f) + (v - 0.7f) * (v - 0.7f);
            // The second disc has a radius of about 0.14. It dims the red and blue of the gradient
            // instead of replacing them, while green goes from 200 down to 160.
            if (d2 < 0.02f) r *= 0.4f, g = 200 - 2000 * d2, b *= 0.5f;
            const float grain = 12 * std::sin(60 * u) * std::sin(45 * v);
            // The grain is shared by the three channels, but each call draws its own noise.
            // Clamping comes before the cast because converting a float outside 0 to 255 to a byte
            // is undefined.
            auto c = [&](float f) {
                f += grain + noise(rng);
                return (BYTE)(f < 0 ? 0 : f > 255 ? 255 : f);
            };
            // Pixels are stored blue first. The comma operators fix the order of the three draws
            // from rng as red, green, blue; another order would change the picture.
            p[2] = c(r), p[1] = c(g), p[0] = c(b);
        }
    }
}

// Measures how far the indexed picture is from the original. idx must hold one byte per pixel
// without row padding, in the row order of RowOf; colourOf turns an index into red, green and
// blue.
double PSNR(const BITMAP* bm, const std::vector<BYTE>& idx, const std::function<void(int, BYTE*)>& colourOf) {
    double se = 0;
    for (LONG y = 0; y < bm->bmHeight; ++y) {
        const BYTE* p = texture::RowOf(bm, y);
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3) {
            BYTE rgb[3];
            colourOf(idx[(size_t)y * bm->bmWidth + x], rgb);
            for (int c = 0; c < 3; ++c) {
                // The bitmap is blue first and rgb is red first, so 2 - c pairs the same channel
                // on both sides.
                const double d = (double)p[2 - c] - rgb[c];
                se += d * d;
            }
        }
    }
    const double mse = se / (3.0 * bm->bmWidth * bm->bmHeight);
    // A mean squared error of 6.5025 gives 65025 / 6.5025 = 10000, which is 40 dB. Identical
    // pictures give a zero error and an infinite result.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// -- Quantizer and mapping --

void QuantizerBench(LONG n, int runs) {
    BITMAP bm;
    PhotoLike(&bm, n, (uint32_t)n);
    const size_t pixels = (size_t)n * n;
    std::vector<BYTE> idx(pixels);
    PALETTEENTRY pal[256], ref[256];
    int entries = 0, refEntries = 0;

    // The palette and the entry count left by the last call are what the mapping and the PSNR
    // below work with, so the quantizer has to run first.
    const double tQuant = TimeMs(runs, [&] { entries = ColourQuantizer(&bm, 256, pal); });
    const double tMap = TimeMs(runs, [&] { MapBitmapToPalette(&bm, pal, entries, idx.data()); });
    const double ours = PSNR(&bm, idx, [&](int i, BYTE* c) { c[0] = pal[i].peRed, c[1] = pal[i].peGreen, c[2] = pal[i].peBlue; });
    const double tRef = TimeMs(runs > 3 ? 3 : runs, [&] { refEntries = texture::ColourQuantizerReference(&bm, 256, ref); });
    // -1 marks palettes of different size and keeps the loop from running. Otherwise it counts the
    // entries whose first three bytes differ; the flags byte is left out.
    int differing = entries == refEntries ? 0 : -1;
    for (int i = 0; differing >= 0 && i < entries; ++i)
        differing += memcmp(&pal[i], &ref[i], 3) != 0;

    // libimagequant: speed 4, 256 colours, dithering on; quantize and remap.
    std::vector<BYTE> rgba(pixels * 4);
    // Row 0 of the copy is the bitmap's last row, which turns the bottom-up picture upright. Red
    // and blue change places, and alpha is set to opaque.
    for (LONG y = 0; y < n; ++y) {
        const BYTE* p = texture::RowOf(&bm, n - 1 - y);
        for (LONG x = 0; x < n; ++x, p += 3) {
            BYTE* q = &rgba[((size_t)y * n + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    }
    std::vector<BYTE> liqIdx(pixels);
    // Starts zeroed, so if quantizing never succeeds the report shows 0 colours.
    liq_palette liqPal{};
    // Creating and destroying the library's objects is part of the timed work, as is the
    // remapping; the time is therefore set against the sum of our quantizer and mapping.
    const double tLiq = TimeMs(runs, [&] {
        liq_attr* attr = liq_attr_create();
        liq_set_speed(attr, 4);
        liq_set_max_colors(attr, 256);
        liq_image* img = liq_image_create_rgba(attr, rgba.data(), (int)n, (int)n, 0);
        liq_result* res = nullptr;
        if (liq_image_quantize(img, attr, &res) == LIQ_OK) {
            liq_set_dithering_level(res, 1.0f);
            liq_write_remapped_image(res, img, liqIdx.data(), liqIdx.size());
            // The palette belongs to the result object, so it is copied out before that is
            // destroyed.
            liqPal = *liq_get_palette(res);
            liq_result_destroy(res);
        }
        liq_image_destroy(img);
        liq_attr_destroy(attr);
    });
    // The RGBA copy is top row first; compare against the picture in the same order.
    std::vector<BYTE> liqBottomUp(pixels);
    // Turns the rows back: row 0 here comes from row n - 1 of the remapped image, so the indices
    // line up with RowOf again.
    for (LONG y = 0; y < n; ++y) memcpy(&liqBottomUp[(size_t)y * n], &liqIdx[(size_t)(n - 1 - y) * n], (size_t)n);
    const double theirs = PSNR(&bm, liqBottomUp, [&](int i, BYTE* c) {
        c[0] = liqPal.entries[i].r, c[1] = liqPal.entries[i].g, c[2] = liqPal.entries[i].b;
    });

    // The total is the sum of two medians taken separately, not the median of combined runs.
    printf("quantize+map %4ldx%-4ld  ours %7.1f ms (quantizer %6.1f, mapping %5.1f), %d colours, PSNR %.2f dB\n",
           (long)n, (long)n, tQuant + tMap, tQuant, tMap, entries, ours);
    printf("                        libimagequant 2.17 speed 4 dithered %7.1f ms, %u colours, PSNR %.2f dB\n", tLiq,
           liqPal.count, theirs);
    printf("                        plain quantizer (record per pixel, full sorts) %7.1f ms; palettes %s\n", tRef,
           differing == 0 ? "identical" : differing < 0 ? "differ in size" : "differ");
    if (differing > 0) printf("                        %d entries differ\n", differing);
    texture::FreeRGBBitmap(&bm);
}

// -- Fourier transform --

struct Grid {
    unsigned n;
    // Rows and columns count from 1. The elements lie in one block, which the copies and
    // comparisons starting at &m[1][1] rely on.
    float** m;
    // A real transform of n columns yields n / 2 + 1 complex ones. The matrix has room for n / 2,
    // and the last column goes here, two floats for each row.
    float* speq;
    explicit Grid(unsigned side) : n(side), m(AllocMatrix(side)), speq(AllocVector(2 * side)) {}
    // The grid owns both allocations, so it must not be copied: two destructors would free the
    // same memory.
    ~Grid() {
        FreeMatrix(m);
        FreeVector(speq);
    }
};

// The largest difference between a and b over the grid, relative to the largest value of b.
double RelativeError(const float* a, const float* b, size_t count, double scaleA = 1.0) {
    double worst = 0, peak = 0;
    for (size_t i = 0; i < count; ++i) {
        // scaleA is applied before the difference is taken, so the output of an unnormalized
        // transform can be compared directly with its input.
        worst = std::max(worst, std::fabs(a[i] * scaleA - b[i]));
        peak = std::max(peak, (double)std::fabs(b[i]));
    }
    // If b is all zeros there is no peak to divide by, and the result is 0.
    return peak > 0 ? worst / peak : 0;
}

void FFTBench(unsigned n, int runs) {
    // original keeps the input unchanged; g is the working copy that the transforms overwrite.
    Grid g(n), original(n);
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> d(0.0f, 255.0f);
    for (unsigned i = 1; i <= n; ++i)
        for (unsigned j = 1; j <= n; ++j) original.m[i][j] = d(rng);
    const size_t count = (size_t)n * n;
    // Every pass starts from the same data (a round trip scales it by n^2 / 2).
    auto reset = [&] { memcpy(&g.m[1][1], &original.m[1][1], count * sizeof(float)); };

    const double tFast = TimeMs(runs, [&] {
        // The forward pass leaves half of its result in place and the last column in speq, and the
        // inverse needs both. For n = 1024 a value of 100 comes back as 100 * 524288, which the
        // factor 2 / 1048576 brings back to 100.
        RealFFT2D(g.m, g.speq, n, n, 1);
        RealFFT2D(g.m, g.speq, n, n, -1);
    }, reset);
    // Quality: the round trip's distance from the input, once scaled back by 2 / n^2.
    const double errFast = RelativeError(&g.m[1][1], &original.m[1][1], count, 2.0 / count);
    // The reference works in the same grid, so the error of the first kernel has been taken before
    // this overwrites it. It gets at most 3 timed runs.
    const double tRef = TimeMs(runs > 3 ? 3 : runs, [&] {
        texture::RealFFT2DReference(g.m, g.speq, n, n, 1);
        texture::RealFFT2DReference(g.m, g.speq, n, n, -1);
    }, reset);
    const double errRef = RelativeError(&g.m[1][1], &original.m[1][1], count, 2.0 / count);

    // Agreement of the two kernels on one forward transform.
    Grid a(n), b(n);
    // Both kernels transform in place, so each needs its own copy of the input.
    memcpy(&a.m[1][1], &original.m[1][1], count * sizeof(float));
    memcpy(&b.m[1][1], &original.m[1][1], count * sizeof(float));
    RealFFT2D(a.m, a.speq, n, n, 1);
    texture::RealFFT2DReference(b.m, b.speq, n, n, 1);
    // The comparison covers the n x n matrix; the column kept in speq is not part of it.
    const double agree = RelativeError(&a.m[1][1], &b.m[1][1], count);

    printf("real FFT %4ux%-4u forward+inverse  ours %7.1f ms (round-trip error %.1e of peak), reference kernel %7.1f ms "
           "(%.1e); ours vs reference forward: max diff %.1e of peak\n",
           n, n, tFast, errFast, tRef, errRef, agree);

    // FFTW with both planners; planning (MEASURE overwrites the arrays) is not timed.
    for (unsigned flags : {(unsigned)FFTW_ESTIMATE, (unsigned)FFTW_MEASURE}) {
        float* in = fftwf_alloc_real(count);
        // The output has n / 2 + 1 complex values in each row, 513 for n = 1024, because the rest
        // of a real transform's spectrum is their mirror image.
        fftwf_complex* out = fftwf_alloc_complex((size_t)n * (n / 2 + 1));
        const auto planStart = Clock::now();
        fftwf_plan fwd = fftwf_plan_dft_r2c_2d((int)n, (int)n, in, out, flags);
        fftwf_plan inv = fftwf_plan_dft_c2r_2d((int)n, (int)n, out, in, flags);
        const double tPlan = std::chrono::duration<double, std::milli>(Clock::now() - planStart).count();
        const double t = TimeMs(runs, [&] {
            fftwf_execute(fwd);
            // The inverse may destroy its input, out, but the next forward pass writes it anew. in
            // is refilled by the setup before each call, untimed.
            fftwf_execute(inv);
        }, [&] { memcpy(in, &original.m[1][1], count * sizeof(float)); });
        // FFTW does not normalize, so a round trip multiplies by n^2 and the scale is 1 / count,
        // where the kernels above need 2 / count.
        const double err = RelativeError(in, &original.m[1][1], count, 1.0 / count);
        printf("                                   FFTW 3.3 float %-8s %7.1f ms (round-trip error %.1e of peak), "
               "our time / FFTW's x%.2f; planning %.0f ms\n",
               flags == FFTW_ESTIMATE ? "ESTIMATE" : "MEASURE", t, err, tFast / t, tPlan);
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(in);
        fftwf_free(out);
    }
}

// -- Loading path, Fourier mip chain and DXT writing (DirectDraw and Direct3D) --

struct Device {
    // All four start as null so that the destructor can tell what was created when the constructor
    // stops early. Callers test device, which is set last, to learn whether everything succeeded.
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
    explicit Device(varnel::machine::DeviceKind kind) {
        if (FAILED(DirectDrawCreateEx(nullptr, (LPVOID*)&dd, IID_IDirectDraw7, nullptr))) return;
        dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        if (FAILED(dd->QueryInterface(IID_IDirect3D7, (LPVOID*)&d3d))) return;
        const bool hw = kind == varnel::machine::DeviceKind::Hal;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = desc.dwHeight = 64;
        // A hardware device draws to a surface in video memory, a software one to system memory,
        // so the target's place follows the kind.
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | (hw ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
        if (FAILED(dd->CreateSurface(&desc, &target, nullptr))) return;
        if (FAILED(d3d->CreateDevice(varnel::machine::DeviceGuid(kind), target, &device))) device = nullptr;
    }
    ~Device() {
        // Released in the reverse order of creation, so the device goes before the surface it
        // draws to and the DirectDraw object goes last.
        if (device) device->Release();
        if (target) target->Release();
        if (d3d) d3d->Release();
        if (dd) dd->Release();
    }
};

// Builds a BMP file in memory: 14 bytes of file header, 40 of info header, then the pixel rows as
// they lie in the bitmap. A 256x256 picture has 768 bytes a row and gives 54 + 196608 = 196662
// bytes.
std::vector<uint8_t> BMPFile(const BITMAP* bm) {
    const uint32_t offset = 54, size = offset + (uint32_t)bm->bmWidthBytes * (uint32_t)bm->bmHeight;
    std::vector<uint8_t> f(size, 0);
    // Writes the low n bytes of v, lowest first, as the format requires: 24 in two bytes becomes
    // 24, 0.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put(2, size, 4), put(10, offset, 4), put(14, 40, 4), put(18, (uint32_t)bm->bmWidth, 4), put(22, (uint32_t)bm->bmHeight, 4);
    // One plane, 24 bits a pixel and the size of the pixel data. Fields not written stay 0, which
    // for the compression field means uncompressed.
    put(26, 1, 2), put(28, 24, 2), put(34, size - offset, 4);
    memcpy(f.data() + offset, bm->bmBits, size - offset);
    return f;
}

DDPIXELFORMAT Format16() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = 16;
    // Five bits of red at the top, six of green and five of blue: pure green is 0x07E0.
    pf.dwRBitMask = 0xF800, pf.dwGBitMask = 0x07E0, pf.dwBBitMask = 0x001F;
    return pf;
}

void LoadingBench(int runs) {
    BITMAP bm;
    PhotoLike(&bm, 256, 256);
    // Static, so that the bytes registered as a resource remain valid after this function returns.
    static std::vector<uint8_t> file;
    file = BMPFile(&bm);
    varnel::AddBitmapResource("BENCH_PICTURE", file.data(), file.size());
    for (auto kind : {varnel::machine::DeviceKind::Rgb, varnel::machine::DeviceKind::Hal}) {
        Device dev(kind);
        if (!dev.device) {
            printf("loading: no %s device\n", kind == varnel::machine::DeviceKind::Hal ? "HAL" : "RGB");
            continue;
        }
        DDPIXELFORMAT pf = Format16();
        // One load is short, so five times as many runs are taken: 35 for the usual 7.
        const double t = TimeMs(runs * 5, [&] {
            // Each call gets a new texture and releases it inside the timed part, so textures do
            // not pile up across runs and the release counts towards the time.
            IDirectDrawSurface7* tex = nullptr;
            if (D3DTTextureLoadBMP(dev.dd, dev.device, "BENCH_PICTURE", 0, 0, 0,
                                   D3DTTEXTURE_DITHER | D3DTTEXTURE_MIPMAP_2X2, &pf, &tex))
                tex->Release();
        });
        printf("load 256x256 24-bit resource -> 565, dither, 2x2 mip-maps, %s device: %6.2f ms\n",
               kind == varnel::machine::DeviceKind::Hal ? "HAL" : "RGB", t);
    }
    texture::FreeRGBBitmap(&bm);
}

void FourierChainBench(int runs) {
    Device dev(varnel::machine::DeviceKind::Rgb);
    // The device is checked before the picture is allocated, so there is nothing to free on this
    // path.
    if (!dev.device) return;
    BITMAP bm;
    PhotoLike(&bm, 1024, 5);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = desc.dwHeight = 1024;
    desc.ddpfPixelFormat = Format16();
    // No mip count is given, so DirectDraw makes the complete chain: the 1024 level and ten below
    // it, from 512 down to 1.
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    IDirectDrawSurface7* s = nullptr;
    if (FAILED(dev.dd->CreateSurface(&desc, &s, nullptr))) return;
    for (int order : {0, 4}) {
        // Both window orders rewrite the levels of the same surface, so its creation is not in the
        // time.
        const double t = TimeMs(runs, [&] { CreateFourierMipmapLevels(dev.dd, dev.device, &bm, nullptr, s, order); });
        printf("Fourier mip chain of a 1024x1024 RGB texture (10 levels, window order %d): %7.1f ms\n", order, t);
    }
    s->Release();
    texture::FreeRGBBitmap(&bm);
}

void DXTBench(int runs) {
    Device dev(varnel::machine::DeviceKind::Rgb);
    if (!dev.device) return;
    BITMAP bm;
    PhotoLike(&bm, 256, 9);
    for (const char* code : {"DXT1", "DXT5"}) {
        // Described afresh for each code, because the decoding step further down changes this
        // structure.
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = desc.dwHeight = 256;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        // The format's code is its four characters packed into one number, the first in the lowest
        // byte.
        desc.ddpfPixelFormat.dwFourCC = MAKEFOURCC(code[0], code[1], code[2], code[3]);
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        IDirectDrawSurface7* s = nullptr;
        if (FAILED(dev.dd->CreateSurface(&desc, &s, nullptr))) continue;
        const double t = TimeMs(runs, [&] { CopyBitmapToDXTSurface(dev.dd, s, &bm, nullptr); });
        // Decode by a blit into 32 bits and compare with the picture.
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwFourCC = 0;
        // The size and the DXT flags' place are reused for a plain surface with blue in the lowest
        // byte, the channel order the comparison below expects.
        desc.ddpfPixelFormat.dwRGBBitCount = 32;
        desc.ddpfPixelFormat.dwRBitMask = 0xFF0000, desc.ddpfPixelFormat.dwGBitMask = 0xFF00, desc.ddpfPixelFormat.dwBBitMask = 0xFF;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        IDirectDrawSurface7* rgb = nullptr;
        // Stays 0 if creating, blitting or locking the 32-bit surface fails, and is printed as
        // such.
        double psnr = 0;
        if (SUCCEEDED(dev.dd->CreateSurface(&desc, &rgb, nullptr)) && SUCCEEDED(rgb->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr))) {
            DDSURFACEDESC2 lock{};
            lock.dwSize = sizeof lock;
            if (SUCCEEDED(rgb->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr))) {
                double se = 0;
                for (LONG y = 0; y < 256; ++y) {
                    // The pitch is in bytes and may exceed the 1024 bytes of a row, so the address
                    // is computed on a byte pointer before the cast.
                    const uint32_t* row = (const uint32_t*)((const BYTE*)lock.lpSurface + (ptrdiff_t)lock.lPitch * y);
                    // The surface has its top row first and the bitmap its bottom row, so surface
                    // row 0 is compared with bitmap row 255.
                    const BYTE* p = texture::RowOf(&bm, 255 - y);
                    for (LONG x = 0; x < 256; ++x, p += 3)
                        for (int c = 0; c < 3; ++c) {
                            // c = 0 is blue on both sides: byte 0 of the bitmap's pixel and the
                            // low 8 bits of the surface's.
                            const double d = (double)p[c] - (double)((row[x] >> (8 * c)) & 255);
                            se += d * d;
                        }
                }
                rgb->Unlock(nullptr);
                psnr = 10 * std::log10(255.0 * 255 / (se / (3.0 * 256 * 256)));
            }
        }
        // rgb is null when the surface could not be created.
        if (rgb) rgb->Release();
        s->Release();
        printf("DXT writing 256x256 through the blit (%s): %6.2f ms, PSNR %.2f dB\n", code, t, psnr);
    }
    texture::FreeRGBBitmap(&bm);
}

}  // namespace

int main(int argc, char** argv) {
    // libimagequant may use OpenMP, whose runtime reads its thread count when it loads, before
    // main: the program starts itself again with one thread set, like ours.
    const char* omp = getenv("OMP_NUM_THREADS");
    // The new process finds the variable set to 1 and skips this block, so the program restarts at
    // most once.
    if (!omp || strcmp(omp, "1") != 0) {
        setenv("OMP_NUM_THREADS", "1", 1);
        setenv("OMP_THREAD_LIMIT", "1", 1);
        // argv is handed on, so --quick survives the restart. execv returns only when it fails,
        // which is why the lines after it report an error.
        execv("/proc/self/exe", argv);
        perror("texture_bench: cannot start again with one OpenMP thread");
        return 1;
    }
    // The final 0 keeps a value the user has already set in the environment.
    setenv("VARNEL_HOST", "null", 0);
    setenv("VARNEL_DEBUG_LOG", "/dev/null", 0);  // the library's notices would swamp the figures
    // Only the first argument is looked at; quick runs take 3 samples instead of 7, and the larger
    // cases below have smaller counts of their own.
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 3 : 7;
    printf("texture_bench: one thread, median of %d runs\n\n", runs);
    QuantizerBench(512, runs);
    QuantizerBench(1024, runs);
    printf("\n");
    FFTBench(1024, runs);
    FFTBench(2048, quick ? 3 : 5);
    printf("\n");
    FourierChainBench(quick ? 1 : 3);
    LoadingBench(runs);
    DXTBench(runs);
    return 0;
}
