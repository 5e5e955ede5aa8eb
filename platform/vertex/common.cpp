// The definitions both vertex pipelines share: see common.h.
#include "vertex/common.h"

#include <algorithm>

namespace varnel::vertex {

// Turns device state and vertex format codes into the small plans that the vertex pipelines read
// for each batch. DecodeFormat comes first, since the texture, colour source and blend weight
// helpers and both Source builders work from its Format. Clipping goes in two steps:
// CaptureClipSetup copies what it needs out of the state, and MakeClipPlanes later builds the
// planes from that copy alone. SphereVisibility reuses the matrix product and the captured setup
// to test whole spheres. The functions keep nothing between calls, so results depend on the
// arguments alone.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    // Reads the sixteen floats as four rows, which relies on _11 to _44 lying one after another in
    // row order.
    const float(*x)[4] = reinterpret_cast<const float(*)[4]>(&a._11);
    const float(*y)[4] = reinterpret_cast<const float(*)[4]>(&b._11);
    D3DMATRIX r;
    float(*out)[4] = reinterpret_cast<float(*)[4]>(&r._11);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j] + x[i][3] * y[3][j];
    return r;
}

// Scaling x by 2 shows the effect: the cofactors are diag(1, 2, 2) and the determinant is 2, so
// the result is diag(0.5, 1, 1).
Mat3 NormalMatrix(const D3DMATRIX& m) {
    const float a[3][3] = {{m._11, m._12, m._13}, {m._21, m._22, m._23}, {m._31, m._32, m._33}};
    // Cofactors: the inverse is their transpose over the determinant, so the inverse transpose
    // is the cofactor matrix itself over the determinant.
    Mat3 c;
    // The cofactor signs are folded into the order of the products, as in c.m[0][1], which is
    // -(a10 a22 - a12 a20). Swapping two products would flip that entry.
    c.m[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    c.m[0][1] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    c.m[0][2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    c.m[1][0] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    c.m[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    c.m[1][2] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    c.m[2][0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    c.m[2][1] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    c.m[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Expands along the first row, reusing the cofactors just computed.
    const float det = a[0][0] * c.m[0][0] + a[0][1] * c.m[0][1] + a[0][2] * c.m[0][2];
    // Dividing by a zero, infinite or NaN determinant would spoil the whole matrix, so the
    // cofactors go back unscaled.
    if (det == 0.0f || !std::isfinite(det)) return c;
    const float inv = 1.0f / det;
    for (auto& row : c.m)
        for (float& v : row) v *= inv;
    return c;
}

ScreenMap MakeScreenMap(const raster::Viewport& vp) {
    ScreenMap s;
    s.x0 = static_cast<float>(vp.x);
    s.y0 = static_cast<float>(vp.y);
    // Half sizes, because ndc spans 2 units: with x 0 and width 640, ndc -1 lands on 0 and ndc 1
    // on 640.
    s.halfWidth = static_cast<float>(vp.width) * 0.5f;
    s.halfHeight = static_cast<float>(vp.height) * 0.5f;
    s.zMin = vp.minZ;
    s.zRange = vp.maxZ - vp.minZ;
    return s;
}

// Inverts the ToScreen mapping for the band's edges. For a 640 x 480 viewport at the origin and a
// band of -320, -240, 960, 720, left is -320 / 320 - 1 = -2 and right is 2; y runs downwards on
// screen, so top is 2 and bottom -2.
ClipBounds MakeClipBounds(const raster::Viewport& vp, const float guardBand[4]) {
    const float x0 = static_cast<float>(vp.x), y0 = static_cast<float>(vp.y);
    const float w = static_cast<float>(vp.width), h = static_cast<float>(vp.height);
    const float left = guardBand[0], top = guardBand[1], right = guardBand[2], bottom = guardBand[3];
    // Written as a negated "contains" test so that a NaN in the band also falls back to the
    // viewport. The size checks keep the divisions below away from zero.
    if (!(left <= x0 && top <= y0 && right >= x0 + w && bottom >= y0 + h) || w <= 0.0f || h <= 0.0f)
        return ClipBounds{-1.0f, 1.0f, 1.0f, -1.0f};
    const float hw = w * 0.5f, hh = h * 0.5f;
    return ClipBounds{(left - x0) / hw - 1.0f, (right - x0) / hw - 1.0f, 1.0f - (top - y0) / hh,
                      1.0f - (bottom - y0) / hh};
}

// Copies values instead of keeping pointers into the state, so planes can still be built from the
// setup after the state has changed.
ClipSetup CaptureClipSetup(const State& state) {
    ClipSetup c;
    c.viewport = state.raster->viewport;
    std::memcpy(c.guardBand, state.guardBand, sizeof(c.guardBand));
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Six planes give 0x3F,
    // and enable bits above the device's planes are dropped.
    const uint32_t have = state.userPlaneCount >= 32 ? 0xFFFFFFFFu : (1u << state.userPlaneCount) - 1u;
    c.userPlanes = state.raster->renderState[D3DRENDERSTATE_CLIPPLANEENABLE] & have;
    std::memcpy(c.clipPlanes, state.clipPlanes, sizeof(c.clipPlanes));
    return c;
}

ClipPlanes MakeClipPlanes(const ClipSetup& setup) {
    ClipPlanes p;
    p.bounds = MakeClipBounds(setup.viewport, setup.guardBand);
    p.userMask = setup.userPlanes;
    // Packs the enabled planes to the front, so clipping can loop over Count() planes without
    // testing the mask. A mask of 0b101 stores planes 0 and 2 in user[0] and user[1], and userBit
    // keeps 0 and 2 so that clip codes still name the original planes.
    for (int bit = 0; bit < kMaxUserPlanes; ++bit) {
        if (!(p.userMask & (1u << bit))) continue;
        std::memcpy(p.user[p.userCount], setup.clipPlanes[bit], sizeof(p.user[0]));
        p.userBit[p.userCount] = static_cast<uint8_t>(bit);
        ++p.userCount;
    }
    return p;
}

Fog MakeFog(const State& state) {
    const uint32_t* rs = state.raster->renderState;
    Fog f;
    // The default Fog has mode D3DFOG_NONE, for which FogFactor gives 1.
    if (!rs[D3DRENDERSTATE_FOGENABLE] || rs[D3DRENDERSTATE_FOGTABLEMODE] != D3DFOG_NONE) return f;
    f.mode = rs[D3DRENDERSTATE_FOGVERTEXMODE];
    f.range = rs[D3DRENDERSTATE_RANGEFOGENABLE] != 0 && state.rangeFog;
    // These render states carry the bits of a float in an integer: 1.0 arrives as 0x3F800000,
    // which a numeric cast would turn into a huge number.
    f.start = BitsToFloat(rs[D3DRENDERSTATE_FOGSTART]);
    f.end = BitsToFloat(rs[D3DRENDERSTATE_FOGEND]);
    f.density = BitsToFloat(rs[D3DRENDERSTATE_FOGDENSITY]);
    return f;
}

// Each set has a two-bit size code from bit 16 up, and the codes are not in order of size: 0 means
// two floats, 1 three, 2 four and 3 one. Set 1 is read from bits 18 and 19.
uint32_t TexFloats(DWORD fvf, uint32_t set) {
    static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
    return kFloats[(fvf >> (16 + 2 * set)) & 3u];
}

Format DecodeFormat(DWORD fvf) {
    Format f;
    switch (fvf & D3DFVF_POSITION_MASK) {
        case D3DFVF_XYZB1: f.weights = 1; break;
        case D3DFVF_XYZB2: f.weights = 2; break;
        case D3DFVF_XYZB3: f.weights = 3; break;
        case D3DFVF_XYZB4: f.weights = 4; break;
        case D3DFVF_XYZB5: f.weights = 5; break;
        // Plain and pre-transformed positions carry no blend weights.
        default: f.weights = 0; break;
    }
    f.normal = (fvf & D3DFVF_NORMAL) != 0;
    f.diffuse = (fvf & D3DFVF_DIFFUSE) != 0;
    f.specular = (fvf & D3DFVF_SPECULAR) != 0;
    // The count field can hold more than texFloats has room for, so it is capped before the loop
    // fills the array.
    f.texCount = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, raster::kMaxTexCoords);
    for (uint32_t i = 0; i < f.texCount; ++i) f.texFloats[i] = TexFloats(fvf, i);
    return f;
}

// Stops at the first disabled stage, so an enabled stage after it does not count. The bound is
// tested before the stage is read.
int ActiveStages(const raster::State& rs) {
    int n = 0;
    while (n < kMaxStages && rs.stage[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++n;
    return n;
}

bool StageComputes(const raster::State& rs, int stage) {
    const uint32_t* ts = rs.stage[stage];
    // The high word of the coordinate index selects generated coordinates, and the low byte of the
    // flags is the matrix's output count. The projected flag lies above that byte, so on its own
    // it does not make a stage compute.
    return (ts[D3DTSS_TEXCOORDINDEX] >> 16) != 0 || (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFFu) != 0;
}

namespace {

// Leaves count at 0, which makes ApplyTexPlan copy the set without a matrix.
TexPlan PassThrough(int set, const Format& format) {
    TexPlan p;
    p.source = TexSource::Set;
    p.set = static_cast<uint8_t>(set);
    // A set the vertices do not have reads as two zeros.
    p.inFloats = static_cast<uint8_t>(static_cast<uint32_t>(set) < format.texCount ? format.texFloats[set] : 2);
    p.comps = p.inFloats;
    p.stage = set;
    return p;
}

}  // namespace

TexPlan StagePlan(const raster::State& rs, int stage, const Format& format) {
    const uint32_t* ts = rs.stage[stage];
    const uint32_t index = ts[D3DTSS_TEXCOORDINDEX];
    // The low word names the vertex set and is clamped to stay inside the format's array; the high
    // word, handled below, may replace the set as the source.
    TexPlan p = PassThrough(static_cast<int>(std::min<uint32_t>(index & 0xFFFFu, raster::kMaxTexCoords - 1)), format);
    // The texture matrix belongs to the stage, not to the set it reads, so this overrides what
    // PassThrough stored.
    p.stage = stage;
    switch (index >> 16) {
        case D3DTSS_TCI_CAMERASPACENORMAL >> 16: p.source = TexSource::Normal; break;
        case D3DTSS_TCI_CAMERASPACEPOSITION >> 16: p.source = TexSource::Position; break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16: p.source = TexSource::Reflection; break;
        default: break;
    }
    // Generated normals, positions and reflections have three floats, whatever the size of the set
    // named in the low word.
    if (p.source != TexSource::Set) p.inFloats = 3;
    const uint32_t flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    p.count = static_cast<uint8_t>(std::min<uint32_t>(flags & 0xFFu, 4));
    // Division uses up the last coordinate, so at least two are needed. Flags of count 3 plus
    // projected give count 3 and comps 2.
    p.projected = (flags & D3DTTFF_PROJECTED) != 0 && p.count >= 2;
    if (p.count == 0) {
        p.comps = p.inFloats;
    } else {
        p.comps = static_cast<uint8_t>(p.projected ? p.count - 1 : p.count);
    }
    return p;
}

TexPlan ProcessPlan(const raster::State& rs, int set, const Format& format) {
    // The bound comes first because StageComputes indexes the stage array with the set number.
    if (set < kMaxStages && StageComputes(rs, set)) return StagePlan(rs, set, format);
    return PassThrough(set, format);
}

void ApplyTexPlan(const TexPlan& plan, const D3DMATRIX& matrix, const float* in, float* out) {
    if (plan.count == 0) {
        for (int i = 0; i < plan.comps; ++i) out[i] = in[i];
        return;
    }
    // Pads with a 1 straight after the coordinates given, so the next matrix row acts as the
    // translation: row 3 for a two-float set, row 4 for a three-float one.
    Vec4 v{0.0f, 0.0f, 0.0f, 0.0f};
    switch (plan.inFloats) {
        case 1: v = {in[0], 1.0f, 0.0f, 0.0f}; break;
        case 2: v = {in[0], in[1], 1.0f, 0.0f}; break;
        case 3: v = {in[0], in[1], in[2], 1.0f}; break;
        default: v = {in[0], in[1], in[2], in[3]}; break;
    }
    const Vec4 t = TransformRow(v, matrix);
    const float c[4] = {t.x, t.y, t.z, t.w};
    if (plan.projected) {
        // The divisor is the last coordinate the matrix gives, not always w: with count 3 the
        // outputs are x / z and y / z.
        const float q = c[plan.count - 1];
        for (int i = 0; i + 1 < plan.count; ++i) out[i] = c[i] / q;
    } else {
        for (int i = 0; i < plan.count; ++i) out[i] = c[i];
    }
}

ColorSources MakeColorSources(const raster::State& s, const Format& format) {
    ColorSources c;
    const uint32_t* rs = s.renderState;
    // With vertex colours switched off, the zero defaults take all four colours from the material.
    if (!rs[D3DRENDERSTATE_COLORVERTEX]) return c;
    auto pick = [&](uint32_t v) -> uint32_t {
        if (v == D3DMCS_COLOR1) return format.diffuse ? 1u : 0u;
        if (v == D3DMCS_COLOR2) return format.specular ? 2u : 0u;
        return 0u;
    };
    c.diffuse = pick(rs[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE]);
    c.ambient = pick(rs[D3DRENDERSTATE_AMBIENTMATERIALSOURCE]);
    c.specular = pick(rs[D3DRENDERSTATE_SPECULARMATERIALSOURCE]);
    c.emissive = pick(rs[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE]);
    return c;
}

uint32_t BlendWeights(const State& state, const Format& format) {
    uint32_t n = std::min<uint32_t>(state.raster->renderState[D3DRENDERSTATE_VERTEXBLEND], format.weights);
    // The lower limit of 1 keeps matrices - 1 from wrapping around when the device reports no
    // blend matrices. N weights go with N + 1 matrices, so a single matrix leaves no weights.
    const uint32_t matrices = std::clamp<uint32_t>(state.blendMatrices, 1, kMaxBlendMatrices);
    return std::min(n, matrices - 1);
}

// -- Sources --

bool Untransformed(DWORD fvf) {
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == 0 || position == D3DFVF_XYZRHW) return false;
    constexpr DWORD kKnown = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE |
                             D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // Unknown bits in the low word are refused, since they could stand for data that the offset
    // arithmetic would not count.
    if (fvf & ~kKnown & 0xFFFF) return false;
    const uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Size codes for sets the format does not have must be zero: with one set, nothing may remain
    // from bit 18 up. Eight sets fill the word, and the shift would be by 32, which is undefined,
    // so that case is decided first.
    return sets <= raster::kMaxTexCoords && (sets == 8 || (fvf >> (16 + 2 * sets)) == 0);
}

bool SourceFromFVF(DWORD fvf, const void* data, Source* out) {
    if (!Untransformed(fvf) || !out) return false;
    const Format f = DecodeFormat(fvf);
    const auto* base = static_cast<const uint8_t*>(data);
    // Walks the interleaved vertex in its fixed order. Position, normal, diffuse and one two-float
    // set put the normal at 12, the diffuse colour at 24 and the set at 28, with a stride of 36.
    uint32_t offset = 12 + 4 * f.weights;
    Source s;
    s.fvf = fvf;
    s.position.data = base;
    if (f.normal) {
        s.normal.data = base + offset;
        offset += 12;
    }
    // The reserved word has no stream but still takes four bytes; leaving it out would shift every
    // later component.
    if (fvf & D3DFVF_RESERVED1) offset += 4;
    if (f.diffuse) {
        s.diffuse.data = base + offset;
        offset += 4;
    }
    if (f.specular) {
        s.specular.data = base + offset;
        offset += 4;
    }
    for (uint32_t i = 0; i < f.texCount; ++i) {
        s.tex[i].data = base + offset;
        offset += 4 * f.texFloats[i];
    }
    // The stride is the whole vertex size, known only once the walk is done, so all streams get it
    // here.
    for (Stream* st : {&s.position, &s.normal, &s.diffuse, &s.specular}) st->stride = offset;
    for (Stream& st : s.tex) st.stride = offset;
    *out = s;
    return true;
}

// Unlike SourceFromFVF, every component brings its own pointer and stride. One that the format
// names but whose pointer is null fails the call, and *out is left untouched.
bool SourceFromStrided(DWORD fvf, const D3DDRAWPRIMITIVESTRIDEDDATA& d, Source* out) {
    if (!Untransformed(fvf) || !out) return false;
    const Format f = DecodeFormat(fvf);
    auto stream = [](const D3DDP_PTRSTRIDE& p) { return Stream{static_cast<const uint8_t*>(p.lpvData), p.dwStride}; };
    Source s;
    s.fvf = fvf;
    s.position = stream(d.position);
    if (!s.position.data) return false;
    // Assigns the stream and tests its pointer in one step, and only when the format has a normal.
    if (f.normal && !(s.normal = stream(d.normal)).data) return false;
    if (f.diffuse && !(s.diffuse = stream(d.diffuse)).data) return false;
    if (f.specular && !(s.specular = stream(d.specular)).data) return false;
    for (uint32_t i = 0; i < f.texCount; ++i)
        if (!(s.tex[i] = stream(d.textureCoords[i])).data) return false;
    *out = s;
    return true;
}

// -- The rasterizer's view --

void RasterStateForPipeline(const raster::State& state, raster::State* out) {
    *out = state;
    // The pipeline has already chosen, generated and transformed the coordinates and written stage
    // i's result to set i. The rasterizer must therefore read set i as it is, or the work would be
    // done twice.
    for (int i = 0; i < kMaxStages; ++i) {
        const uint32_t set = std::min<uint32_t>(state.stage[i][D3DTSS_TEXCOORDINDEX] & 0xFFFFu, raster::kMaxTexCoords - 1);
        out->stage[i][D3DTSS_TEXCOORDINDEX] = static_cast<uint32_t>(i);
        out->stage[i][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        // Wrap modes belong to the original set, so they move with the coordinates: if stage 1
        // read set 0, WRAP1 now takes the old WRAP0. Reading from `state` matters, because earlier
        // rounds have already overwritten entries in `out`; the two must be different objects.
        out->renderState[D3DRENDERSTATE_WRAP0 + i] = state.renderState[D3DRENDERSTATE_WRAP0 + set];
    }
}

}  // namespace varnel::vertex

// -- Spheres --

namespace varnel::vertex {

// Moves the planes into model space instead of moving the spheres out of it, so centres and radii
// are compared in their own units even when the world matrix scales. Only world[0] is used,
// without blending.
void SphereVisibility(const State& state, const D3DVECTOR* centers, const float* radii, uint32_t count, DWORD* results) {
    const D3DMATRIX m = Multiply(Multiply(state.world[0], state.view), state.projection);
    // A plane of clip space (a column c, kept where clip . c >= 0) is M c in model space.
    auto modelPlane = [&](float a, float b, float c, float d, float out[4]) {
        out[0] = m._11 * a + m._12 * b + m._13 * c + m._14 * d;
        out[1] = m._21 * a + m._22 * b + m._23 * c + m._24 * d;
        out[2] = m._31 * a + m._32 * b + m._33 * c + m._34 * d;
        out[3] = m._41 * a + m._42 * b + m._43 * c + m._44 * d;
    };
    float planes[12][4];
    int planeBits[12];
    int n = 0;
    // Left, right, top, bottom, front, back: the view volume itself, not the guard band.
    const float sides[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
    for (int s = 0; s < 6; ++s) {
        // The sides fill the first six entries in bit order, so the loop index serves as the bit
        // number.
        modelPlane(sides[s][0], sides[s][1], sides[s][2], sides[s][3], planes[n]);
        planeBits[n++] = s;
    }
    // User planes are in world space: in model space they are World x plane.
    const ClipSetup setup = CaptureClipSetup(state);
    const D3DMATRIX& w = state.world[0];
    for (int k = 0; k < 6; ++k) {
        if (!(setup.userPlanes & (1u << k))) continue;
        const float* p = setup.clipPlanes[k];
        planes[n][0] = w._11 * p[0] + w._12 * p[1] + w._13 * p[2] + w._14 * p[3];
        planes[n][1] = w._21 * p[0] + w._22 * p[1] + w._23 * p[2] + w._24 * p[3];
        planes[n][2] = w._31 * p[0] + w._32 * p[1] + w._33 * p[2] + w._34 * p[3];
        planes[n][3] = w._41 * p[0] + w._42 * p[1] + w._43 * p[2] + w._44 * p[3];
        // User planes take bits 6 to 11 by their own number, not by their position in the packed
        // list.
        planeBits[n++] = 6 + k;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const D3DVECTOR& c = centers[i];
        DWORD result = 0;
        for (int k = 0; k < n; ++k) {
            const float* p = planes[k];
            // The transformed planes are not unit length, so the distance is divided by the
            // normal's length to be comparable with the radius.
            const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            if (!(length > 0.0f)) continue;  // a degenerate plane cuts nothing
            const float dist = (p[0] * c.x + p[1] * c.y + p[2] * c.z + p[3]) / length;
            // The low twelve bits mark planes the sphere crosses or lies beyond, the next twelve
            // those it lies wholly outside. With radius 2, a distance of 1 sets the low bit, -3
            // sets both, and 5 sets neither.
            if (dist < radii[i]) result |= DWORD{1} << planeBits[k];
            if (dist < -radii[i]) result |= DWORD{1} << (planeBits[k] + 12);
        }
        results[i] = result;
    }
}

}  // namespace varnel::vertex
