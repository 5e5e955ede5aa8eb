/*
 * Checks that BMP pictures are read into 24-bit RGB bitmaps and that media files are found on the
 * search path. The reading tests build a picture in memory, store it as a temporary file or a
 * resource, load it through Read and compare its pixels with the source. Refusals are checked by
 * result and by the exact log line. The search tests share a fixture that resets D3DPATH and the
 * machine's registry around each test, since both decide which directories are tried.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/machine.h"
#include "support.h"
#include "varnel_resources.h"

using namespace texture_test;

namespace {

// A picture read into an RGB bitmap; frees its pixels.
struct Read {
    // One plane, 24 bits a pixel and no pixels yet. A width and height of 0 ask for the picture's
    // own size.
    BITMAP bm{0, 0, 0, 0, 1, 24, nullptr};
    PALETTEENTRY palette[256] = {};
    // Starts at -1 so that a 0 for a file without a palette shows that the reader wrote it.
    int count = -1;
    int result = 0;
    // The palette and its count are passed together or both left out; the reader refuses a palette
    // without a count.
    Read(const std::string& name, LONG w = 0, LONG h = 0, bool wantPalette = true) {
        bm.bmWidth = w;
        bm.bmHeight = h;
        result = GetRGBBitmapFromBMP(name.c_str(), &bm, wantPalette ? palette : nullptr, wantPalette ? &count : nullptr);
    }
    // Also runs after a refused read, where bmBits is still null.
    ~Read() { texture::FreeRGBBitmap(&bm); }
    // Pixel (x, y) with y counted from the top of the picture.
    uint32_t At(LONG x, LONG y) const {
        // Rows are stored bottom first, so row 10 from the top of a 256-row picture is stored row
        // 245. The bytes of a pixel lie in the order blue, green, red.
        const BYTE* p = texture::PixelOf(&bm, x, bm.bmHeight - 1 - y);
        return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
};

// Red rises from 0 to 255 across the row, green is the low byte of the row number and blue is
// fixed. At a width of 256 red equals x, so pixel (100, 17) is 0x641140. A width of 1 divides by 1
// rather than by 0.
std::vector<uint32_t> Gradient(int w, int h) {
    std::vector<uint32_t> px((size_t)(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[(size_t)(y * w + x)] = (uint32_t)(x * 255 / (w > 1 ? w - 1 : 1)) << 16 | (uint32_t)(y & 0xFF) << 8 | 0x40;
    return px;
}

TEST(GetRGBBitmapFromBMP, ReadsTwentyFourBitFilesAtTheirOwnOrARequestedSize) {
    const auto px = Gradient(256, 256);
    const std::string path = WriteTempFile("grad24.bmp", MakeBMP(256, 256, 24, px));
    // Asking for 0 and asking for the real size must give the same bitmap: 256 pixels of 3 bytes
    // make rows of 768.
    for (LONG size : {0, 256}) {
        Read r(path, size, size);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.bm.bmWidth, 256);
        EXPECT_EQ(r.bm.bmWidthBytes, 768);
        EXPECT_EQ(r.bm.bmBitsPixel, 24);
        EXPECT_EQ(r.count, 0);
        for (LONG y : {0, 17, 255})
            for (LONG x : {0, 100, 255}) ASSERT_EQ(r.At(x, y), px[(size_t)(y * 256 + x)]);
    }
    // Row 10 of the half-size picture covers source rows 20 and 21. Their mean of 20.5 is cut to
    // 20, and this is the value the green check expects.
    Read half(path, 128, 128);
    ASSERT_EQ(half.result, 1);
    EXPECT_EQ(half.bm.bmWidthBytes, 384);
    // Each pixel is the mean of a 2x2 box: green holds the row.
    EXPECT_EQ((half.At(0, 10) >> 8) & 0xFF, (20u + 21u) / 2);

    // A picture of any size is accepted at its own size; the power-of-two rule is for requests.
    const std::string odd = WriteTempFile("odd.bmp", MakeBMP(300, 200, 24, Gradient(300, 200)));
    Read own(odd);
    ASSERT_EQ(own.result, 1);
    EXPECT_EQ(own.bm.bmWidth, 300);
    EXPECT_EQ(own.bm.bmHeight, 200);
    EXPECT_EQ(own.bm.bmWidthBytes, 900);
}

TEST(GetRGBBitmapFromBMP, ExpandsPalettisedFilesAndReturnsTheirPalette) {
    std::vector<uint32_t> palette(256);
    // Each channel follows a different rule, so swapped channels show up: entry 200 has red 200,
    // green 55 and blue 100.
    for (int i = 0; i < 256; ++i) palette[(size_t)i] = (uint32_t)i << 16 | (uint32_t)(255 - i) << 8 | (uint32_t)(i / 2);
    std::vector<uint32_t> idx(16 * 8);
    // 7 shares no factor with 256, so all 128 pixels use different palette entries and a misplaced
    // pixel cannot match by chance.
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = (uint32_t)(i * 7 % 256);
    Read r8(WriteTempFile("pal8.bmp", MakeBMP(16, 8, 8, idx, palette)));
    ASSERT_EQ(r8.result, 1);
    EXPECT_EQ(r8.count, 256);
    EXPECT_EQ(r8.palette[200].peRed, 200);
    EXPECT_EQ(r8.palette[200].peGreen, 55);
    EXPECT_EQ(r8.palette[200].peBlue, 100);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 16; ++x) ASSERT_EQ(r8.At(x, y), palette[idx[(size_t)(y * 16 + x)]]);

    // Three pixels a row, four bits each: the fourth nibble of each row is ignored.
    const std::vector<uint32_t> pal16 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x112233, 0x445566,
                                         0x778899, 0xAABBCC, 0xDDEEFF, 0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F};
    const std::vector<uint32_t> idx4 = {1, 2, 3, 4, 5, 15};
    auto bytes = MakeBMP(3, 2, 4, idx4, pal16);
    // The file stores the bottom row first, so the top row is the last four bytes: two of pixels,
    // two of padding. The second byte holds pixel 3 in its high nibble, and 0x30 becomes 0x3E.
    bytes[bytes.size() - 4 + 1] |= 0x0E;  // garbage in the unused nibble of the top row
    Read r4(WriteTempFile("pal4.bmp", bytes));
    ASSERT_EQ(r4.result, 1);
    EXPECT_EQ(r4.count, 16);
    EXPECT_EQ(r4.bm.bmWidth, 3);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(r4.At(x, y), pal16[idx4[(size_t)(y * 3 + x)]]) << x << "," << y;

    // Palettised pictures are resized after expansion.
    Read small(WriteTempFile("pal8b.bmp", MakeBMP(16, 8, 8, idx, palette)), 8, 4);
    ASSERT_EQ(small.result, 1);
    EXPECT_EQ(small.bm.bmWidth, 8);
}

TEST(GetRGBBitmapFromBMP, RefusesWithItsLine) {
    const std::string ok24 = WriteTempFile("ok24.bmp", MakeBMP(8, 8, 24, Gradient(8, 8)));
    auto truncated = MakeBMP(8, 8, 24, Gradient(8, 8));
    // The header survives but still promises eight full rows, which the remaining bytes cannot
    // supply.
    truncated.resize(truncated.size() / 2);
    auto lying = MakeBMP(8, 8, 24, Gradient(8, 8));
    // Bytes 18 to 21 of a BMP hold the width, low byte first. The file has nowhere near the pixels
    // for such a row.
    lying[18] = 0xFF, lying[19] = 0xFF, lying[20] = 0xFF;  // width 16 million
    const std::string missing = TempDir() + "/no-such-picture.bmp";
    // w and h are the requested size, 0 for the file's own. 4096 is a power of two, so that case
    // passes the first check and reaches the size limit. Damaged files give the same line as a
    // missing one.
    struct Case {
        std::string name;
        LONG w, h;
        std::string line;
    } cases[] = {
        {ok24, 300, 256, "GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n"},
        {ok24, 256, 3, "GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n"},
        {ok24, 4096, 4096, "GetRGBBitmapFromBMP : Requested size is too large (4096 * 4096)\n"},
        {WriteTempFile("one.bmp", MakeBMP(8, 8, 1, std::vector<uint32_t>(64), {0, 0xFFFFFF})), 0, 0,
         "GetRGBBitmapFromBMP : 1 bpp bitmaps not supported\n"},
        {WriteTempFile("sixteen.bmp", MakeBMP(8, 8, 16, std::vector<uint32_t>(64))), 0, 0,
         "GetRGBBitmapFromBMP : 16 bpp bitmaps not supported\n"},
        {WriteTempFile("thirtytwo.bmp", MakeBMP(8, 8, 32, std::vector<uint32_t>(64))), 0, 0,
         "GetRGBBitmapFromBMP : 32 bpp bitmaps not supported\n"},
        {WriteTempFile("truncated.bmp", truncated), 0, 0, "GetRGBBitmapFromBMP : File " + TempDir() + "/truncated.bmp not found\n"},
        {WriteTempFile("lying.bmp", lying), 0, 0, "GetRGBBitmapFromBMP : File " + TempDir() + "/lying.bmp not found\n"},
        {missing, 0, 0, "GetRGBBitmapFromBMP : File " + missing + " not found\n"},
    };
    for (const auto& c : cases) {
        // Must exist before Read, whose constructor does the logging. A new capture for each case
        // keeps the lines apart.
        LogCapture log;
        Read r(c.name, c.w, c.h);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.bm.bmBits, nullptr);
        EXPECT_EQ(log.Text(), c.line);
    }
    LogCapture log;
    BITMAP bm{0, 0, 0, 0, 1, 24, nullptr};
    PALETTEENTRY pal[256];
    EXPECT_EQ(GetRGBBitmapFromBMP(ok24.c_str(), &bm, pal, nullptr), 0);
    EXPECT_EQ(GetRGBBitmapFromBMP(nullptr, &bm, nullptr, nullptr), 0);
    EXPECT_EQ(log.Text(), "GetRGBBitmapFromBMP : Bad parameters\nGetRGBBitmapFromBMP : Bad parameters\n");
}

TEST(GetRGBBitmapFromBMP, ResourceComesBeforeAFileOfTheSameName) {
    // Static, because the resource is registered by address and stays registered when the test
    // ends.
    static const std::vector<uint8_t> resource = MakeBMP(4, 4, 24, std::vector<uint32_t>(16, 0x00FF00));
    varnel::AddBitmapResource("TEXTURE_TEST_PICTURE", resource.data(), resource.size());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The lookup uses a bare name, so the file counts as a rival only if it lies in the current
    // directory. The resource is green and the file red, which tells them apart.
    ASSERT_EQ(chdir(TempDir().c_str()), 0);
    WriteTempFile("TEXTURE_TEST_PICTURE", MakeBMP(4, 4, 24, std::vector<uint32_t>(16, 0xFF0000)));
    Read r("TEXTURE_TEST_PICTURE");
    // Goes back before the result is checked, since a failed ASSERT leaves the test at once and
    // would strand later tests in the temporary directory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.At(1, 1), 0x00FF00u);
}

// -- Search path --

class MediaSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before a test can change it. A D3DPATH from the surrounding environment is removed
        // too, or it would add a directory to the search.
        saved_ = varnel::machine::Current();
        unsetenv("D3DPATH");
    }
    void TearDown() override {
        varnel::machine::SetCurrent(saved_);
        unsetenv("D3DPATH");
    }
    void SetSamplesPath(const std::string& value) {
        // Starts from the saved machine, so only the samples path differs from it.
        varnel::machine::Machine m = saved_;
        m.registry["HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX"]["DXSDK Samples Path"] = value;
        varnel::machine::SetCurrent(m);
    }
    varnel::machine::Machine saved_;
};

TEST_F(MediaSearch, OnlyThePlainNameWithoutEnvironmentOrRegistry) {
    char path[256];
    // Even when nothing is found, path is filled in with the last candidate tried, here the bare
    // name.
    EXPECT_EQ(FindMediaFile("no-such-file.bmp", "MEDIA\\", path), D3DTTEXTURE_E_NOTFOUND);
    EXPECT_STREQ(path, "no-such-file.bmp");
}

TEST_F(MediaSearch, EnvironmentDirectoryWithBackslashes) {
    const std::string dir = TempDir() + "/env";
    mkdir(dir.c_str(), 0755);
    WriteTempFile("env/found.bmp", {1});
    std::string windowsStyle = dir;
    for (char& c : windowsStyle)
        if (c == '/') c = '\\';
    // The value has backslashes throughout and ends in one; the path returned must have forward
    // slashes and a single separator before the name.
    setenv("D3DPATH", (windowsStyle + "\\").c_str(), 1);
    char path[256];
    EXPECT_EQ(FindMediaFile("found.bmp", "MEDIA\\", path), 0);
    EXPECT_EQ(std::string(path), dir + "/found.bmp");
}

TEST_F(MediaSearch, RegistryPathThenItsMediaFolders) {
    const std::string root = TempDir() + "/sdk";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/D3DIM").c_str(), 0755);
    mkdir((root + "/D3DIM/Media").c_str(), 0755);
    mkdir((root + "/MEDIA").c_str(), 0755);
    // Each file exists in only one of the two folders, so each lookup shows that its folder is
    // searched. The missing third file leaves the MEDIA candidate in path, which shows that MEDIA
    // comes last.
    WriteTempFile("sdk/D3DIM/Media/first.bmp", {1});
    WriteTempFile("sdk/MEDIA/second.bmp", {1});
    SetSamplesPath(root);
    char path[256];
    EXPECT_EQ(FindMediaFile("first.bmp", "MEDIA\\", path), 0);
    EXPECT_EQ(std::string(path), root + "/D3DIM/Media/first.bmp");
    EXPECT_EQ(FindMediaFile("second.bmp", "MEDIA\\", path), 0);
    EXPECT_EQ(std::string(path), root + "/MEDIA/second.bmp");
    EXPECT_EQ(FindMediaFile("third.bmp", "MEDIA\\", path), D3DTTEXTURE_E_NOTFOUND);
    EXPECT_EQ(std::string(path), root + "/MEDIA/third.bmp");
}

TEST_F(MediaSearch, CandidatesTooLongForTheBufferAreSkippedNotCut) {
    // A registry path of 300 characters: its candidates do not fit 256 bytes. Cut short, the
    // first would name a different file; it must not be tried at all.
    const std::string root = TempDir() + "/" + std::string(300 - TempDir().size() - 1, 'd');
    SetSamplesPath(root);
    // The full candidate has 300 + 18 = 318 characters. Cut to 255 plus the terminator it would
    // fill the buffer exactly and end inside the directory name.
    const std::string cut = (root + "/D3DIM/Media/x.bmp").substr(0, 255);
    char path[256];
    EXPECT_EQ(FindMediaFile("x.bmp", "MEDIA\\", path), D3DTTEXTURE_E_NOTFOUND);
    EXPECT_STREQ(path, "x.bmp");
    EXPECT_NE(std::string(path), cut);
}

}  // namespace
