// fontgen: renders the text printer's font atlas and glyph tables with FreeType.
//
//   fontgen [--font FILE] [--small-font FILE] [--legend-font FILE] [--proof FILE.png] OUTDIR
//
// Writes OUTDIR/font.pgm, the 256 x 256 alpha image (binary PGM, row 0 first), and
// OUTDIR/glyph_tables.cpp, the six tables of 256 floats. The output depends only on the font
// files and the FreeType version, so a run on the same system gives the same bytes.
//
// Layout of the image (texture row k is addressed by v = k / 256; each glyph is stored upside
// down, its top at the higher row, because the printer maps the larger v to the top of a quad):
//   - large font: seven bands of 30 rows between rows 47 and 255, band tops (exclusive) at rows
//     256, 226, ..., 76. The printer samples a band from 1/230 below its top down through 29/255
//     of the texture, so a glyph's 28 rows go in rows top-29 .. top-2; row top-1 and the row
//     below each band stay empty.
//   - small font: three bands of 12 rows at rows 0..11, 15..26, 30..41 (tops 12, 27, 42), drawn
//     12 virtual pixels high, so one texel a virtual pixel.
// In each band glyph cells are packed left to right from column 1 with one empty column between
// them, so that bilinear filtering never picks up a neighbour. A cell's width is the glyph's
// advance (side bearings included): the printer advances the pen by the quad's width.
//
// Codes 33 to 122 have glyphs except 35, 60, 62, 91, 93, 94 and 96; codes 1 to 4 hold the key
// legend drawn here: F1 over a left arrow, F2 over a right arrow, F3 over a window, Esc over a
// cross.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kImageSize = 256;
constexpr int kLargeRows = 28;  // glyph rows of a large cell
constexpr int kSmallRows = 12;  // glyph rows of a small cell
constexpr int kGap = 1;         // empty columns between cells and at the left edge

// An upright coverage picture, row 0 at the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), pixels(size_t(w) * h, 0) {}
    uint8_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

struct Glyph {
    int code = 0;
    Bitmap cell;  // width = the glyph's advance in texels, height = the font's glyph rows
};

bool HasGlyph(int code) {
    if (code >= 1 && code <= 4) return true;
    if (code < 33 || code > 122) return false;
    return code != 35 && code != 60 && code != 62 && code != 91 && code != 93 && code != 94 && code != 96;
}

// The codes in the order they are packed: the printable characters, then the key legend.
std::vector<int> GlyphCodes() {
    std::vector<int> codes;
    for (int c = 33; c <= 122; ++c)
        if (HasGlyph(c)) codes.push_back(c);
    for (int c = 1; c <= 4; ++c) codes.push_back(c);
    return codes;
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "fontgen: %s\n", message.c_str());
    std::exit(1);
}

// -- FreeType glyphs --

struct RenderedChar {
    Bitmap ink;       // the rendered coverage
    int left = 0;     // ink's offset from the pen, right positive
    int top = 0;      // ink's top above the baseline
    int advance = 0;  // pen advance in whole pixels
};

RenderedChar RenderChar(FT_Face face, int code, FT_Int32 loadTarget) {
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | loadTarget)) Fail("cannot render code " + std::to_string(code));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.width > 0) Fail("unexpected pixel mode");
    RenderedChar r;
    r.ink = Bitmap(int(bm.width), int(bm.rows));
    for (int y = 0; y < int(bm.rows); ++y)
        for (int x = 0; x < int(bm.width); ++x) r.ink.at(x, y) = bm.buffer[y * bm.pitch + x];
    r.left = slot->bitmap_left;
    r.top = slot->bitmap_top;
    r.advance = int((slot->advance.x + 32) >> 6);
    return r;
}

struct FontMetrics {
    int pixelSize = 0;
    int baseline = 0;  // cell row of the baseline (rows above it hold the ascent)
};

// The largest pixel size at which every character fits the cell's rows, with the baseline
// placed so that the tallest ascent and the deepest descent share the spare rows.
FontMetrics ChooseMetrics(FT_Face face, int rows, FT_Int32 loadTarget, int largestSize) {
    for (int size = largestSize; size > 4; --size) {
        FT_Set_Pixel_Sizes(face, 0, size);
        int ascent = 0, descent = 0;
        for (int c : GlyphCodes()) {
            if (c < 33) continue;
            const RenderedChar r = RenderChar(face, c, loadTarget);
            if (r.ink.height == 0) continue;
            ascent = std::max(ascent, r.top);
            descent = std::max(descent, r.ink.height - r.top);
        }
        if (ascent + descent <= rows) return {size, ascent + (rows - ascent - descent) / 2};
    }
    Fail("no pixel size fits");
}

// A character's cell: as wide as its advance, widened where ink reaches beyond the pen's span
// (ink left of the pen moves the whole glyph right).
Glyph CharCell(FT_Face face, int code, FT_Int32 loadTarget, const FontMetrics& m, int rows) {
    const RenderedChar r = RenderChar(face, code, loadTarget);
    const int shift = std::max(0, -r.left);
    const int width = std::max(r.advance, r.left + r.ink.width) + shift;
    Glyph g{code, Bitmap(width, rows)};
    for (int y = 0; y < r.ink.height; ++y) {
        const int row = m.baseline - r.top + y;
        if (row < 0 || row >= rows) Fail("code " + std::to_string(code) + " leaves its cell");
        for (int x = 0; x < r.ink.width; ++x) g.cell.at(x + r.left + shift, row) = r.ink.at(x, y);
    }
    return g;
}

// -- The key legend (codes 1 to 4) --

// A supersampled coverage canvas for the legend's symbols, in texel units.
class Canvas {
public:
    static constexpr int kSub = 8;

    Canvas(int width, int height) : width_(width), height_(height), sub_(size_t(width) * height * kSub * kSub, 0) {}

    // Fills a convex or concave polygon (even-odd rule).
    void FillPolygon(const std::vector<std::array<float, 2>>& points) {
        for (int sy = 0; sy < height_ * kSub; ++sy) {
            const float y = (sy + 0.5f) / kSub;
            std::vector<float> xs;
            for (size_t i = 0; i < points.size(); ++i) {
                const auto& a = points[i];
                const auto& b = points[(i + 1) % points.size()];
                if ((a[1] <= y) != (b[1] <= y)) xs.push_back(a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
            }
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                for (int sx = 0; sx < width_ * kSub; ++sx) {
                    const float x = (sx + 0.5f) / kSub;
                    if (x >= xs[i] && x < xs[i + 1]) sub_[size_t(sy) * width_ * kSub + sx] = 1;
                }
            }
        }
    }
    void FillRect(float x0, float y0, float x1, float y1) { FillPolygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }
    // A straight stroke of the given thickness between two points.
    void Line(float x0, float y0, float x1, float y1, float thickness) {
        const float dx = x1 - x0, dy = y1 - y0;
        const float len = std::sqrt(dx * dx + dy * dy);
        const float nx = -dy / len * thickness / 2, ny = dx / len * thickness / 2;
        FillPolygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}});
    }

    // Box-filters the samples into `target`, keeping the brighter of the two.
    void Resolve(Bitmap& target) const {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                int sum = 0;
                for (int sy = 0; sy < kSub; ++sy)
                    for (int sx = 0; sx < kSub; ++sx) sum += sub_[size_t(y * kSub + sy) * width_ * kSub + x * kSub + sx];
                const int value = (sum * 255 + kSub * kSub / 2) / (kSub * kSub);
                target.at(x, y) = uint8_t(std::max<int>(target.at(x, y), value));
            }
    }

private:
    int width_, height_;
    std::vector<uint8_t> sub_;
};

const char* const kLegendLabels[4] = {"F1", "F2", "F3", "Esc"};

// Draws symbol `index` (0 left arrow, 1 right arrow, 2 window, 3 cross) into the box.
void DrawSymbol(Canvas& canvas, int index, float x0, float y0, float x1, float y1) {
    const float cy = (y0 + y1) / 2, h = y1 - y0;
    const float stroke = std::max(1.0f, h / 5.5f);
    switch (index) {
    case 0:
    case 1: {
        // An arrow: a shaft and a head as tall as the box.
        const float head = h * 0.9f;
        std::vector<std::array<float, 2>> p = {{x0, cy}, {x0 + head, y0}, {x0 + head, cy - stroke / 2},
                                               {x1, cy - stroke / 2}, {x1, cy + stroke / 2},
                                               {x0 + head, cy + stroke / 2}, {x0 + head, y1}};
        if (index == 1)
            for (auto& pt : p) pt[0] = x0 + x1 - pt[0];
        canvas.FillPolygon(p);
        break;
    }
    case 2: {
        // A window: a frame with a filled title bar.
        const float t = stroke * 0.7f;
        canvas.FillRect(x0, y0, x1, y0 + h * 0.35f);
        canvas.FillRect(x0, y0, x0 + t, y1);
        canvas.FillRect(x1 - t, y0, x1, y1);
        canvas.FillRect(x0, y1 - t, x1, y1);
        break;
    }
    default: {
        // A cross, as on a close button.
        const float cx = (x0 + x1) / 2, r = h / 2;
        canvas.Line(cx - r, y0, cx + r, y1, stroke);
        canvas.Line(cx + r, y0, cx - r, y1, stroke);
        break;
    }
    }
}

// Large legend glyphs: the key's name rendered with FreeType (a bold face reads best when the
// title is drawn small) above the symbol.
std::vector<Glyph> LargeLegend(FT_Face face) {
    constexpr int kLabelSize = 16;  // pixels: capitals fill the upper half of the cell
    FT_Set_Pixel_Sizes(face, 0, kLabelSize);
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 4; ++i) {
        // Lay the label out first to know its width.
        std::vector<RenderedChar> chars;
        int pen = 0, inkLeft = 1 << 20, inkRight = -(1 << 20);
        std::vector<int> pens;
        for (const char* s = kLegendLabels[i]; *s; ++s) {
            chars.push_back(RenderChar(face, *s, FT_LOAD_TARGET_NORMAL));
            pens.push_back(pen);
            inkLeft = std::min(inkLeft, pen + chars.back().left);
            inkRight = std::max(inkRight, pen + chars.back().left + chars.back().ink.width);
            pen += chars.back().advance;
        }
        const int labelWidth = inkRight - inkLeft;
        const int symbolWidth = 17;
        const int width = std::max(labelWidth, symbolWidth) + 10;  // room to tell the keys apart
        Glyph g{i + 1, Bitmap(width, kLargeRows)};
        const int baseline = 13;  // capitals in rows 1 .. 12
        const int offset = (width - labelWidth) / 2 - inkLeft;
        for (size_t k = 0; k < chars.size(); ++k) {
            const RenderedChar& r = chars[k];
            for (int y = 0; y < r.ink.height; ++y)
                for (int x = 0; x < r.ink.width; ++x) {
                    const int cx = offset + pens[k] + r.left + x, cy = baseline - r.top + y;
                    if (cx < 0 || cx >= width || cy < 0 || cy >= kLargeRows) Fail("legend label leaves its cell");
                    g.cell.at(cx, cy) = std::max(g.cell.at(cx, cy), r.ink.at(x, y));
                }
        }
        Canvas canvas(width, kLargeRows);
        const float sx0 = (width - symbolWidth) / 2.0f;
        DrawSymbol(canvas, i, sx0, 16.0f, sx0 + symbolWidth, 26.0f);
        canvas.Resolve(g.cell);
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

// Small legend glyphs: hand-drawn pixels, since no outline font is legible 5 pixels high.
std::vector<Glyph> SmallLegend() {
    // 3 x 5 letters and digits of the labels.
    struct Pixels {
        char c;
        const char* rows[5];
    };
    static const Pixels kLetters[] = {
        {'F', {"###", "#..", "##.", "#..", "#.."}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
        {'2', {"##.", "..#", ".#.", "#..", "###"}}, {'3', {"##.", "..#", ".#.", "..#", "##."}},
        {'E', {"###", "#..", "##.", "#..", "###"}}, {'s', {"...", ".##", "##.", ".##", "##."}},
        {'c', {"...", ".##", "#..", "#..", ".##"}},
    };
    static const char* const kSymbols[4][5] = {
        {"..#....", ".##....", "#######", ".##....", "..#...."},
        {"....#..", "....##.", "#######", "....##.", "....#.."},
        {"#######", "#######", "#.....#", "#.....#", "#######"},
        {".#...#.", "..#.#..", "...#...", "..#.#..", ".#...#."},
    };
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 4; ++i) {
        const std::string label = kLegendLabels[i];
        const int labelWidth = int(label.size()) * 4 - 1;
        const int width = std::max(labelWidth, 7) + 4;  // room to tell the keys apart
        Glyph g{i + 1, Bitmap(width, kSmallRows)};
        int x = (width - labelWidth) / 2;
        for (char c : label) {
            const Pixels* p = nullptr;
            for (const Pixels& letter : kLetters)
                if (letter.c == c) p = &letter;
            for (int y = 0; y < 5; ++y)
                for (int dx = 0; dx < 3; ++dx)
                    if (p->rows[y][dx] == '#') g.cell.at(x + dx, y) = 255;  // rows 0 .. 4
            x += 4;
        }
        const int sx = (width - 7) / 2;
        for (int y = 0; y < 5; ++y)
            for (int dx = 0; dx < 7; ++dx)
                if (kSymbols[i][y][dx] == '#') g.cell.at(sx + dx, 6 + y) = 255;  // rows 6 .. 10
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

// -- The atlas --

struct Tables {
    std::array<float, 256> u{}, v{}, width{};
};

// Packs `glyphs` into bands of the image. `bandTops` lists each band's top (exclusive), the
// first band first; a glyph row r (0 = top) lands in image row bandTop - topMargin - r.
// False when the glyphs need more bands.
bool Pack(const std::vector<Glyph>& glyphs, const std::vector<int>& bandTops, int topMargin,
          std::vector<uint8_t>& image, Tables* tables) {
    Tables& t = *tables;
    size_t band = 0;
    int x = kGap;
    for (const Glyph& g : glyphs) {
        if (x + g.cell.width > kImageSize - kGap) {
            ++band;
            x = kGap;
        }
        if (band >= bandTops.size()) return false;
        const int top = bandTops[band];
        for (int r = 0; r < g.cell.height; ++r)
            for (int c = 0; c < g.cell.width; ++c)
                image[size_t(top - topMargin - r) * kImageSize + x + c] = g.cell.at(c, r);
        t.u[g.code] = float(x) / kImageSize;
        t.v[g.code] = float(top) / kImageSize;
        t.width[g.code] = float(g.cell.width) / kImageSize;
        x += g.cell.width + kGap;
    }
    return true;
}

// Renders one font at the largest size whose glyphs fit both the cell's rows and the bands,
// packs it with its legend glyphs into `image` and fills `tables`.
FontMetrics PackFont(FT_Face face, int rows, FT_Int32 loadTarget, int largestSize, const std::vector<Glyph>& legend,
                     const std::vector<int>& bandTops, int topMargin, std::vector<uint8_t>& image,
                     Tables* tables) {
    for (int size = largestSize; size > 4;) {
        const FontMetrics metrics = ChooseMetrics(face, rows, loadTarget, size);
        FT_Set_Pixel_Sizes(face, 0, metrics.pixelSize);
        std::vector<Glyph> glyphs;
        for (int c : GlyphCodes())
            if (c >= 33) glyphs.push_back(CharCell(face, c, loadTarget, metrics, rows));
        glyphs.insert(glyphs.end(), legend.begin(), legend.end());
        std::vector<uint8_t> scratch = image;
        Tables t;
        if (Pack(glyphs, bandTops, topMargin, scratch, &t)) {
            image = std::move(scratch);
            *tables = t;
            return metrics;
        }
        size = metrics.pixelSize - 1;
    }
    Fail("no pixel size fits the bands");
}

void WriteTables(const std::string& path, const Tables& big, const Tables& small, const std::string& fontNote) {
    std::string out;
    out += "// Generated by tools/fontgen from " + fontNote + ". Do not edit.\n";
    out += "// Glyph tables of the text printer's font image, indexed by character code; a zero width\n";
    out += "// means that the code has no glyph. Values are multiples of 1/256.\n";
    out += "#include \"font_data.h\"\n\n";
    out += "namespace print3d::font {\n\n";
    out += "const float glyphTables[6][256] = {\n";
    const char* names[6] = {"bigGlyphU", "bigGlyphV", "bigGlyphWidth", "smallGlyphU", "smallGlyphV", "smallGlyphWidth"};
    const std::array<float, 256>* arrays[6] = {&big.u, &big.v, &big.width, &small.u, &small.v, &small.width};
    char number[32];
    for (int t = 0; t < 6; ++t) {
        out += std::string("    {  // ") + names[t] + "\n";
        for (int row = 0; row < 256; row += 8) {
            out += "        ";
            for (int i = row; i < row + 8; ++i) {
                // Multiples of 1/256 print exactly in 8 digits; keep a point so that "f" applies.
                std::snprintf(number, sizeof number, "%.8g", double((*arrays[t])[i]));
                out += number;
                if (!std::strchr(number, '.')) out += ".0";
                out += "f,";
                if (i + 1 < row + 8) out += ' ';
            }
            out += '\n';
        }
        out += "    },\n";
    }
    out += "};\n\n}  // namespace print3d::font\n";
    std::ofstream f(path, std::ios::binary);
    f << out;
    if (!f.flush()) Fail("cannot write " + path);
}

void WritePgm(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream f(path, std::ios::binary);
    f << "P5\n256 256\n255\n";
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!f.flush()) Fail("cannot write " + path);
}

// A picture for people: the image turned upright (glyphs read normally), enlarged three times,
// white on dark grey.
void WriteProof(const std::string& path, const std::vector<uint8_t>& image) {
    constexpr int kZoom = 3;
    QImage proof(kImageSize * kZoom, kImageSize * kZoom, QImage::Format_RGB32);
    for (int y = 0; y < proof.height(); ++y)
        for (int x = 0; x < proof.width(); ++x) {
            const int a = image[size_t(kImageSize - 1 - y / kZoom) * kImageSize + x / kZoom];
            const int g = 40 + (255 - 40) * a / 255;
            proof.setPixel(x, y, qRgb(g, g, g));
        }
    if (!proof.save(QString::fromStdString(path), "PNG")) Fail("cannot write " + path);
}

FT_Face OpenFace(FT_Library lib, const std::string& path) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) Fail("cannot open font " + path);
    return face;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string largeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::string smallFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::string legendFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    std::string proof, outDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--font" && i + 1 < argc) largeFont = argv[++i];
        else if (arg == "--small-font" && i + 1 < argc) smallFont = argv[++i];
        else if (arg == "--legend-font" && i + 1 < argc) legendFont = argv[++i];
        else if (arg == "--proof" && i + 1 < argc) proof = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && outDir.empty()) outDir = arg;
        else Fail("usage: fontgen [--font FILE] [--small-font FILE] [--legend-font FILE] [--proof FILE.png] OUTDIR");
    }
    if (outDir.empty()) Fail("usage: fontgen [--font FILE] [--small-font FILE] [--legend-font FILE] [--proof FILE.png] OUTDIR");

    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) Fail("cannot start FreeType");
    FT_Face large = OpenFace(lib, largeFont);
    FT_Face small = OpenFace(lib, smallFont);
    FT_Face legend = OpenFace(lib, legendFont);

    std::vector<uint8_t> image(size_t(kImageSize) * kImageSize, 0);

    // The large font is drawn at about half size and more, so light hinting keeps its shapes;
    // the small one is drawn one texel a pixel at 640 x 480, where full hinting keeps it sharp.
    Tables big, little;
    const FontMetrics largeMetrics = PackFont(large, kLargeRows, FT_LOAD_TARGET_LIGHT, 40, LargeLegend(legend),
                                              {256, 226, 196, 166, 136, 106, 76}, 2, image, &big);
    const FontMetrics smallMetrics = PackFont(small, kSmallRows, FT_LOAD_TARGET_NORMAL, 16, SmallLegend(),
                                              {42, 27, 12}, 1, image, &little);

    char note[256];
    std::snprintf(note, sizeof note, "%s at %d pixels (large) and %s at %d pixels (small), FreeType %d.%d.%d",
                  BaseName(largeFont).c_str(), largeMetrics.pixelSize, BaseName(smallFont).c_str(),
                  smallMetrics.pixelSize, FREETYPE_MAJOR, FREETYPE_MINOR, FREETYPE_PATCH);
    WritePgm(outDir + "/font.pgm", image);
    WriteTables(outDir + "/glyph_tables.cpp", big, little, note);
    if (!proof.empty()) WriteProof(proof, image);
    std::printf("fontgen: %s\n", note);

    FT_Done_Face(legend);
    FT_Done_Face(small);
    FT_Done_Face(large);
    FT_Done_FreeType(lib);
    return 0;
}
