// Screen capture: the BMP layout and the pixel conversions, on hand-made surfaces.
#include <cstdio>
#include <vector>

#include "fixture.h"

namespace {

// Checks the 24-bit BMP that the capture writer produces, byte by byte. Each picture is built in
// memory together with a pixel format, passed through a helper that writes it to a temporary file
// and reads it back, and then compared at fixed offsets: 54 header bytes, then the rows. The last
// test calls the capture entry point itself and checks its result, its log text and the pause
// state.
class CaptureTest : public ShellTest {};

DDPIXELFORMAT Format(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof(f);
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    return f;
}

uint32_t U32(const std::vector<BYTE>& b, size_t at) {
    // Bytes promote to int, so the top one is cast to unsigned first; shifted by 24 as an int, a
    // value of 0x80 or more would reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<BYTE>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Writes the picture to a temporary file and reads the file back.
std::vector<BYTE> Write(const std::vector<BYTE>& pixels, LONG pitch, DWORD w, DWORD h, const DDPIXELFORMAT& format) {
    FILE* file = tmpfile();
    int stage = -1;
    EXPECT_EQ(D3DFEWriteCaptureBMP(file, pixels.data(), pitch, w, h, &format, &stage), 1);
    // The size is the current file position, so this counts on the writer leaving the file
    // positioned at the end of its output.
    long size = ftell(file);
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    rewind(file);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
    return bytes;
}

TEST_F(CaptureTest, HeaderFieldsAndRowPadding) {
    struct Case {
        // The stride is 3 * w rounded up to a multiple of 4: 641 pixels take 1923 bytes, stored as
        // 1924, while 640 take 1920 and need no padding.
        DWORD w, h, stride, fileSize;
    } cases[] = {
        {640, 480, 1920, 921654},  // 54 + 480 x 1920
        {641, 2, 1924, 54 + 2 * 1924},
        {1, 1, 4, 58},
        {2, 3, 8, 54 + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // A nonzero fill, so source bytes that leaked into the row padding would fail the zero
        // check below.
        std::vector<BYTE> pixels(static_cast<size_t>(c.w) * c.h * 4, 0x7F);
        std::vector<BYTE> bmp = Write(pixels, static_cast<LONG>(c.w * 4), c.w, c.h, Format(32, 0xFF0000, 0xFF00, 0xFF));
        // Fatal on a mismatch, because the checks below index the buffer without bounds checks.
        ASSERT_EQ(bmp.size(), c.fileSize);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(U32(bmp, 2), c.fileSize);     // bfSize
        EXPECT_EQ(U32(bmp, 6), 0u);             // reserved
        EXPECT_EQ(U32(bmp, 10), 54u);           // bfOffBits
        EXPECT_EQ(U32(bmp, 14), 40u);           // biSize
        EXPECT_EQ(U32(bmp, 18), c.w);           // biWidth
        EXPECT_EQ(U32(bmp, 22), c.h);           // biHeight, positive
        EXPECT_EQ(U16(bmp, 26), 1u);            // biPlanes
        EXPECT_EQ(U16(bmp, 28), 24u);           // biBitCount
        EXPECT_EQ(U32(bmp, 30), 0u);            // BI_RGB
        EXPECT_EQ(U32(bmp, 34), c.stride * c.h);  // biSizeImage counts the padded rows
        // The last four header fields: both resolutions and the two palette colour counts.
        for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(bmp, at), 0u);
        // Padding bytes are zero.
        for (DWORD y = 0; y < c.h; ++y)
            for (DWORD p = 3 * c.w; p < c.stride; ++p) EXPECT_EQ(bmp[54 + y * c.stride + p], 0) << "row " << y;
    }
}

TEST_F(CaptureTest, PixelConversionsAndBottomUpRows) {
    // 16 bits: two rows of two pixels, given top row first.
    struct Case {
        const char* what;
        DDPIXELFORMAT format;
        uint16_t top[2], bottom[2];
        // Channels are shifted up to 8 bits with the low bits left zero: full 5-bit 31 gives 248,
        // full 6-bit 63 gives 252, and a 5-bit 1 gives 8.
        BYTE expectTop[2][3], expectBottom[2][3];  // blue, green, red
    } cases[] = {
        {"565", Format(16, 0xF800, 0x07E0, 0x001F), {0xFFFF, 0xF800}, {0x07E0, 0x001F},
         {{248, 252, 248}, {0, 0, 248}}, {{0, 252, 0}, {248, 0, 0}}},
        {"555", Format(16, 0x7C00, 0x03E0, 0x001F), {0x7FFF, 0x03E0}, {0x7C00, 0x0001},
         {{248, 248, 248}, {0, 248, 0}}, {{0, 0, 248}, {8, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pitch wider than the row: the extra bytes are never read as pixels.
        std::vector<BYTE> pixels(2 * 8, 0xEE);
        for (int x = 0; x < 2; ++x) {
            // Low byte first, the order of a 16-bit pixel in little-endian memory.
            pixels[2 * x] = static_cast<BYTE>(c.top[x]);
            pixels[2 * x + 1] = static_cast<BYTE>(c.top[x] >> 8);
            pixels[8 + 2 * x] = static_cast<BYTE>(c.bottom[x]);
            pixels[8 + 2 * x + 1] = static_cast<BYTE>(c.bottom[x] >> 8);
        }
        std::vector<BYTE> bmp = Write(pixels, 8, 2, 2, c.format);
        // Two pixels make 6 bytes, padded to 8 per stored row.
        ASSERT_EQ(bmp.size(), 54u + 2 * 8);
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(bmp[54 + 3 * x + k], c.expectBottom[x][k]) << "first stored row is the bottom one";
                EXPECT_EQ(bmp[54 + 8 + 3 * x + k], c.expectTop[x][k]);
            }
    }

    // 24 and 32 bits: blue, green, red as stored; the fourth byte of 32 is ignored.
    std::vector<BYTE> p24 = {1, 2, 3, 4, 5, 6};
    std::vector<BYTE> bmp = Write(p24, 6, 2, 1, Format(24, 0xFF0000, 0xFF00, 0xFF));
    // The two trailing zeros pad the 6-byte row to 8.
    EXPECT_EQ(std::vector<BYTE>(bmp.begin() + 54, bmp.end()), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 0, 0}));
    std::vector<BYTE> p32 = {1, 2, 3, 99, 5, 6, 7, 99};
    bmp = Write(p32, 8, 2, 1, Format(32, 0xFF0000, 0xFF00, 0xFF));
    EXPECT_EQ(std::vector<BYTE>(bmp.begin() + 54, bmp.end()), (std::vector<BYTE>{1, 2, 3, 5, 6, 7, 0, 0}));
}

TEST_F(CaptureTest, NothingToCaptureWithoutASurface) {
    // Starts from a known value, so a nonzero one afterwards can only come from the call.
    D3DFEState.bPaused = 0;
    EXPECT_EQ(D3DFEScreenCapture(""), 0);
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n");
    EXPECT_EQ(D3DFEState.bPaused, 0) << "the rendering hold ends with the call";
}

}  // namespace
