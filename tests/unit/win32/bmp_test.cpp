// The BMP decoder on small pictures written here, valid and malformed, and the bitmap calls on
// top of it: LoadImageA from files and resources, GetObjectA, GetDIBColorTable.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "varnel_resources.h"
#include "win32/bmp.h"

using namespace win32test;
using varnel::win32::DecodeBmp;
using varnel::win32::Dib;
using varnel::win32::DibPixel;

namespace {
// Low byte first, as BMP stores its integers: 0x7C00 becomes 00 7C. Bits above the sixteenth are
// dropped, and the vector must already reach `at + 1`, since nothing here grows it.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) { v[at] = uint8_t(x), v[at + 1] = uint8_t(x >> 8); }
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Filled by position in the tests below, so the order of the fields matters: a new one belongs at
// the end.
struct BmpSpec {
    int headerSize = 40;  // 12 (core), 40, 124
    int width = 3, height = 2;  // negative height: top-down
    int bpp = 24;
    uint32_t compression = BI_RGB;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // after a 40-byte header, or inside a 124-byte one
    // Copied unchanged by MakeBmp, so each uncompressed row must already carry its padding to a
    // multiple of 4 bytes.
    std::vector<uint8_t> pixels;    // as stored in the file
};

// A BMP file as a writer would make it.
std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
    // Palette entries take 3 bytes after a core header and 4 after the others, where the fourth
    // stays zero.
    size_t entry = s.headerSize == 12 ? 3 : 4;
    size_t masksAfter = (s.headerSize == 40 && !s.masks.empty()) ? 4 * s.masks.size() : 0;
    // Where the pixels start. Three colours behind a 40-byte header give 14 + 40 + 0 + 3 * 4 = 66;
    // three masks and no palette also give 14 + 40 + 12 = 66.
    size_t offBits = 14 + size_t(s.headerSize) + masksAfter + s.palette.size() * entry;
    // Zero-filled at full size, so the fields not written below read as 0.
    std::vector<uint8_t> f(offBits + s.pixels.size(), 0);
    f[0] = 'B', f[1] = 'M';
    Put32(f, 2, uint32_t(f.size()));
    Put32(f, 10, uint32_t(offBits));
    Put32(f, 14, uint32_t(s.headerSize));
    // The core header has 16-bit sizes and no compression, colour count or masks, so a spec with
    // 12 here uses only width, height, depth, palette and pixels.
    if (s.headerSize == 12) {
        Put16(f, 18, uint32_t(s.width));
        Put16(f, 20, uint32_t(s.height));
        Put16(f, 22, 1);
        Put16(f, 24, uint32_t(s.bpp));
    } else {
        Put32(f, 18, uint32_t(s.width));
        // A negative height keeps its sign as two's complement: -2 is stored as FE FF FF FF.
        Put32(f, 22, uint32_t(s.height));
        Put16(f, 26, 1);
        Put16(f, 28, uint32_t(s.bpp));
        Put32(f, 30, s.compression);
        Put32(f, 34, uint32_t(s.pixels.size()));
        Put32(f, 46, uint32_t(s.palette.size()));
        // Longer headers hold the masks within themselves, at file offset 14 + 40 = 54, so they
        // add nothing to `offBits`.
        if (s.headerSize >= 52)
            for (size_t i = 0; i < s.masks.size() && i < 3; ++i) Put32(f, 54 + 4 * i, s.masks[i]);
    }
    // Moves over the masks and then the palette, ending at `offBits`, where the pixels go.
    size_t at = 14 + size_t(s.headerSize);
    for (uint32_t m : (s.headerSize == 40 ? s.masks : std::vector<uint32_t>{})) Put32(f, at, m), at += 4;
    for (uint32_t c : s.palette) {
        // Blue, green, red: 0xFF0000 is stored as 00 00 FF.
        f[at] = uint8_t(c), f[at + 1] = uint8_t(c >> 8), f[at + 2] = uint8_t(c >> 16);
        at += entry;
    }
    std::copy(s.pixels.begin(), s.pixels.end(), f.begin() + long(offBits));
    return f;
}

// The decoded picture as 0x00RRGGBB, top row first.
std::vector<uint32_t> Pixels(const Dib& d) {
    // `y` counts from the top however the rows are stored; the two 24-bit cases below share their
    // bytes and differ only in the order of the rows.
    std::vector<uint32_t> out;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) out.push_back(DibPixel(d, x, y));
    return out;
}

const uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000;
}  // namespace

TEST(Bmp, DecodesEveryDepthAndLayout) {
    struct Case {
        const char* name;
        BmpSpec spec;
        int bpp;                      // the DIB keeps the file's depth (RLE decompressed)
        std::vector<uint32_t> want;   // 3 x 2, top row first
    };
    // Each picture is 3 x 2, narrow enough that rows need padding: 9 bytes of 24-bit pixels become
    // 12. In the 1-bit case the first row, 0xA0, is bits 1 0 1, so the bottom row is W K W; 0x40
    // gives K W K above it. In the 555 case 0x7C00 is red at its full 31, which must widen to 255.
    // The long header's masks put red in the lowest byte, the reverse of the usual order.
    std::vector<Case> cases = {
        // Bottom-up 24 bits: the file's first row is the picture's bottom row.
        {"24 bottom-up", {40, 3, 2, 24, BI_RGB, {}, {}, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  //
                                                          255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0}},
         24, {W, K, R, R, G, B}},
        {"24 top-down", {40, 3, -2, 24, BI_RGB, {}, {}, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  //
                                                           255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0}},
         24, {R, G, B, W, K, R}},
        {"1 bit", {40, 3, 2, 1, BI_RGB, {K, W}, {}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}}, 1, {K, W, K, W, K, W}},
        {"4 bits core header", {12, 3, 2, 4, BI_RGB, {K, R, G, B}, {}, {0x12, 0x30, 0, 0, 0x33, 0x20, 0, 0}},
         4, {B, B, G, R, G, B}},
        {"8 bits", {40, 3, 2, 8, BI_RGB, {K, R, G}, {}, {1, 1, 1, 0, 2, 0, 2, 0}}, 8, {G, K, G, R, R, R}},
        {"16 bits 555", {40, 3, 2, 16, BI_RGB, {}, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0,  //
                                                         0xFF, 0x7F, 0, 0, 0, 0, 0, 0}},
         16, {W, K, K, R, G, B}},
        {"16 bits 565 bit fields", {40, 3, 2, 16, BI_BITFIELDS, {}, {0xF800, 0x07E0, 0x001F},
                                    {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
         16, {W, K, K, R, G, B}},
        {"32 bits bit fields in a long header", {124, 3, 2, 32, BI_BITFIELDS, {}, {0xFF, 0xFF00, 0xFF0000},
                                                 {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0,  //
                                                  0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
         32, {K, W, K, R, G, B}},
        // RLE8: a run of two 1s and a literal 2, end of line; absolute run 2 1 2 (padded); end.
        {"RLE8", {40, 3, 2, 8, BI_RLE8, {K, R, G}, {}, {2, 1, 1, 2, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}}, 8, {G, R, G, R, R, G}},
        // RLE4: a run of 3 nibbles alternating 1 2 on the bottom row; end of line; end (top row left 0).
        {"RLE4", {40, 3, 2, 4, BI_RLE4, {K, R, G}, {}, {3, 0x12, 0, 0, 0, 1}}, 4, {K, K, K, R, G, R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = MakeBmp(c.spec);
        Dib d;
        std::string why;
        // A failure here leaves the whole test, since the checks below need a decoded picture.
        ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &d, &why)) << why;
        EXPECT_EQ(d.width, 3);
        // Positive for the top-down file too, though its header says -2.
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.bpp, c.bpp);
        EXPECT_EQ(Pixels(d), c.want);
        if (c.bpp <= 8) {
            // The 4-bit case lists 4 colours and gets 16, so every index a pixel can hold has an
            // entry.
            EXPECT_EQ(d.colors.size(), size_t(1) << c.bpp);  // padded table
        }
    }
}

TEST(Bmp, RefusesMalformedFilesWithoutReadingOutside) {
    // A valid file of 66 + 8 = 74 bytes; each case below spoils one aspect of it.
    BmpSpec good{40, 3, 2, 8, BI_RGB, {K, R, G}, {}, {1, 1, 1, 0, 2, 0, 2, 0}};
    std::vector<uint8_t> base = MakeBmp(good);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> mangle;
    };
    // The offsets are those MakeBmp writes: 10 pixel start, 14 header size, 18 width, 22 height,
    // 28 depth, 30 compression, 46 colour count. A width and height of 60000 at 8 bits ask for
    // 3,600,000,000 bytes, more than a signed 32-bit integer holds.
    const Case cases[] = {
        {"not BM", [](auto& f) { f[0] = 'X'; }},
        {"truncated pixels", [](auto& f) { f.pop_back(); }},
        {"truncated header", [](auto& f) { f.resize(30); }},
        {"offset past the end", [](auto& f) { Put32(f, 10, uint32_t(f.size() + 1)); }},
        {"offset inside the header", [](auto& f) { Put32(f, 10, 20); }},
        {"header size lies", [](auto& f) { Put32(f, 14, 4000); }},
        {"unknown header size", [](auto& f) { Put32(f, 14, 44); }},
        {"colour count lies", [](auto& f) { Put32(f, 46, 300); }},
        {"zero width", [](auto& f) { Put32(f, 18, 0); }},
        {"negative width", [](auto& f) { Put32(f, 18, uint32_t(-3)); }},
        {"too large for memory", [](auto& f) { Put32(f, 18, 60000), Put32(f, 22, 60000); }},
        {"bad depth", [](auto& f) { Put16(f, 28, 7); }},
        {"RLE8 on a 4-bit picture", [](auto& f) { Put16(f, 28, 4), Put32(f, 30, BI_RLE8); }},
        {"unknown compression", [](auto& f) { Put32(f, 30, 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so the damage of one case doesn't carry into the next.
        std::vector<uint8_t> f = base;
        c.mangle(f);
        // The exact size: AddressSanitizer catches a read past the end.
        std::vector<uint8_t> exact(f.begin(), f.end());
        Dib d;
        EXPECT_FALSE(DecodeBmp(exact.data(), exact.size(), &d));
    }
    // RLE8 comes in pairs: a count and the index to repeat. A count of 0 makes the second byte a
    // command: 0 ends the row, 1 ends the picture, 2 moves by the next two bytes, and 3 or more
    // announces that many literal indices.
    const std::vector<uint8_t> badRle[] = {
        {4, 1, 0, 1},             // a run longer than the row
        {0, 2, 5, 0, 0, 1},       // a delta out of the picture
        {0, 0, 0, 0, 0, 0, 1, 1}, // more rows than the picture
        {0, 3, 1, 2},             // an absolute run cut short
        {2, 1},                   // data ending before the picture does
    };
    for (const auto& pixels : badRle) {
        BmpSpec s{40, 3, 2, 8, BI_RLE8, {K, R}, {}, pixels};
        std::vector<uint8_t> f = MakeBmp(s);
        Dib d;
        EXPECT_FALSE(DecodeBmp(f.data(), f.size(), &d));
    }
    // The data is just the end marker, and the RLE4 case above shows that ending early is
    // accepted, so the negative height is what gets this refused.
    BmpSpec topDownRle{40, 3, -2, 8, BI_RLE8, {K, R}, {}, {0, 1}};
    std::vector<uint8_t> f = MakeBmp(topDownRle);
    Dib d;
    EXPECT_FALSE(DecodeBmp(f.data(), f.size(), &d));
}

namespace {
// The bottom row is indices 1 2 3 (R G B) and the top row 4 4 4 (W W W), each padded to 4 bytes.
BmpSpec FourBit() { return BmpSpec{40, 3, 2, 4, BI_RGB, {K, R, G, B, W}, {}, {0x12, 0x30, 0, 0, 0x44, 0x40, 0, 0}}; }
std::vector<uint8_t>& ResourceBytes() {
    // Built on the first call and kept until the program ends, so the pointer registered below
    // stays valid whenever the registration runs.
    static std::vector<uint8_t> bytes = MakeBmp(FourBit());
    return bytes;
}
varnel::ResourceRegistration kRegister([] { varnel::AddBitmapResource("PICTURE", ResourceBytes().data(), ResourceBytes().size()); });
}  // namespace

TEST_F(Win32Test, LoadImageKeepsTheFileDepthAndAnswersGetObjectAndColorTable) {
    std::string path = testing::TempDir() + "varnel_bmp_test.bmp";
    std::vector<uint8_t> bytes = MakeBmp(FourBit());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before loading, so that the buffered bytes have reached the file.
    std::fclose(f);

    HINSTANCE module = GetModuleHandleA(nullptr);
    HANDLE fromFile = LoadImageA(module, path.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    // Registered as "PICTURE": the lookup ignores case.
    HANDLE fromResource = LoadImageA(module, "picture", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromResource);
    EXPECT_FALSE(LoadImageA(module, "NOSUCH", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    EXPECT_FALSE(LoadImageA(module, "/no/such/file.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));

    // Both handles come from the same bytes, so one set of checks serves the file and the
    // resource.
    for (HANDLE h : {fromFile, fromResource}) {
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(h, sizeof bm, &bm), int(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmHeight, 2);
        EXPECT_EQ(bm.bmBitsPixel, 4);
        // 3 pixels of 4 bits need 2 bytes, rounded up to 4; that's why the second stored row
        // starts at byte 4 below.
        EXPECT_EQ(bm.bmWidthBytes, 4);
        EXPECT_EQ(bm.bmPlanes, 1);
        ASSERT_TRUE(bm.bmBits);
        // Rows bottom-up, as in the file.
        EXPECT_EQ(static_cast<uint8_t*>(bm.bmBits)[0], 0x12);
        EXPECT_EQ(static_cast<uint8_t*>(bm.bmBits)[4], 0x44);

        HDC dc = CreateCompatibleDC(nullptr);
        ASSERT_TRUE(dc);
        // GetDIBColorTable reads the bitmap selected into the DC; the previous object is kept to
        // be put back later.
        HGDIOBJ old = SelectObject(dc, h);
        ASSERT_TRUE(old);
        RGBQUAD table[256];
        EXPECT_EQ(GetDIBColorTable(dc, 0, 16, table), 16u);
        EXPECT_EQ(table[1].rgbRed, 255);
        EXPECT_EQ(table[3].rgbBlue, 255);
        EXPECT_EQ(table[15].rgbRed, 0);  // beyond the file's 5 colours: black
        // Only entries 14 and 15 remain from there, so the count is cut from 16 to 2.
        EXPECT_EQ(GetDIBColorTable(dc, 14, 16, table), 2u);
        EXPECT_FALSE(DeleteObject(h));  // still selected
        // Putting the old object back releases the bitmap, which lets the DeleteObject below
        // succeed where the one above failed.
        SelectObject(dc, old);
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_TRUE(DeleteObject(h));
        EXPECT_EQ(GetObjectA(h, sizeof bm, &bm), 0);  // stale
    }
    // Without LR_CREATEDIBSECTION: a device bitmap whose pixels the caller cannot reach.
    HANDLE ddb = LoadImageA(module, "PICTURE", IMAGE_BITMAP, 0, 0, 0);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(ddb, sizeof bm, &bm), int(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmBits, nullptr);
    // A size asked for resamples the picture.
    HANDLE big = LoadImageA(module, "PICTURE", IMAGE_BITMAP, 6, 4, LR_CREATEDIBSECTION);
    ASSERT_EQ(GetObjectA(big, sizeof bm, &bm), int(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 6);
    // Resizing from 3 x 2 to 6 x 4 keeps the palette depth.
    EXPECT_EQ(bm.bmBitsPixel, 4);
    std::remove(path.c_str());
}
