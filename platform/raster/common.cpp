// Pieces of the rasterizer contract shared by both rasterizers: default state, vertex layouts.
#include <cstring>

#include "raster/raster.h"

namespace varnel::raster {

namespace {
// Render states are 32-bit words, so float states are stored as their bit pattern: 1.0f becomes
// 0x3F800000, not 1. memcpy does this without breaking aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
}  // namespace

// Overwrites the whole State, so anything set earlier is lost. States not listed below keep what
// State{} gives them. Whether a depth buffer exists affects ZENABLE alone.
void SetDefaultState(State* s, bool zbuffer) {
    *s = State{};
    uint32_t* rs = s->renderState;
    rs[D3DRENDERSTATE_ANTIALIAS] = D3DANTIALIAS_NONE;
    rs[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = TRUE;
    rs[D3DRENDERSTATE_ZENABLE] = zbuffer ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
    rs[D3DRENDERSTATE_LASTPIXEL] = TRUE;
    // One and zero make the blend result equal the source colour, so turning blending on without
    // choosing factors changes nothing.
    rs[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
    rs[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRENDERSTATE_FOGTABLEMODE] = D3DFOG_NONE;
    rs[D3DRENDERSTATE_FOGSTART] = FloatBits(0.0f);
    rs[D3DRENDERSTATE_FOGEND] = FloatBits(1.0f);
    rs[D3DRENDERSTATE_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRENDERSTATE_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRENDERSTATE_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRENDERSTATE_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRENDERSTATE_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRENDERSTATE_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRENDERSTATE_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRENDERSTATE_CLIPPING] = TRUE;
    rs[D3DRENDERSTATE_LIGHTING] = TRUE;
    rs[D3DRENDERSTATE_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRENDERSTATE_COLORVERTEX] = TRUE;
    rs[D3DRENDERSTATE_LOCALVIEWER] = TRUE;
    rs[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = 1;   // vertex colour 1
    rs[D3DRENDERSTATE_SPECULARMATERIALSOURCE] = 2;  // vertex colour 2
    for (int i = 0; i < kMaxStages; ++i) {
        uint32_t* ts = s->stage[i];
        // Only stage 0 is active: texture colour times the current colour, with alpha taken from
        // the texture. The later stages are disabled but still get full arguments, so enabling one
        // needs only its operation changed.
        ts[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = static_cast<uint32_t>(i);
        // The combined address state and the separate U and V states are distinct array slots, so
        // all three must be written to agree.
        ts[D3DTSS_ADDRESS] = D3DTADDRESS_WRAP;
        ts[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = D3DTFG_POINT;
        ts[D3DTSS_MINFILTER] = D3DTFN_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTFP_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
    }
}

// Walks the vertex in the fixed FVF order, adding up offsets. Transformed position, diffuse,
// specular and one two-float texture set give 16, 20 and 24 with a stride of 32. On failure the
// caller's layout stays untouched, because the result is built in a local copy.
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout) {
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW || !layout) return false;
    VertexLayout l;
    // The position is four floats: x, y, z and the reciprocal of w.
    uint32_t offset = 16;
    // The normal and the reserved word are not recorded, but their bytes must still be skipped or
    // every later offset would be wrong.
    if (fvf & D3DFVF_NORMAL) offset += 12;
    if (fvf & D3DFVF_RESERVED1) offset += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = static_cast<uint16_t>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = static_cast<uint16_t>(offset);
        offset += 4;
    }
    const uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > kMaxTexCoords) return false;
    l.texCount = static_cast<uint8_t>(sets);
    for (uint32_t i = 0; i < sets; ++i) {
        // Size bits per set above bit 16: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
        l.tex[i] = static_cast<uint16_t>(offset);
        l.texFloats[i] = static_cast<uint8_t>(kFloats[(fvf >> (16 + 2 * i)) & 3u]);
        // The third coordinate lies 8 bytes into the set. A fourth is only counted in the stride.
        if (l.texFloats[i] >= 3) l.texR[i] = static_cast<uint16_t>(offset + 8);
        offset += 4 * l.texFloats[i];
    }
    l.stride = offset;
    *layout = l;
    return true;
}

// Describes an array of Vertex itself, so FetchVertex can read internal vertices through the same
// path as application data.
VertexLayout CanonicalLayout() {
    VertexLayout l;
    l.stride = sizeof(Vertex);
    l.diffuse = offsetof(Vertex, diffuse);
    l.specular = offsetof(Vertex, specular);
    l.texCount = kMaxTexCoords;
    for (int i = 0; i < kMaxTexCoords; ++i) {
        l.tex[i] = static_cast<uint16_t>(offsetof(Vertex, tex) + 8 * i);
        l.texR[i] = static_cast<uint16_t>(offsetof(Vertex, texR) + 4 * i);
    }
    return l;
}

// Neither the pointer nor the index is checked; the caller must keep index within the buffer.
// memcpy allows any stride and alignment.
Vertex FetchVertex(const void* data, const VertexLayout& layout, uint32_t index) {
    const auto* p = static_cast<const uint8_t*>(data) + size_t{layout.stride} * index;
    Vertex v;
    // Fills four floats in one copy, so x and the three members after it must stay adjacent in
    // Vertex.
    std::memcpy(&v.x, p, 16);
    if (layout.diffuse != VertexLayout::kAbsent) std::memcpy(&v.diffuse, p + layout.diffuse, 4);
    if (layout.specular != VertexLayout::kAbsent) std::memcpy(&v.specular, p + layout.specular, 4);
    for (int i = 0; i < layout.texCount; ++i) {
        // A one-float set copies 4 bytes, since reading 8 would pull in the next field or run past
        // the vertex.
        std::memcpy(v.tex[i], p + layout.tex[i], layout.texFloats[i] >= 2 ? 8 : 4);
        if (layout.texR[i] != VertexLayout::kAbsent) std::memcpy(&v.texR[i], p + layout.texR[i], 4);
    }
    return v;
}

}  // namespace varnel::raster
