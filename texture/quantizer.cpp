// Colour quantizer: a palette of at most `colours` entries for a 24-bit picture by recursive
// splitting of the colour population along its dominant direction. The part with the largest
// squared error is split next, at the cut along the sorted projections where the two halves' total
// squared error is smallest.
//
// Two implementations that compute the same palette:
//  - ColourQuantizerReference keeps one record per pixel and sorts the records of a part at each
//    split. It is the reference.
//  - ColourQuantizer works on the picture's distinct colours with their pixel counts. All sums are
//    sums of integers, exact in double precision, so means, covariances, projections and errors
//    are bit for bit those of the reference. Parts are ordered by a stable radix sort of the
//    projections. The squared error along a run of identical colours is concave, so the best cut
//    never falls inside a run except where the error is flat along the whole run; the only such
//    cut the reference can pick first is f = 1 inside the first run (a picture of one colour),
//    which is tried explicitly. Distinct colours whose projections are equal may be ordered
//    differently from the reference's sort; the palettes then differ only where such a group
//    straddles a cut. VARNEL_TEXTURE_SCALAR=1 selects the reference.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "stages.h"

namespace {

// -- Shared arithmetic --

struct Moments {
    double n = 0;
    double s[3] = {0, 0, 0};     // sums of red, green, blue
    double ss[3][3] = {};        // sums of products
};

// Cutting axis: the row of the covariance matrix whose diagonal element is largest (red, then
// green, then blue on ties).
void CuttingAxis(const Moments& m, float axis[3]) {
    const double inv = 1.0 / m.n;
    double mean[3], cov[3][3];
    for (int i = 0; i < 3; ++i) mean[i] = m.s[i] * inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cov[i][j] = m.ss[i][j] * inv - mean[i] * mean[j];
    int row = 0;
    if (cov[1][1] > cov[row][row]) row = 1;
    if (cov[2][2] > cov[row][row]) row = 2;
    for (int j = 0; j < 3; ++j) axis[j] = (float)cov[row][j];
}

inline float Project(const float axis[3], int r, int g, int b) {
    return axis[0] * (float)r + axis[1] * (float)g + axis[2] * (float)b;
}

// Squared error of a part from its count, channel sums and sum of squared lengths.
inline double SquaredError(double n, const double s[3], double s2) {
    return s2 - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n;
}

inline BYTE MeanChannel(double sum, double n) { return (BYTE)(int)(sum / n + 0.5); }

// -- Reference: one record per pixel --

struct Record {
    BYTE r, g, b, unused;
    float projection;
};
static_assert(sizeof(Record) == 8, "a colour record is 8 bytes");

struct Box {
    size_t first;
    size_t count;
    float priority;
};

int CompareProjection(const void* a, const void* b) {
    const float pa = ((const Record*)a)->projection, pb = ((const Record*)b)->projection;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

bool CheckArguments(const BITMAP* bm, int colours, PALETTEENTRY* palette) {
    if (!bm || !palette || colours < 1) {
        texture::Log("ColourQuantizer : Bad parameters\n");
        return false;
    }
    if (bm->bmWidth <= 0 || bm->bmHeight <= 0 || !bm->bmBits || bm->bmWidthBytes < 3 * bm->bmWidth) {
        texture::Log("ColourQuantizer : Source Bitmap not set up correctly\n");
        return false;
    }
    return true;
}

// The box to split next: the largest priority, the first on ties; -1 when that priority is 0.
template <class BoxT>
int SelectBox(const std::vector<BoxT>& boxes) {
    int best = 0;
    for (int i = 1; i < (int)boxes.size(); ++i)
        if (boxes[i].priority > boxes[best].priority) best = i;
    return boxes[best].priority > 0.0f ? best : -1;
}

}  // namespace

namespace texture {

int ColourQuantizerReference(const BITMAP* bm, int colours, PALETTEENTRY* palette) {
    if (!CheckArguments(bm, colours, palette)) return 0;
    const size_t n = (size_t)bm->bmWidth * (size_t)bm->bmHeight;
    Record* records = (Record*)malloc(n * sizeof(Record));
    if (!records) {
        Log("ColourQuantizer : Not enough memory\n");
        return 0;
    }
    size_t k = 0;
    for (LONG y = 0; y < bm->bmHeight; ++y) {
        const BYTE* p = RowOf(bm, y);
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3) records[k++] = {p[2], p[1], p[0], 0, 0.0f};
    }

    std::vector<Box> boxes{{0, n, 1.0f}};
    while ((int)boxes.size() < colours) {
        const int sel = SelectBox(boxes);
        if (sel < 0) break;
        Box& box = boxes[(size_t)sel];
        Record* rec = records + box.first;
        const size_t count = box.count;
        if (count < 2) {  // one record has no cut: it stays one entry
            box.priority = 0.0f;
            continue;
        }
        Moments m;
        m.n = (double)count;
        for (size_t i = 0; i < count; ++i) {
            const int c[3] = {rec[i].r, rec[i].g, rec[i].b};
            for (int a = 0; a < 3; ++a) {
                m.s[a] += c[a];
                for (int b = 0; b < 3; ++b) m.ss[a][b] += c[a] * c[b];
            }
        }
        float axis[3];
        CuttingAxis(m, axis);
        for (size_t i = 0; i < count; ++i) rec[i].projection = Project(axis, rec[i].r, rec[i].g, rec[i].b);
        qsort(rec, count, sizeof(Record), CompareProjection);

        const double total2 = m.ss[0][0] + m.ss[1][1] + m.ss[2][2];
        double left[3] = {0, 0, 0}, left2 = 0;
        size_t bestCut = 1;
        double bestError = 0, bestLeft = 0, bestRight = 0;
        for (size_t f = 1; f < count; ++f) {
            const Record& r = rec[f - 1];
            left[0] += r.r, left[1] += r.g, left[2] += r.b;
            left2 += r.r * r.r + r.g * r.g + r.b * r.b;
            const double right[3] = {m.s[0] - left[0], m.s[1] - left[1], m.s[2] - left[2]};
            const double el = SquaredError((double)f, left, left2);
            const double er = SquaredError((double)(count - f), right, total2 - left2);
            if (f == 1 || el + er < bestError) {
                bestCut = f, bestError = el + er, bestLeft = el, bestRight = er;
            }
        }
        Box right{box.first + bestCut, count - bestCut, (float)bestRight};
        box.count = bestCut;
        box.priority = (float)bestLeft;
        boxes.push_back(right);
    }

    for (size_t i = 0; i < boxes.size(); ++i) {
        double s[3] = {0, 0, 0};
        for (size_t j = 0; j < boxes[i].count; ++j) {
            const Record& r = records[boxes[i].first + j];
            s[0] += r.r, s[1] += r.g, s[2] += r.b;
        }
        const double c = (double)boxes[i].count;
        palette[i].peRed = MeanChannel(s[0], c);
        palette[i].peGreen = MeanChannel(s[1], c);
        palette[i].peBlue = MeanChannel(s[2], c);
    }
    free(records);
    return (int)boxes.size();
}

}  // namespace texture

// -- Distinct colours with counts --

namespace {

struct Colour {
    uint32_t rgb;  // 0x00RRGGBB
    uint32_t count;
    float projection;
    int r() const { return (int)(rgb >> 16) & 0xFF; }
    int g() const { return (int)(rgb >> 8) & 0xFF; }
    int b() const { return (int)rgb & 0xFF; }
};

struct ColourBox {
    size_t first;   // index into the colour array
    size_t length;  // number of distinct colours
    float priority;
    Moments m;      // pixel count, sums and sums of products of the part's pixels
};

// Moments of `count` pixels of one colour.
Moments ColourMoments(const Colour& c, double count) {
    Moments m;
    const int v[3] = {c.r(), c.g(), c.b()};
    m.n = count;
    for (int a = 0; a < 3; ++a) {
        m.s[a] = count * v[a];
        for (int b = 0; b < 3; ++b) m.ss[a][b] = count * (v[a] * v[b]);
    }
    return m;
}

void Add(Moments* to, const Moments& m) {
    to->n += m.n;
    for (int a = 0; a < 3; ++a) {
        to->s[a] += m.s[a];
        for (int b = 0; b < 3; ++b) to->ss[a][b] += m.ss[a][b];
    }
}

// Sums of integers held in doubles are exact, so the difference is exactly the right part's.
Moments Minus(const Moments& whole, const Moments& part) {
    Moments m;
    m.n = whole.n - part.n;
    for (int a = 0; a < 3; ++a) {
        m.s[a] = whole.s[a] - part.s[a];
        for (int b = 0; b < 3; ++b) m.ss[a][b] = whole.ss[a][b] - part.ss[a][b];
    }
    return m;
}

// Distinct colours of the picture with their pixel counts, by a two-pass radix sort of the 24-bit
// keys (12 bits a pass). Returns false when memory is short.
bool CollectColours(const BITMAP* bm, std::vector<Colour>* out) {
    const size_t n = (size_t)bm->bmWidth * (size_t)bm->bmHeight;
    uint32_t* keys = (uint32_t*)malloc(n * sizeof(uint32_t) * 2);
    if (!keys) return false;
    uint32_t* tmp = keys + n;
    size_t k = 0;
    for (LONG y = 0; y < bm->bmHeight; ++y) {
        const BYTE* p = texture::RowOf(bm, y);
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3) keys[k++] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
    std::vector<uint32_t> hist(4096);
    for (int pass = 0; pass < 2; ++pass) {
        const int shift = 12 * pass;
        std::fill(hist.begin(), hist.end(), 0u);
        for (size_t i = 0; i < n; ++i) ++hist[(keys[i] >> shift) & 4095];
        uint32_t sum = 0;
        for (auto& h : hist) {
            const uint32_t c = h;
            h = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i) tmp[hist[(keys[i] >> shift) & 4095]++] = keys[i];
        std::swap(keys, tmp);
    }
    out->clear();
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j] == keys[i]) ++j;
        out->push_back({keys[i], (uint32_t)(j - i), 0.0f});
        i = j;
    }
    free(std::min(keys, tmp));
    return true;
}

// Sorts colours by ascending projection, keeping the present order of equal projections: an LSD
// radix sort on the float's bits made order-preserving (11 bits a pass), or an insertion-friendly
// stable sort for small parts. Both are stable, so the order does not depend on the part's size.
inline uint32_t SortKey(float f) {
    if (f == 0.0f) f = 0.0f;  // -0 sorts with +0, as they compare equal
    uint32_t u;
    memcpy(&u, &f, 4);
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

void SortByProjection(Colour* c, size_t n, std::vector<Colour>* scratch) {
    if (n < 256) {
        std::stable_sort(c, c + n, [](const Colour& a, const Colour& b) { return a.projection < b.projection; });
        return;
    }
    scratch->resize(n);
    Colour* src = c;
    Colour* dst = scratch->data();
    uint32_t hist[3][2048] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = SortKey(c[i].projection);
        ++hist[0][k & 2047];
        ++hist[1][(k >> 11) & 2047];
        ++hist[2][k >> 22];
    }
    for (int pass = 0; pass < 3; ++pass) {
        uint32_t sum = 0;
        for (uint32_t& h : hist[pass]) {
            const uint32_t v = h;
            h = sum;
            sum += v;
        }
        const int shift = 11 * pass;
        for (size_t i = 0; i < n; ++i) dst[hist[pass][(SortKey(src[i].projection) >> shift) & 2047]++] = src[i];
        std::swap(src, dst);
    }
    // Three passes leave the result in the scratch buffer.
    memcpy(c, src, n * sizeof(Colour));
}

}  // namespace

int ColourQuantizer(const BITMAP* bm, int colours, PALETTEENTRY* palette) {
    static const bool scalar = [] {
        const char* v = getenv("VARNEL_TEXTURE_SCALAR");
        return v && *v && strcmp(v, "0") != 0;
    }();
    if (scalar) return texture::ColourQuantizerReference(bm, colours, palette);
    if (!CheckArguments(bm, colours, palette)) return 0;
    std::vector<Colour> col;
    try {
        if (!CollectColours(bm, &col)) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        texture::Log("ColourQuantizer : Not enough memory\n");
        return 0;
    }

    Moments all;
    for (const Colour& c : col) Add(&all, ColourMoments(c, c.count));
    std::vector<ColourBox> boxes{{0, col.size(), 1.0f, all}};
    std::vector<Colour> scratch;
    while ((int)boxes.size() < colours) {
        const int sel = SelectBox(boxes);
        if (sel < 0) break;
        const ColourBox box = boxes[(size_t)sel];
        Colour* c = col.data() + box.first;
        const Moments& m = box.m;
        if (m.n < 2) {
            boxes[(size_t)sel].priority = 0.0f;
            continue;
        }
        float axis[3];
        CuttingAxis(m, axis);
        for (size_t i = 0; i < box.length; ++i) c[i].projection = Project(axis, c[i].r(), c[i].g(), c[i].b());
        SortByProjection(c, box.length, &scratch);

        const double total2 = m.ss[0][0] + m.ss[1][1] + m.ss[2][2];
        // Candidate cuts in position order: f = 1 inside the first run when it holds two pixels or
        // more, then every boundary between runs.
        bool found = false;
        size_t bestRun = 0;       // the cut falls after this many whole runs...
        bool splitFirst = false;  // ...or after one pixel of the first run
        double bestError = 0, bestLeft = 0, bestRight = 0;
        auto consider = [&](double n, const double* s, double s2, bool inside, size_t runs) {
            const double right[3] = {m.s[0] - s[0], m.s[1] - s[1], m.s[2] - s[2]};
            const double el = SquaredError(n, s, s2);
            const double er = SquaredError(m.n - n, right, total2 - s2);
            if (!found || el + er < bestError) {
                found = true, bestError = el + er, bestLeft = el, bestRight = er;
                splitFirst = inside, bestRun = runs;
            }
        };
        if (c[0].count >= 2) {
            const double s[3] = {(double)c[0].r(), (double)c[0].g(), (double)c[0].b()};
            consider(1.0, s, s[0] * s[0] + s[1] * s[1] + s[2] * s[2], true, 0);
        }
        double left[3] = {0, 0, 0}, left2 = 0, leftN = 0;
        for (size_t i = 0; i + 1 < box.length; ++i) {
            const double w = c[i].count;
            const int v[3] = {c[i].r(), c[i].g(), c[i].b()};
            left[0] += w * v[0], left[1] += w * v[1], left[2] += w * v[2];
            left2 += w * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            leftN += w;
            consider(leftN, left, left2, false, i + 1);
        }

        if (splitFirst) {
            // One pixel of the first colour becomes a part of its own: duplicate the entry.
            Colour single = c[0];
            single.count = 1;
            const Moments leftM = ColourMoments(single, 1.0);
            col[box.first].count -= 1;
            col.insert(col.begin() + (ptrdiff_t)box.first, single);
            for (auto& b : boxes)
                if (b.first > box.first) ++b.first;
            boxes[(size_t)sel] = {box.first, 1, (float)bestLeft, leftM};
            boxes.push_back({box.first + 1, box.length, (float)bestRight, Minus(m, leftM)});
        } else {
            // Sum over the smaller side; the other is the difference.
            Moments smaller;
            const bool leftSmaller = bestRun <= box.length - bestRun;
            for (size_t i = leftSmaller ? 0 : bestRun; i < (leftSmaller ? bestRun : box.length); ++i)
                Add(&smaller, ColourMoments(c[i], c[i].count));
            const Moments leftM = leftSmaller ? smaller : Minus(m, smaller);
            const Moments rightM = leftSmaller ? Minus(m, smaller) : smaller;
            boxes[(size_t)sel] = {box.first, bestRun, (float)bestLeft, leftM};
            boxes.push_back({box.first + bestRun, box.length - bestRun, (float)bestRight, rightM});
        }
    }

    for (size_t i = 0; i < boxes.size(); ++i) {
        double s[3] = {0, 0, 0}, n = 0;
        for (size_t j = 0; j < boxes[i].length; ++j) {
            const Colour& c = col[boxes[i].first + j];
            s[0] += (double)c.count * c.r(), s[1] += (double)c.count * c.g(), s[2] += (double)c.count * c.b();
            n += c.count;
        }
        palette[i].peRed = MeanChannel(s[0], n);
        palette[i].peGreen = MeanChannel(s[1], n);
        palette[i].peBlue = MeanChannel(s[2], n);
    }
    return (int)boxes.size();
}
