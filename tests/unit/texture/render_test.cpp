// Pictures of 4, 8 and 24 bits loaded into every texture format of the default machine, with and
// without mip-maps, on the RGB and the HAL device, each drawn onto a quad. The drawn quads must
// look like the pictures (formats that keep colour), like their grey version (luminance), or at
// least show the picture's structure (bump maps). With VARNEL_TEXTURE_SHEET set, a contact sheet
// of every quad is written to that BMP file for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "device.h"

using namespace texture_test;
using varnel::machine::DeviceKind;

namespace {

constexpr int kSide = 64;

struct Source {
    const char* name;
    std::string file;
    std::vector<uint32_t> pixels;  // top row first, 0x00RRGGBB
};

std::vector<Source> MakeSources() {
    std::vector<Source> sources;
    // 24 bits: a photograph-like picture.
    Picture photo(kSide, kSide);
    FillPhotoLike(photo, 17);
    std::vector<uint32_t> px((size_t)kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) px[(size_t)(y * kSide + x)] = photo.Get(x, kSide - 1 - y);
    sources.push_back({"24-bit", WriteTempFile("render24.bmp", MakeBMP(kSide, kSide, 24, px)), px});
    // 8 bits: rings through a 256-colour ramp.
    std::vector<uint32_t> pal8(256), idx8((size_t)kSide * kSide), px8(idx8.size());
    for (int i = 0; i < 256; ++i) pal8[(size_t)i] = (uint32_t)i << 16 | (uint32_t)((i * 3) & 255) << 8 | (uint32_t)(255 - i);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double r = std::hypot(x - 31.5, y - 20.0);
            idx8[(size_t)(y * kSide + x)] = (uint32_t)(r * 5) & 255;
            px8[(size_t)(y * kSide + x)] = pal8[idx8[(size_t)(y * kSide + x)]];
        }
    sources.push_back({"8-bit", WriteTempFile("render8.bmp", MakeBMP(kSide, kSide, 8, idx8, pal8)), px8});
    // 4 bits: a checkerboard of 16 colours with a diagonal band.
    const std::vector<uint32_t> pal4 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::vector<uint32_t> idx4((size_t)kSide * kSide), px4(idx4.size());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const uint32_t i = std::abs(x - y) < 6 ? 15 : (uint32_t)(((x / 8) + (y / 8) * 3) % 15);
            idx4[(size_t)(y * kSide + x)] = i;
            px4[(size_t)(y * kSide + x)] = pal4[i];
        }
    sources.push_back({"4-bit", WriteTempFile("render4.bmp", MakeBMP(kSide, kSide, 4, idx4, pal4)), px4});
    return sources;
}

enum class Expect { Colour, Grey, Structure };

struct Format {
    const char* name;
    Expect expect;
    double minPSNR;  // for Colour and Grey
};

const Format kFormats[] = {
    {"R5G6B5", Expect::Colour, 30}, {"X1R5G5B5", Expect::Colour, 30}, {"A1R5G5B5", Expect::Colour, 30},
    {"A4R4G4B4", Expect::Colour, 24}, {"X8R8G8B8", Expect::Colour, 40}, {"A8R8G8B8", Expect::Colour, 40},
    {"P8", Expect::Colour, 26}, {"P4", Expect::Colour, 15}, {"L8", Expect::Grey, 30}, {"A8L8", Expect::Grey, 30},
    {"A4L4", Expect::Grey, 20}, {"V8U8", Expect::Structure, 0}, {"L6V5U5", Expect::Structure, 0},
    {"X8L8V8U8", Expect::Structure, 0}, {"DXT1", Expect::Colour, 24}, {"DXT2", Expect::Colour, 24},
    {"DXT3", Expect::Colour, 24}, {"DXT4", Expect::Colour, 24}, {"DXT5", Expect::Colour, 24},
    // 4:2:2 chroma without averaging: fine rings lose colour at half size.
    {"YUY2", Expect::Colour, 20}, {"UYVY", Expect::Colour, 20},
};

// Draws `texture` onto a size x size quad at the top-left of the target (texel centres on pixel
// centres) and reads the target back, top row first, as 0x00RRGGBB.
std::vector<uint32_t> Draw(Device3D& dev, IDirectDrawSurface7* texture, int size, bool mipFilter) {
    IDirect3DDevice7* d = dev.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, texture);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    d->SetTextureStageState(0, D3DTSS_MIPFILTER, mipFilter ? D3DTFP_POINT : D3DTFP_NONE);
    const float s = (float)size - 0.5f;
    D3DTLVERTEX quad[4] = {{-0.5f, -0.5f, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0.0f, 0.0f},
                           {s, -0.5f, 0.5f, 1.0f, 0xFFFFFFFF, 0, 1.0f, 0.0f},
                           {-0.5f, s, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0.0f, 1.0f},
                           {s, s, 0.5f, 1.0f, 0xFFFFFFFF, 0, 1.0f, 1.0f}};
    d->BeginScene();
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0);
    d->EndScene();
    d->SetTexture(0, nullptr);
    const std::vector<uint32_t> all = ReadARGB(dev.dd, dev.target);
    std::vector<uint32_t> out;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) out.push_back(all[(size_t)(y * kSide + x)] & 0xFFFFFF);
    return out;
}

uint32_t Grey(uint32_t c) {
    const int y = (int)(0.299 * (c >> 16) + 0.587 * ((c >> 8) & 255) + 0.114 * (c & 255) + 0.5);
    return (uint32_t)(y * 0x010101);
}

double PSNR(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int s : {0, 8, 16}) {
            const double d = (double)((a[i] >> s) & 255) - (double)((b[i] >> s) & 255);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255 / (se / (3.0 * a.size())));
}

// The picture at half size by 2x2 means, for the mip-mapped draws.
std::vector<uint32_t> Half(const std::vector<uint32_t>& px) {
    std::vector<uint32_t> out;
    for (int y = 0; y < kSide / 2; ++y)
        for (int x = 0; x < kSide / 2; ++x) {
            uint32_t c = 0;
            for (int s : {0, 8, 16}) {
                int sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) sum += (px[(size_t)((2 * y + j) * kSide + 2 * x + i)] >> s) & 255;
                c |= (uint32_t)(sum / 4) << s;
            }
            out.push_back(c);
        }
    return out;
}

// Variation of a picture: a bump map of a picture with structure is not flat.
double Spread(const std::vector<uint32_t>& px) {
    double sum = 0, sum2 = 0;
    for (uint32_t c : px) {
        const double v = (double)((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255);
        sum += v, sum2 += v * v;
    }
    const double n = (double)px.size();
    return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
}

// A contact sheet: one 64 x 64 tile per draw, 12 tiles a row; written as a 24-bit BMP.
struct Sheet {
    std::vector<std::vector<uint32_t>> tiles;
    std::vector<int> sizes;
    void Add(const std::vector<uint32_t>& px, int size) {
        tiles.push_back(px);
        sizes.push_back(size);
    }
    void Write(const std::string& path) const {
        const int columns = 12, rows = ((int)tiles.size() + columns - 1) / columns;
        const int w = columns * (kSide + 2), h = rows * (kSide + 2);
        std::vector<uint32_t> px((size_t)w * h, 0x202020);
        for (size_t t = 0; t < tiles.size(); ++t) {
            const int ox = (int)(t % columns) * (kSide + 2), oy = (int)(t / columns) * (kSide + 2);
            for (int y = 0; y < sizes[t]; ++y)
                for (int x = 0; x < sizes[t]; ++x) px[(size_t)((oy + y) * w + ox + x)] = tiles[t][(size_t)(y * sizes[t] + x)];
        }
        const auto bytes = MakeBMP(w, h, 24, px);
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
};

TEST(TextureRendering, EveryFormatOfTheDefaultMachineLooksLikeThePicture) {
    MachineScope scope;
    const std::vector<Source> sources = MakeSources();
    Sheet sheet;
    for (DeviceKind kind : {DeviceKind::Rgb, DeviceKind::Hal}) {
        Device3D dev(kind, kSide, kSide);
        ASSERT_TRUE(dev.ok());
        for (const Format& f : kFormats) {
            for (const Source& src : sources) {
                for (bool mip : {false, true}) {
                    const std::string what = std::string(kind == DeviceKind::Rgb ? "RGB " : "HAL ") + f.name + " " +
                                             src.name + (mip ? " mip-mapped" : "");
                    DDPIXELFORMAT pf = Named(f.name);
                    IDirectDrawSurface7* texture = nullptr;
                    LogCapture log;
                    const int ok = D3DTTextureLoadBMP(dev.dd, dev.device, src.file.c_str(), 0, 0, 0,
                                                      mip ? D3DTTEXTURE_MIPMAP_2X2 : 0, &pf, &texture);
                    ASSERT_EQ(ok, 1) << what << "\n" << log.Text();
                    const int size = mip ? kSide / 2 : kSide;
                    const std::vector<uint32_t> drawn = Draw(dev, texture, size, mip);
                    texture->Release();
                    sheet.Add(drawn, size);
                    std::vector<uint32_t> want = mip ? Half(src.pixels) : src.pixels;
                    switch (f.expect) {
                        case Expect::Colour:
                            EXPECT_GT(PSNR(drawn, want), f.minPSNR) << what;
                            break;
                        case Expect::Grey:
                            for (uint32_t& c : want) c = Grey(c);
                            EXPECT_GT(PSNR(drawn, want), f.minPSNR) << what;
                            break;
                        case Expect::Structure:
                            EXPECT_GT(Spread(drawn), 1.0) << what;
                            break;
                    }
                }
            }
        }
    }
    if (const char* path = getenv("VARNEL_TEXTURE_SHEET"); path && *path) {
        sheet.Write(path);
        printf("contact sheet: %s\n", path);
    }
}

}  // namespace
