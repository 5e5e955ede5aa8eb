// The shared geometric front end: see geometry.h.
#include "raster/geometry.h"

#include <algorithm>
#include <cstring>

namespace varnel::raster {

namespace {

// -- Vertex fetch and validation --

constexpr float kTexLimit = 1048576.0f;  // texture coordinates are clamped to +-2^20

float SaneTex(float t) {
    if (std::fabs(t) <= kTexLimit) return t;  // the usual case (NaN is not)
    if (!std::isfinite(t)) return 0.0f;
    return t < 0.0f ? -kTexLimit : kTexLimit;
}

// Loads position, diffuse colour and the attributes the front-end state lists; the others are
// left as they are (AssemblePrimitives starts from zeros).
bool LoadVertex(const DrawCall& d, uint32_t index, const FrontEndState& fe, SetupVertex* out) {
    if (index >= d.vertexCount) return false;
    const auto* p = static_cast<const uint8_t*>(d.vertices) + size_t{d.layout.stride} * index;
    float pos[4];
    std::memcpy(pos, p, 16);
    if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2]) || !std::isfinite(pos[3]) ||
        !(pos[3] > 0.0f))
        return false;
    out->x = pos[0];
    out->y = pos[1];
    out->z = pos[2];
    out->rhw = pos[3];
    auto color = [&](uint16_t offset, uint32_t absent, float* a) {
        uint32_t c = absent;
        if (offset != VertexLayout::kAbsent) std::memcpy(&c, p + offset, 4);
        a[0] = static_cast<float>((c >> 16) & 255u);
        a[1] = static_cast<float>((c >> 8) & 255u);
        a[2] = static_cast<float>(c & 255u);
        a[3] = static_cast<float>(c >> 24);
    };
    color(d.layout.diffuse, 0xFFFFFFFFu, out->a + kAttrDiffuse);
    if (fe.attrMask & (0xFu << kAttrSpecular)) color(d.layout.specular, 0u, out->a + kAttrSpecular);
    for (int k = 0; k < fe.texLoads; ++k) {
        const int i = fe.texLoad[k];
        if (i >= d.layout.texCount) continue;  // a set the vertices do not have reads 0
        float uv[2] = {0.0f, 0.0f};
        std::memcpy(&uv[0], p + d.layout.tex[i], 4);
        if (d.layout.texFloats[i] >= 2) std::memcpy(&uv[1], p + d.layout.tex[i] + 4, 4);
        out->a[kAttrTex + 2 * i] = SaneTex(uv[0]);
        out->a[kAttrTex + 2 * i + 1] = SaneTex(uv[1]);
        if (fe.attrMask & (1u << (kAttrTexR + i))) {
            float r = 0.0f;
            if (d.layout.texR[i] != VertexLayout::kAbsent) std::memcpy(&r, p + d.layout.texR[i], 4);
            out->a[kAttrTexR + i] = SaneTex(r);
        }
    }
    return true;
}

void CopyFlat(const SetupVertex& v, float flat[8]) { std::memcpy(flat, v.a, 8 * sizeof(float)); }

// Point on the segment a-b at parameter t, perspective-correct for the attributes.
void Lerp(const SetupVertex& a, const SetupVertex& b, float t, uint32_t mask, SetupVertex* o) {
    o->x = a.x + (b.x - a.x) * t;
    o->y = a.y + (b.y - a.y) * t;
    o->z = a.z + (b.z - a.z) * t;
    o->rhw = a.rhw + (b.rhw - a.rhw) * t;
    const float inv = 1.0f / o->rhw;
    for (int i = 0; i < kAttrCount; ++i) {
        if (!(mask & (1u << i))) {
            o->a[i] = 0.0f;
            continue;
        }
        const float pa = a.a[i] * a.rhw, pb = b.a[i] * b.rhw;
        o->a[i] = (pa + (pb - pa) * t) * inv;
    }
}

// Round to nearest, ties to even (as lrint in the default rounding mode), for |v| < 2^22 (the
// guard band in 1/16 pixel): adding 1.5 * 2^23 leaves the rounded value in the low bits.
int32_t RoundToInt(float v) {
    constexpr float kMagic = 12582912.0f;
    return static_cast<int32_t>((v + kMagic) - kMagic);
}

// -- Guard-band clipping (Sutherland-Hodgman in screen space) --

constexpr int kMaxPoly = 9;

// The intersection is computed from a canonical end so that the two triangles sharing an
// edge get the same new vertex.
void Intersect(const SetupVertex& p, const SetupVertex& q, int axis, float bound, uint32_t mask, SetupVertex* o) {
    const bool swap = (p.x > q.x) || (p.x == q.x && p.y > q.y);
    const SetupVertex& a = swap ? q : p;
    const SetupVertex& b = swap ? p : q;
    const float ca = axis == 0 ? a.x : a.y, cb = axis == 0 ? b.x : b.y;
    const float t = (bound - ca) / (cb - ca);
    Lerp(a, b, t, mask, o);
    (axis == 0 ? o->x : o->y) = bound;  // exactly on the boundary
}

int ClipPolygon(SetupVertex* in, int n, SetupVertex* out, int axis, float bound, bool keepLess, uint32_t mask) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const SetupVertex& p = in[i];
        const SetupVertex& q = in[(i + 1) % n];
        const float cp = axis == 0 ? p.x : p.y, cq = axis == 0 ? q.x : q.y;
        const bool pin = keepLess ? cp <= bound : cp >= bound;
        const bool qin = keepLess ? cq <= bound : cq >= bound;
        if (pin) out[m++] = p;
        if (pin != qin && m < kMaxPoly) Intersect(p, q, axis, bound, mask, &out[m++]);
    }
    return m;
}

bool InsideGuardBand(const SetupVertex& v) {
    return v.x >= -kGuardBand && v.x <= kGuardBand && v.y >= -kGuardBand && v.y <= kGuardBand;
}

// Snaps a clockwise triangle and hands it on; degenerate ones (after snapping) are dropped.
void EmitSnapped(const SetupVertex& a, const SetupVertex& b, const SetupVertex& c, const float flat[8],
                 PrimitiveSink& sink) {
    SetupTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    for (int i = 0; i < 3; ++i) {
        t.X[i] = RoundToInt(t.v[i].x * kSubOne);
        t.Y[i] = RoundToInt(t.v[i].y * kSubOne);
        t.v[i].x = static_cast<float>(t.X[i]) / kSubOne;
        t.v[i].y = static_cast<float>(t.Y[i]) / kSubOne;
    }
    const int64_t area = int64_t{t.X[1] - t.X[0]} * (t.Y[2] - t.Y[0]) - int64_t{t.X[2] - t.X[0]} * (t.Y[1] - t.Y[0]);
    if (area <= 0) return;
    std::memcpy(t.flat, flat, sizeof(t.flat));
    sink.Triangle(t);
}

void ApplyWrap(SetupVertex v[3], const FrontEndState& fe) {
    if (!fe.anyWrap) return;
    for (int s = 0; s < kMaxTexCoords; ++s) {
        for (int c = 0; c < 2; ++c) {
            if (!(fe.wrap[s] & (c == 0 ? D3DWRAP_U : D3DWRAP_V))) continue;
            const int i = kAttrTex + 2 * s + c;
            // Move each coordinate by whole turns so that it lies within half a turn of vertex 0.
            for (int k = 1; k < 3; ++k) v[k].a[i] += std::nearbyint(v[0].a[i] - v[k].a[i]);
        }
    }
}

void EmitLine(const SetupVertex& a, const SetupVertex& b, const float flat[8], PrimitiveSink& sink) {
    SetupLine l;
    l.v[0] = a;
    l.v[1] = b;
    std::memcpy(l.flat, flat, sizeof(l.flat));
    // Lines far outside the guard band are clipped to it first, so that stepping stays bounded.
    uint32_t mask = ~0u;
    for (int axis = 0; axis < 2; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const float bound = side ? kGuardBand : -kGuardBand;
            const float c0 = axis ? l.v[0].y : l.v[0].x, c1 = axis ? l.v[1].y : l.v[1].x;
            const bool in0 = side ? c0 <= bound : c0 >= bound, in1 = side ? c1 <= bound : c1 >= bound;
            if (!in0 && !in1) return;
            if (in0 != in1) {
                SetupVertex o;
                Intersect(l.v[0], l.v[1], axis, bound, mask, &o);
                l.v[in0 ? 1 : 0] = o;
            }
        }
    }
    sink.Line(l);
}

void EmitTriangle(const SetupVertex& v0, const SetupVertex& v1, const SetupVertex& v2, const SetupVertex& provoking,
                  const FrontEndState& fe, PrimitiveSink& sink) {
    const double area = (double{v1.x} - v0.x) * (double{v2.y} - v0.y) - (double{v2.x} - v0.x) * (double{v1.y} - v0.y);
    if (area == 0.0 || !std::isfinite(area)) return;
    if (fe.cull == D3DCULL_CCW && area < 0.0) return;
    if (fe.cull == D3DCULL_CW && area > 0.0) return;
    float flat[8];
    CopyFlat(provoking, flat);
    if (fe.fill == D3DFILL_POINT) {
        sink.Point(v0, flat);
        sink.Point(v1, flat);
        sink.Point(v2, flat);
        return;
    }
    if (fe.fill == D3DFILL_WIREFRAME) {
        EmitLine(v0, v1, flat, sink);
        EmitLine(v1, v2, flat, sink);
        EmitLine(v2, v0, flat, sink);
        return;
    }
    const SetupVertex& second = area > 0.0 ? v1 : v2;
    const SetupVertex& third = area > 0.0 ? v2 : v1;
    if (!fe.anyWrap && InsideGuardBand(v0) && InsideGuardBand(second) && InsideGuardBand(third)) {
        EmitSnapped(v0, second, third, flat, sink);
        return;
    }
    SetupVertex v[3] = {v0, second, third};
    ApplyWrap(v, fe);
    if (InsideGuardBand(v[0]) && InsideGuardBand(v[1]) && InsideGuardBand(v[2])) {
        EmitSnapped(v[0], v[1], v[2], flat, sink);
        return;
    }
    SetupVertex a[kMaxPoly], b[kMaxPoly];
    int n = 3;
    a[0] = v[0], a[1] = v[1], a[2] = v[2];
    const uint32_t mask = ~0u;
    n = ClipPolygon(a, n, b, 0, -kGuardBand, false, mask);
    n = ClipPolygon(b, n, a, 0, kGuardBand, true, mask);
    n = ClipPolygon(a, n, b, 1, -kGuardBand, false, mask);
    n = ClipPolygon(b, n, a, 1, kGuardBand, true, mask);
    for (int i = 1; i + 1 < n; ++i) EmitSnapped(a[0], a[i], a[i + 1], flat, sink);
}

}  // namespace

void MakeEdges(const SetupTriangle& t, Edge e[3]) {
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int64_t dx = int64_t{t.X[j]} - t.X[i], dy = int64_t{t.Y[j]} - t.Y[i];
        // Clockwise on screen with y down: a top edge runs right, a left edge runs up. A centre
        // exactly on such an edge (E = 0) is inside, so those edges get E + 1 > 0.
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        e[i].A = -dy;
        e[i].B = dx;
        e[i].C = dy * t.X[i] - dx * t.Y[i] + (topLeft ? 1 : 0);
    }
}

void MakePlanes(const SetupTriangle& t, uint32_t attrMask, TrianglePlanes* p) {
    p->origin = MakeOrigin(t);
    p->z = MakePlane(p->origin, t, t.v[0].z, t.v[1].z, t.v[2].z);
    p->w = MakePlane(p->origin, t, t.v[0].rhw, t.v[1].rhw, t.v[2].rhw);
    for (int i = 0; i < kAttrCount; ++i) {
        if (!(attrMask & (1u << i))) continue;
        p->a[i] = MakePlane(p->origin, t, t.v[0].a[i] * t.v[0].rhw, t.v[1].a[i] * t.v[1].rhw, t.v[2].a[i] * t.v[2].rhw);
    }
}

FrontEndState MakeFrontEndState(const State& s) {
    FrontEndState fe;
    fe.cull = s.renderState[D3DRENDERSTATE_CULLMODE];
    fe.fill = s.renderState[D3DRENDERSTATE_FILLMODE];
    fe.flat = s.renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    fe.lastPixel = s.renderState[D3DRENDERSTATE_LASTPIXEL] != 0;
    for (int i = 0; i < kMaxTexCoords; ++i) {
        fe.wrap[i] = s.renderState[D3DRENDERSTATE_WRAP0 + i];
        fe.anyWrap = fe.anyWrap || (fe.wrap[i] & (D3DWRAP_U | D3DWRAP_V)) != 0;
    }
    // The diffuse colour always; the specular colour where something reads it (the specular
    // add, vertex fog, a stage argument); texture coordinates of the sets that enabled stages read.
    const uint32_t* rs = s.renderState;
    bool specular = rs[D3DRENDERSTATE_SPECULARENABLE] ||
                    (rs[D3DRENDERSTATE_FOGENABLE] && rs[D3DRENDERSTATE_FOGTABLEMODE] == D3DFOG_NONE);
    fe.attrMask = 0x0Fu;
    for (int i = 0; i < kMaxStages; ++i) {
        if (s.stage[i][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        for (int a : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2}) {
            if ((s.stage[i][a] & D3DTA_SELECTMASK) == D3DTA_SPECULAR) specular = true;
        }
        const uint32_t set = s.stage[i][D3DTSS_TEXCOORDINDEX] & 0xFFFFu;
        if (s.texture[i] && set < kMaxTexCoords) {
            fe.attrMask |= 3u << (kAttrTex + 2 * set);
            // A cube map reads the set as a direction (s, t, r).
            if (s.texture[i]->faceCount == kMaxFaces) fe.attrMask |= 1u << (kAttrTexR + set);
        }
    }
    if (specular) fe.attrMask |= 0xF0u;
    for (int i = 0; i < kMaxTexCoords; ++i) {
        if (fe.attrMask & (3u << (kAttrTex + 2 * i))) fe.texLoad[fe.texLoads++] = static_cast<uint8_t>(i);
    }
    return fe;
}

bool SampleableTexture(const Texture* t) {
    if (!t || t->levelCount == 0) return false;
    const TextureLevel& l = t->levels[0][0];
    if (!l.bits || l.width == 0 || l.height == 0) return false;
    if (t->faceCount == kMaxFaces) {
        for (int f = 1; f < kMaxFaces; ++f) {
            for (uint32_t i = 0; i < std::min<uint32_t>(t->levelCount, kMaxLevels); ++i) {
                const TextureLevel &a = t->levels[0][i], &b = t->levels[f][i];
                if (!a.bits) break;
                if (!b.bits || a.width != b.width || a.height != b.height) return false;
            }
        }
    }
    const pixel::Kind kind = pixel::Info(t->format).kind;
    return kind != pixel::Kind::Unknown && kind != pixel::Kind::Depth;
}

void AssemblePrimitives(const DrawCall& d, const FrontEndState& fe, PrimitiveSink& sink) {
    if (!d.vertices || d.layout.stride < 16) return;
    const uint32_t count = d.indices ? d.indexCount : d.vertexCount;
    auto load = [&](uint32_t i, SetupVertex* v) { return LoadVertex(d, d.indices ? d.indices[i] : i, fe, v); };
    // Attributes that are not loaded read 0.
    SetupVertex v[3];
    std::memset(v, 0, sizeof(v));
    switch (d.primitive) {
        case Primitive::PointList:
            for (uint32_t i = 0; i < count; ++i) {
                if (!load(i, &v[0])) continue;
                float flat[8];
                CopyFlat(v[0], flat);
                sink.Point(v[0], flat);
            }
            break;
        case Primitive::LineList:
        case Primitive::LineStrip: {
            const bool strip = d.primitive == Primitive::LineStrip;
            const uint32_t lines = strip ? (count >= 2 ? count - 1 : 0) : count / 2;
            for (uint32_t i = 0; i < lines; ++i) {
                const uint32_t first = strip ? i : 2 * i;
                if (!load(first, &v[0]) || !load(first + 1, &v[1])) continue;
                float flat[8];
                CopyFlat(v[0], flat);
                EmitLine(v[0], v[1], flat, sink);
            }
            break;
        }
        case Primitive::TriangleList:
            for (uint32_t i = 0; i + 2 < count; i += 3) {
                if (!load(i, &v[0]) || !load(i + 1, &v[1]) || !load(i + 2, &v[2])) continue;
                EmitTriangle(v[0], v[1], v[2], v[0], fe, sink);
            }
            break;
        case Primitive::TriangleStrip: {
            // Each vertex is loaded once into a ring of three slots: vertex k lives in k % 3.
            bool ok[3] = {count > 0 && load(0, &v[0]), count > 1 && load(1, &v[1]), false};
            int a = 0, b = 1, c = 2;  // i % 3, (i + 1) % 3, (i + 2) % 3
            for (uint32_t i = 0; i + 2 < count; ++i, a = b, b = c, c = c == 2 ? 0 : c + 1) {
                ok[c] = load(i + 2, &v[c]);
                if (!ok[a] || !ok[b] || !ok[c]) continue;
                // Odd triangles swap their first two vertices to keep the strip's winding;
                // the provoking vertex stays the triangle's first, vertex i.
                if (i & 1) {
                    EmitTriangle(v[b], v[a], v[c], v[a], fe, sink);
                } else {
                    EmitTriangle(v[a], v[b], v[c], v[a], fe, sink);
                }
            }
            break;
        }
        case Primitive::TriangleFan: {
            if (count < 3 || !load(0, &v[0])) break;
            bool ok2 = load(1, &v[2]);
            for (uint32_t i = 1; i + 1 < count; ++i) {
                v[1] = v[2];
                const bool ok1 = ok2;
                ok2 = load(i + 1, &v[2]);
                if (!ok1 || !ok2) continue;
                // The provoking vertex of a fan triangle is its first outer vertex.
                EmitTriangle(v[0], v[1], v[2], v[1], fe, sink);
            }
            break;
        }
    }
}

void LerpVertex(const SetupVertex& a, const SetupVertex& b, float t, uint32_t attrMask, SetupVertex* out) {
    Lerp(a, b, t, attrMask, out);
}

}  // namespace varnel::raster
