// The shared geometric front end: see geometry.h.
#include "raster/geometry.h"

#include <algorithm>
#include <cstring>

namespace varnel::raster {

namespace {

// -- Vertex fetch and validation --

constexpr float kTexLimit = 1048576.0f;  // texture coordinates are clamped to +-2^20

float SaneTex(float t) {
    if (!std::isfinite(t)) return 0.0f;
    return std::clamp(t, -kTexLimit, kTexLimit);
}

bool LoadVertex(const DrawCall& d, uint32_t index, SetupVertex* out) {
    if (index >= d.vertexCount) return false;
    Vertex v;
    const auto* p = static_cast<const uint8_t*>(d.vertices) + size_t{d.layout.stride} * index;
    std::memcpy(&v.x, p, 16);
    if (d.layout.diffuse != VertexLayout::kAbsent) std::memcpy(&v.diffuse, p + d.layout.diffuse, 4);
    if (d.layout.specular != VertexLayout::kAbsent) std::memcpy(&v.specular, p + d.layout.specular, 4);
    for (int i = 0; i < std::min<int>(d.layout.texCount, kMaxTexCoords); ++i) {
        std::memcpy(v.tex[i], p + d.layout.tex[i], d.layout.texFloats[i] >= 2 ? 8 : 4);
    }
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(v.rhw) || !(v.rhw > 0.0f))
        return false;
    out->x = v.x;
    out->y = v.y;
    out->z = v.z;
    out->rhw = v.rhw;
    const uint32_t colors[2] = {v.diffuse, v.specular};
    for (int c = 0; c < 2; ++c) {
        out->a[4 * c + 0] = static_cast<float>((colors[c] >> 16) & 255u);
        out->a[4 * c + 1] = static_cast<float>((colors[c] >> 8) & 255u);
        out->a[4 * c + 2] = static_cast<float>(colors[c] & 255u);
        out->a[4 * c + 3] = static_cast<float>(colors[c] >> 24);
    }
    const int sets = std::min<int>(d.layout.texCount, kMaxTexCoords);
    for (int i = 0; i < sets; ++i) {
        out->a[kAttrTex + 2 * i] = SaneTex(v.tex[i][0]);
        out->a[kAttrTex + 2 * i + 1] = d.layout.texFloats[i] >= 2 ? SaneTex(v.tex[i][1]) : 0.0f;
    }
    for (int i = kAttrTex + 2 * sets; i < kAttrCount; ++i) out->a[i] = 0.0f;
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
        t.X[i] = static_cast<int32_t>(std::lrint(t.v[i].x * kSubOne));
        t.Y[i] = static_cast<int32_t>(std::lrint(t.v[i].y * kSubOne));
        t.v[i].x = static_cast<float>(t.X[i]) / kSubOne;
        t.v[i].y = static_cast<float>(t.Y[i]) / kSubOne;
    }
    const int64_t area = int64_t{t.X[1] - t.X[0]} * (t.Y[2] - t.Y[0]) - int64_t{t.X[2] - t.X[0]} * (t.Y[1] - t.Y[0]);
    if (area <= 0) return;
    std::memcpy(t.flat, flat, sizeof(t.flat));
    sink.Triangle(t);
}

void ApplyWrap(SetupVertex v[3], const FrontEndState& fe) {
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
    SetupVertex v[3] = {v0, area > 0.0 ? v1 : v2, area > 0.0 ? v2 : v1};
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

PlaneOrigin MakeOrigin(const SetupTriangle& t) {
    PlaneOrigin o;
    o.x0 = t.v[0].x;
    o.y0 = t.v[0].y;
    o.area = (t.v[1].x - t.v[0].x) * (t.v[2].y - t.v[0].y) - (t.v[2].x - t.v[0].x) * (t.v[1].y - t.v[0].y);
    o.invArea = 1.0f / o.area;
    return o;
}

Plane MakePlane(const PlaneOrigin& o, const SetupTriangle& t, float v0, float v1, float v2) {
    const float x1 = t.v[1].x - o.x0, y1 = t.v[1].y - o.y0;
    const float x2 = t.v[2].x - o.x0, y2 = t.v[2].y - o.y0;
    const float d1 = v1 - v0, d2 = v2 - v0;
    Plane p;
    p.v0 = v0;
    p.dx = (d1 * y2 - d2 * y1) * o.invArea;
    p.dy = (d2 * x1 - d1 * x2) * o.invArea;
    return p;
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
    for (int i = 0; i < kMaxTexCoords; ++i) fe.wrap[i] = s.renderState[D3DRENDERSTATE_WRAP0 + i];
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
        if (s.texture[i] && set < kMaxTexCoords) fe.attrMask |= 3u << (kAttrTex + 2 * set);
    }
    if (specular) fe.attrMask |= 0xF0u;
    return fe;
}

void AssemblePrimitives(const DrawCall& d, const FrontEndState& fe, PrimitiveSink& sink) {
    if (!d.vertices || d.layout.stride < 16) return;
    const uint32_t count = d.indices ? d.indexCount : d.vertexCount;
    auto load = [&](uint32_t i, SetupVertex* v) { return LoadVertex(d, d.indices ? d.indices[i] : i, v); };
    SetupVertex v[3];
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
            // Each vertex is loaded once: the window of three slides along the strip.
            bool ok[3] = {count > 0 && load(0, &v[0]), count > 1 && load(1, &v[1]), false};
            for (uint32_t i = 0; i + 2 < count; ++i) {
                if (i > 0) {
                    v[0] = v[1], ok[0] = ok[1];
                    v[1] = v[2], ok[1] = ok[2];
                }
                ok[2] = load(i + 2, &v[2]);
                if (!ok[0] || !ok[1] || !ok[2]) continue;
                // Odd triangles swap their first two vertices to keep the strip's winding;
                // the provoking vertex stays the triangle's first, vertex i.
                if (i & 1) {
                    EmitTriangle(v[1], v[0], v[2], v[0], fe, sink);
                } else {
                    EmitTriangle(v[0], v[1], v[2], v[0], fe, sink);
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
