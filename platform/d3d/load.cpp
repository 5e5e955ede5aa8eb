// IDirect3DDevice7::Load: copies a texture into another of the same format, with every mip
// level and the chosen cube faces, its palette and its colour key.
//
// Without a point and a rectangle the whole texture is copied: the destination's top level
// takes the source level of the same size (a source may have more, larger levels), and each
// lower level the next. With them, a part of the top level goes to the point, and each lower
// level takes the same part halved (rounded outwards), for as many levels as both have.
// Compressed and YUV formats are copied in whole 4x4 blocks or pixel pairs, so a part of their
// top level must start and end on block or pair boundaries (or at the surface's edge).
#include <algorithm>
#include <vector>

#include "d3d/objects.h"
#include "pixel/pixel.h"

namespace varnel::d3d {

namespace {

constexpr DWORD kFaceBits[raster::kMaxFaces] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX,
                                                DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                                DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};

// The unit a format is stored in: a pixel, a YUV pair or a compressed block. P4 is handled a
// pixel (nibble) at a time instead.
struct Unit {
    uint32_t w = 1, h = 1, bytes = 1;
};

Unit UnitOf(pixel::Format f) {
    const pixel::FormatInfo& info = pixel::Info(f);
    if (info.kind == pixel::Kind::Compressed) return {4, 4, info.blockBytes};
    if (info.kind == pixel::Kind::Yuv) return {2, 1, 4};
    return {1, 1, info.bitsPerPixel / 8u};
}

uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

struct Area {
    uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // [x1, x2) x [y1, y2), pixels
    bool Empty() const { return x2 <= x1 || y2 <= y1; }
};

std::vector<ddraw::Surface*> Chain(ddraw::Surface* top) {
    std::vector<ddraw::Surface*> levels;
    for (ddraw::Surface* l = top; l && levels.size() < raster::kMaxLevels; l = l->NextMipLevel()) levels.push_back(l);
    return levels;
}

HRESULT Usable(const std::vector<ddraw::Surface*>& levels) {
    for (ddraw::Surface* l : levels) {
        if (l->IsLost() || !l->Bits()) return DDERR_SURFACELOST;
        if (l->IsLocked()) return DDERR_SURFACEBUSY;
    }
    return D3D_OK;
}

// Copies the source area of one level to (dx, dy) of the destination level, cut to both.
void CopyArea(ddraw::Surface& dest, uint32_t dx, uint32_t dy, ddraw::Surface& source, Area a) {
    const pixel::Format f = source.Format();
    a.x2 = std::min(a.x2, source.Width());
    a.y2 = std::min(a.y2, source.Height());
    if (a.Empty() || dx >= dest.Width() || dy >= dest.Height()) return;
    const uint32_t w = std::min(a.x2 - a.x1, dest.Width() - dx), h = std::min(a.y2 - a.y1, dest.Height() - dy);
    if (f == pixel::Format::P4) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* s = source.Bits() + source.Pitch() * (a.y1 + y);
            uint8_t* d = dest.Bits() + dest.Pitch() * (dy + y);
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t sx = a.x1 + x, ddx = dx + x;
                const uint8_t index = (s[sx / 2] >> ((sx & 1) * 4)) & 15u;
                const int shift = (ddx & 1) * 4;
                d[ddx / 2] = static_cast<uint8_t>((d[ddx / 2] & ~(15 << shift)) | (index << shift));
            }
        }
        return;
    }
    const Unit u = UnitOf(f);
    const uint32_t ux = a.x1 / u.w, uy = a.y1 / u.h, dux = dx / u.w, duy = dy / u.h;
    const uint32_t cols = std::min(CeilDiv(a.x1 + w, u.w) - ux, CeilDiv(dest.Width(), u.w) - dux);
    const uint32_t rows = std::min(CeilDiv(a.y1 + h, u.h) - uy, CeilDiv(dest.Height(), u.h) - duy);
    for (uint32_t r = 0; r < rows; ++r)
        std::copy_n(source.Bits() + source.Pitch() * (uy + r) + size_t{ux} * u.bytes, size_t{cols} * u.bytes,
                    dest.Bits() + dest.Pitch() * (duy + r) + size_t{dux} * u.bytes);
}

// Whether a part of a top level lies on the storage units of its format.
bool Aligned(pixel::Format f, const Area& a, uint32_t width, uint32_t height, uint32_t dx, uint32_t dy,
             uint32_t destWidth, uint32_t destHeight) {
    if (f == pixel::Format::P4) return true;
    const Unit u = UnitOf(f);
    auto on = [](uint32_t v, uint32_t unit, uint32_t edge) { return v % unit == 0 || v == edge; };
    return a.x1 % u.w == 0 && a.y1 % u.h == 0 && dx % u.w == 0 && dy % u.h == 0 && on(a.x2, u.w, width) &&
           on(a.y2, u.h, height) && on(dx + (a.x2 - a.x1), u.w, destWidth) && on(dy + (a.y2 - a.y1), u.h, destHeight);
}

struct FacePair {
    std::vector<ddraw::Surface*> dest, source;
};

}  // namespace

HRESULT LoadTexture(ddraw::Surface& dest, const POINT* point, ddraw::Surface& source, const RECT* rect,
                    DWORD faces) {
    if (!(dest.Caps() & DDSCAPS_TEXTURE) || !(source.Caps() & DDSCAPS_TEXTURE)) return DDERR_INVALIDPARAMS;
    const pixel::Format format = source.Format();
    if (format != dest.Format() || pixel::Info(format).kind == pixel::Kind::Unknown || pixel::IsDepth(format))
        return DDERR_INVALIDPIXELFORMAT;

    // -- The faces to copy --
    const bool cube = source.Caps2() & DDSCAPS2_CUBEMAP;
    if (cube != static_cast<bool>(dest.Caps2() & DDSCAPS2_CUBEMAP)) return DDERR_INVALIDPARAMS;
    if (faces & ~DWORD{DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES}) return DDERR_INVALIDPARAMS;
    std::vector<FacePair> pairs;
    if (!cube) {
        if (faces) return DDERR_INVALIDPARAMS;
        pairs.push_back({Chain(&dest), Chain(&source)});
    } else {
        // No face named: every face the source has.
        const bool all = (faces & DDSCAPS2_CUBEMAP_ALLFACES) == 0;
        for (int f = 0; f < raster::kMaxFaces; ++f) {
            ddraw::Surface* s = source.CubeFace(f);
            if (all ? !s : !(faces & kFaceBits[f])) continue;
            ddraw::Surface* d = dest.CubeFace(f);
            if (!s || !d) return DDERR_INVALIDPARAMS;
            pairs.push_back({Chain(d), Chain(s)});
        }
        if (pairs.empty()) return DDERR_INVALIDPARAMS;
    }
    for (const FacePair& p : pairs) {
        if (const HRESULT hr = Usable(p.dest); FAILED(hr)) return hr;
        if (const HRESULT hr = Usable(p.source); FAILED(hr)) return hr;
    }

    // -- Which levels go where --
    ddraw::Surface& s0 = *pairs[0].source[0];
    ddraw::Surface& d0 = *pairs[0].dest[0];
    const bool part = rect || point;
    Area area{0, 0, s0.Width(), s0.Height()};
    uint32_t px = 0, py = 0;
    size_t firstSource = 0;  // the source level that goes to the destination's top level
    if (part) {
        if (rect) {
            if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
                static_cast<uint32_t>(rect->right) > s0.Width() || static_cast<uint32_t>(rect->bottom) > s0.Height())
                return DDERR_INVALIDRECT;
            area = {static_cast<uint32_t>(rect->left), static_cast<uint32_t>(rect->top),
                    static_cast<uint32_t>(rect->right), static_cast<uint32_t>(rect->bottom)};
        }
        if (point) {
            if (point->x < 0 || point->y < 0) return DDERR_INVALIDRECT;
            px = static_cast<uint32_t>(point->x);
            py = static_cast<uint32_t>(point->y);
        }
        if (uint64_t{px} + (area.x2 - area.x1) > d0.Width() || uint64_t{py} + (area.y2 - area.y1) > d0.Height())
            return DDERR_INVALIDRECT;
        if (!Aligned(format, area, s0.Width(), s0.Height(), px, py, d0.Width(), d0.Height())) return DDERR_INVALIDRECT;
    } else {
        const std::vector<ddraw::Surface*>& src = pairs[0].source;
        while (firstSource < src.size() &&
               (src[firstSource]->Width() != d0.Width() || src[firstSource]->Height() != d0.Height()))
            ++firstSource;
        for (const FacePair& p : pairs) {
            // Every destination level needs its source level, of the same size.
            if (firstSource + p.dest.size() > p.source.size()) return DDERR_INVALIDPARAMS;
            for (size_t i = 0; i < p.dest.size(); ++i) {
                const ddraw::Surface& d = *p.dest[i];
                const ddraw::Surface& s = *p.source[firstSource + i];
                if (d.Width() != s.Width() || d.Height() != s.Height()) return DDERR_INVALIDPARAMS;
            }
        }
    }

    // -- Pixels --
    for (const FacePair& p : pairs) {
        const size_t levels = part ? std::min(p.dest.size(), p.source.size()) : p.dest.size();
        for (size_t i = 0; i < levels; ++i) {
            ddraw::Surface& d = *p.dest[i];
            ddraw::Surface& s = *p.source[firstSource + i];
            Area a = area;
            if (part) {
                // The same part of a level half the size, rounded outwards.
                const uint32_t scale = 1u << i;
                a = {area.x1 >> i, area.y1 >> i, CeilDiv(area.x2, scale), CeilDiv(area.y2, scale)};
            } else {
                a = {0, 0, s.Width(), s.Height()};
            }
            CopyArea(d, part ? px >> i : 0, part ? py >> i : 0, s, a);
            d.MarkChanged();
        }
    }

    // -- Palette and colour key --
    if (ddraw::Palette* palette = source.AttachedPalette()) {
        ddraw::Palette* own = dest.AttachedPalette();
        if (!own) {
            if (const HRESULT hr = dest.Interface()->SetPalette(palette->Interface()); FAILED(hr)) return hr;
        } else if (own != palette) {
            PALETTEENTRY entries[256];
            std::copy_n(palette->Entries(), 256, entries);
            const DWORD count = std::min(palette->EntryCount(), own->EntryCount());
            if (const HRESULT hr = own->Interface()->SetEntries(0, 0, count, entries); FAILED(hr)) return hr;
        }
    }
    DDCOLORKEY key{};
    if (source.Interface()->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK) dest.Interface()->SetColorKey(DDCKEY_SRCBLT, &key);
    return D3D_OK;
}

}  // namespace varnel::d3d
