/*
 * Supplies the texture tests with pictures in memory, BMP files, pixel formats and a view of the
 * debug log. A static object makes a temporary directory before main runs, directs the debug log
 * into it and deletes it all at exit. LogCapture notes the log's size when it is built, and its
 * Text() reads from there to the end. Colours travel as 0x00RRGGBB, and are stored as blue, green,
 * red bytes both in bitmaps and in BMP files.
 */
#include "support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace texture_test {

namespace {

// A static inside the function is built on first use, so the setup object below can use it during
// static initialization.
std::string& LogPath() {
    static std::string path;
    return path;
}

// The debug output goes to a file of this test program, chosen before anything is logged.
struct LogFileSetup {
    // The variable must be set before the logging code looks for its path, hence a constructor
    // that runs ahead of main.
    LogFileSetup() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/unit_texture_XXXXXX";
        if (mkdtemp(dir)) {
            LogPath() = std::string(dir) + "/debug.log";
            setenv("VARNEL_DEBUG_LOG", LogPath().c_str(), 1);
            if (FILE* f = fopen(LogPath().c_str(), "wb")) fclose(f);
            TempDirPath() = dir;
        }
    }
    // The pictures, files and log of one run go with it.
    ~LogFileSetup() {
        // With an error_code, remove_all reports a failed removal there instead of throwing
        // filesystem_error out of a destructor.
        std::error_code ignored;
        if (!TempDirPath().empty()) std::filesystem::remove_all(TempDirPath(), ignored);
    }
    // The constructor stores the directory here, so this string is finished before the setup
    // object is and is destroyed after it. The destructor can therefore still read it.
    static std::string& TempDirPath() {
        static std::string d;
        return d;
    }
} logFileSetup;

// A log that does not exist counts as empty, so a capture begun then reads from the file's first
// byte.
long LogSize() {
    struct stat st;
    return stat(LogPath().c_str(), &st) == 0 ? (long)st.st_size : 0;
}

}  // namespace

std::string TempDir() { return LogFileSetup::TempDirPath(); }

Picture::Picture(LONG w, LONG h, uint32_t rgb) {
    texture::AllocRGBBitmap(&bm, w, h, true);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) Set(x, y, rgb);
}

// The low byte is blue and comes first: 0x3366CC is stored as CC, 66, 33. The top 8 bits are
// dropped, and x and y must lie inside the picture.
void Picture::Set(LONG x, LONG y, uint32_t rgb) {
    BYTE* p = texture::PixelOf(&bm, x, y);
    p[0] = (BYTE)rgb;
    p[1] = (BYTE)(rgb >> 8);
    p[2] = (BYTE)(rgb >> 16);
}

uint32_t Picture::Get(LONG x, LONG y) const {
    const BYTE* p = texture::PixelOf(&bm, x, y);
    return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// Calls f row by row, left to right. Tests that draw random numbers in f rely on this fixed order
// to get the same picture from the same seed.
void Picture::Fill(const std::function<uint32_t(LONG, LONG)>& f) {
    for (LONG y = 0; y < bm.bmHeight; ++y)
        for (LONG x = 0; x < bm.bmWidth; ++x) Set(x, y, f(x, y));
}

// Smooth gradients plus a disc and noise. u and v run from 0 to just under 1, so the shapes scale
// with the picture's size.
void FillPhotoLike(Picture& p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    const float w = (float)p.bm.bmWidth, h = (float)p.bm.bmHeight;
    p.Fill([&](LONG x, LONG y) {
        const float u = (float)x / w, v = (float)y / h;
        float r = 200 * u + 40 * std::sin(9 * v), g = 60 + 150 * v * (1 - u), b = 90 + 80 * std::cos(7 * u * v);
        const float dx = u - 0.6f, dy = v - 0.4f;
        // 0.04 is 0.2 squared: a disc of radius 0.2 around (0.6, 0.4). Its red falls from 240 at
        // the centre towards 240 - 100 * 0.04 * 20 = 160 at the rim.
        if (dx * dx + dy * dy < 0.04f) r = 240 - 100 * (dx * dx + dy * dy) * 20, g *= 0.5f, b = 40;
        auto c = [&](float f) {
            f += noise(rng);
            // Noise can push a value outside 0..255. Without the clamp it would spill into the
            // neighbouring channels, and converting a negative float to unsigned is undefined.
            return (uint32_t)(f < 0 ? 0 : f > 255 ? 255 : f);
        };
        return c(r) << 16 | c(g) << 8 | c(b);
    });
}

LogCapture::LogCapture() : start_(LogSize()) {}

// Reopens the file on every call and leaves start_ alone, so a later call returns the earlier text
// plus whatever was added. A log that cannot be opened gives an empty string.
std::string LogCapture::Text() const {
    std::string text;
    FILE* f = fopen(LogPath().c_str(), "rb");
    if (!f) return text;
    fseek(f, start_, SEEK_SET);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

DDPIXELFORMAT RGBFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
    // The alpha flag is set only for a nonzero alpha mask.
    return FlagsFormat(DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0), bits, r, g, b, a);
}

// The masks go in by position. DDPIXELFORMAT keeps them in unions, so the same four slots also
// serve luminance and bump-map formats, with flags telling which reading applies.
DDPIXELFORMAT FlagsFormat(DWORD flags, DWORD bits, DWORD m0, DWORD m1, DWORD m2, DWORD m3, DWORD fourCC) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = flags;
    pf.dwFourCC = fourCC;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = m0;
    pf.dwGBitMask = m1;
    pf.dwBBitMask = m2;
    pf.dwRGBAlphaBitMask = m3;
    return pf;
}

std::vector<uint8_t> MakeBMP(int width, int height, int bits, const std::vector<uint32_t>& pixels,
                             const std::vector<uint32_t>& palette) {
    // BMP rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, giving (72 + 31)
    // / 32 = 3 units, or 12 bytes.
    const int rowBytes = ((width * bits + 31) / 32) * 4;
    // An empty palette still gets a full table, 16 entries at 4 bits, all black. Above 8 bits
    // there is none.
    const int colours = bits <= 8 ? (palette.empty() ? (1 << bits) : (int)palette.size()) : 0;
    // File header, info header, then 4 bytes per colour: 54 for 24 bits, 118 with 16 colours.
    const uint32_t offset = 14 + 40 + 4 * colours;
    std::vector<uint8_t> f(offset + (size_t)rowBytes * height, 0);
    // BMP fields are little-endian; writing byte by byte makes this independent of the host.
    auto put16 = [&](size_t at, uint32_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, (uint32_t)f.size());
    put32(10, offset);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    put16(26, 1);
    put16(28, (uint32_t)bits);
    put32(34, (uint32_t)rowBytes * height);
    put32(46, (uint32_t)colours);
    for (int i = 0; i < colours; ++i) {
        const uint32_t c = i < (int)palette.size() ? palette[(size_t)i] : 0;
        f[54 + 4 * i] = (uint8_t)c, f[55 + 4 * i] = (uint8_t)(c >> 8), f[56 + 4 * i] = (uint8_t)(c >> 16);
    }
    for (int y = 0; y < height; ++y) {
        // A positive height in the header means the bottom row is stored first, while pixels has
        // the top row first. With height 2, row 0 goes into the second stored row.
        uint8_t* row = f.data() + offset + (size_t)rowBytes * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // A colour at 24 bits, but a palette index at 4 and 8.
            const uint32_t v = pixels[(size_t)y * width + x];
            if (bits != 4 && bits != 8 && bits != 24) {
                continue;  // other depths: the pixels stay 0
            } else if (bits == 24) {
                row[3 * x] = (uint8_t)v, row[3 * x + 1] = (uint8_t)(v >> 8), row[3 * x + 2] = (uint8_t)(v >> 16);
            } else if (bits == 8) {
                row[x] = (uint8_t)v;
            } else {
                // The left pixel of a pair takes the high four bits: indices 3 and 10 make 0x3A.
                // OR-ing works because the buffer starts as zeros.
                row[x / 2] |= (uint8_t)((x & 1) ? (v & 15) : (v & 15) << 4);
            }
        }
    }
    return f;
}

// An earlier file of the same name is replaced. The file disappears with the temporary directory
// when the program ends.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = TempDir() + "/" + name;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

}  // namespace texture_test
