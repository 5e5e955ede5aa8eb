// Mapping of a 24-bit picture to palette indices with error diffusion. The nearest-colour search
// looks only at the candidates of the pixel's colour cell (5 bits a channel): the entries that can
// be nearest to some colour of the cell, worked out once per cell and picture.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stages.h"

namespace {

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Candidates of one cell: lo = value & ~7 .. hi = lo | 7 per channel. D is the smallest
// farthest-corner distance over the palette; an entry whose nearest distance to the cell is not
// below D can never be nearest to a colour of the cell.
void BuildCandidates(const int (*pal)[3], int entries, const int lo[3], std::vector<BYTE>* out) {
    int nearest[256];
    int D = 0x7FFFFFFF;
    for (int e = 0; e < entries; ++e) {
        int f = 0, n = 0;
        for (int c = 0; c < 3; ++c) {
            const int v = pal[e][c], l = lo[c], h = lo[c] | 7;
            const int far = (v - l) > (h - v) ? (v - l) : (h - v);
            f += far * far;
            const int d = v < l ? l - v : v > h ? v - h : 0;
            n += d * d;
        }
        nearest[e] = n;
        if (f < D) D = f;
    }
    for (int e = 0; e < entries; ++e)
        if (nearest[e] < D) out->push_back((BYTE)e);
}

}  // namespace

void MapBitmapToPalette(const BITMAP* bm, const PALETTEENTRY* palette, int entries, BYTE* indices) {
    if (!texture::IsRGBBitmap(bm) || !indices) return;
    const LONG w = bm->bmWidth, h = bm->bmHeight;
    if (!palette || entries <= 0) {
        // Nothing to choose from: every pixel takes index 0.
        memset(indices, 0, (size_t)w * (size_t)h);
        return;
    }
    if (entries > 256) entries = 256;
    int pal[256][3];
    for (int e = 0; e < entries; ++e) {
        pal[e][0] = palette[e].peRed;
        pal[e][1] = palette[e].peGreen;
        pal[e][2] = palette[e].peBlue;
    }

    // Cell cache, indexed directly by the 15-bit cell key: offset into `pool` and count (-1 = not
    // built yet).
    std::vector<int> cellStart(32768, -1), cellCount(32768, 0);
    std::vector<BYTE> pool;
    pool.reserve(4096);

    // Two rows of diffusion errors (red, green, blue per column, one column more than the picture)
    // exchanging roles each row, and one carry per channel.
    std::vector<int> rows(2 * 3 * ((size_t)w + 1), 0);
    int* readRow = rows.data();
    int* writeRow = rows.data() + 3 * ((size_t)w + 1);

    for (LONG y = 0; y < h; ++y) {
        std::swap(readRow, writeRow);
        int carry[3] = {0, 0, 0};
        writeRow[0] = writeRow[1] = writeRow[2] = 0;
        const BYTE* p = texture::RowOf(bm, y);
        BYTE* out = indices + (size_t)y * (size_t)w;
        for (LONG x = 0; x < w; ++x, p += 3) {
            int v[3];
            v[0] = Clamp(p[2] + readRow[3 * x + 0] + carry[0], 0, 255);
            v[1] = Clamp(p[1] + readRow[3 * x + 1] + carry[1], 0, 255);
            v[2] = Clamp(p[0] + readRow[3 * x + 2] + carry[2], 0, 255);
            const int key = (v[0] >> 3) | ((v[1] >> 3) << 5) | ((v[2] >> 3) << 10);
            if (cellStart[key] < 0) {
                const int lo[3] = {v[0] & ~7, v[1] & ~7, v[2] & ~7};
                cellStart[key] = (int)pool.size();
                BuildCandidates(pal, entries, lo, &pool);
                cellCount[key] = (int)pool.size() - cellStart[key];
            }
            const BYTE* cand = pool.data() + cellStart[key];
            int best = cand[0], bestDist = 0x7FFFFFFF;
            for (int i = 0; i < cellCount[key]; ++i) {
                const int e = cand[i];
                const int dr = v[0] - pal[e][0], dg = v[1] - pal[e][1], db = v[2] - pal[e][2];
                const int d = dr * dr + dg * dg + db * db;
                if (d < bestDist) bestDist = d, best = e;
            }
            out[x] = (BYTE)best;
            for (int c = 0; c < 3; ++c) {
                const int e = Clamp(v[c] - pal[best][c], -32, 32);
                const int q = e / 4, t = 3 * e / 8;
                writeRow[3 * x + c] += t;
                writeRow[3 * (x + 1) + c] = q;
                carry[c] = e - q - t;
            }
        }
    }
}
