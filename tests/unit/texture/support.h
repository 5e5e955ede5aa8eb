// Helpers of the texture library's tests: pictures made in the test, the debug log, BMP files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stages.h"

namespace texture_test {

// An RGB bitmap that frees its pixels. Pixels are set in storage order (row 0 = first in memory).
struct Picture {
    BITMAP bm{};
    Picture() = default;
    Picture(LONG w, LONG h, uint32_t rgb = 0);
    ~Picture() { texture::FreeRGBBitmap(&bm); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    void Set(LONG x, LONG y, uint32_t rgb);  // 0x00RRGGBB
    uint32_t Get(LONG x, LONG y) const;
    void Fill(const std::function<uint32_t(LONG x, LONG y)>& f);
};

// A picture that looks like a photograph: smooth gradients, soft shapes and seeded noise.
void FillPhotoLike(Picture& p, uint32_t seed);

// Lines written to the debug output from construction on.
class LogCapture {
public:
    LogCapture();
    std::string Text() const;
    bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    long start_;
};

// DDPIXELFORMAT of an RGB(A) format from its masks.
DDPIXELFORMAT RGBFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a = 0);
DDPIXELFORMAT FlagsFormat(DWORD flags, DWORD bits, DWORD m0, DWORD m1, DWORD m2, DWORD m3, DWORD fourCC = 0);

// A BMP file of 4, 8 or 24 bits (bottom-up rows). `pixels` holds width x height values, top row
// first: indices for 4 and 8 bits, 0x00RRGGBB for 24 bits.
std::vector<uint8_t> MakeBMP(int width, int height, int bits, const std::vector<uint32_t>& pixels,
                             const std::vector<uint32_t>& palette = {});
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::string TempDir();

}  // namespace texture_test
