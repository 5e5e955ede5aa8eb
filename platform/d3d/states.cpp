// The values each render and texture-stage state may take, and ValidateDevice: whether the
// device can draw with the texture stages as they are set, in one pass.
#include <algorithm>

#include "d3d/objects.h"
#include "pixel/pixel.h"

namespace varnel::d3d {

namespace {

bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// A stage argument: one of diffuse, current, texture, factor, specular, with the complement
// and alpha-replicate modifiers.
bool ValidArgument(uint32_t v) {
    return (v & ~uint32_t{D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE}) == 0 &&
           (v & D3DTA_SELECTMASK) <= D3DTA_SPECULAR;
}

bool BumpOperation(uint32_t op) { return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE; }

// D3DTEXOPCAPS_ bit n - 1 stands for operation n.
bool OperationInCaps(uint32_t op, DWORD caps) { return op >= 1 && op <= 32 && (caps & (1u << (op - 1))); }

bool MagFilterInCaps(uint32_t f, DWORD caps) {
    switch (f) {
        case D3DTFG_POINT: return caps & D3DPTFILTERCAPS_MAGFPOINT;
        case D3DTFG_LINEAR: return caps & D3DPTFILTERCAPS_MAGFLINEAR;
        case D3DTFG_ANISOTROPIC: return caps & D3DPTFILTERCAPS_MAGFANISOTROPIC;
        default: return false;  // the cubic filters
    }
}

bool MinFilterInCaps(uint32_t f, DWORD caps) {
    switch (f) {
        case D3DTFN_POINT: return caps & D3DPTFILTERCAPS_MINFPOINT;
        case D3DTFN_LINEAR: return caps & D3DPTFILTERCAPS_MINFLINEAR;
        case D3DTFN_ANISOTROPIC: return caps & D3DPTFILTERCAPS_MINFANISOTROPIC;
        default: return false;
    }
}

bool MipFilterInCaps(uint32_t f, DWORD caps) {
    switch (f) {
        case D3DTFP_NONE: return true;
        case D3DTFP_POINT: return caps & D3DPTFILTERCAPS_MIPFPOINT;
        case D3DTFP_LINEAR: return caps & D3DPTFILTERCAPS_MIPFLINEAR;
        default: return false;
    }
}

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

bool ValidRenderStateValue(uint32_t state, uint32_t value) {
    switch (state) {
        case D3DRENDERSTATE_ANTIALIAS: return InRange(value, D3DANTIALIAS_NONE, D3DANTIALIAS_SORTINDEPENDENT);
        case D3DRENDERSTATE_ZENABLE: return InRange(value, D3DZB_FALSE, D3DZB_USEW);
        case D3DRENDERSTATE_FILLMODE: return InRange(value, D3DFILL_POINT, D3DFILL_SOLID);
        case D3DRENDERSTATE_SHADEMODE: return InRange(value, D3DSHADE_FLAT, D3DSHADE_PHONG);
        case D3DRENDERSTATE_SRCBLEND:
        case D3DRENDERSTATE_DESTBLEND: return InRange(value, D3DBLEND_ZERO, D3DBLEND_BOTHINVSRCALPHA);
        case D3DRENDERSTATE_CULLMODE: return InRange(value, D3DCULL_NONE, D3DCULL_CCW);
        case D3DRENDERSTATE_ZFUNC:
        case D3DRENDERSTATE_ALPHAFUNC:
        case D3DRENDERSTATE_STENCILFUNC: return InRange(value, D3DCMP_NEVER, D3DCMP_ALWAYS);
        case D3DRENDERSTATE_FOGTABLEMODE:
        case D3DRENDERSTATE_FOGVERTEXMODE: return InRange(value, D3DFOG_NONE, D3DFOG_LINEAR);
        case D3DRENDERSTATE_STENCILFAIL:
        case D3DRENDERSTATE_STENCILZFAIL:
        case D3DRENDERSTATE_STENCILPASS: return InRange(value, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR);
        // Material sources: material, colour 1, colour 2.
        case D3DRENDERSTATE_DIFFUSEMATERIALSOURCE:
        case D3DRENDERSTATE_SPECULARMATERIALSOURCE:
        case D3DRENDERSTATE_AMBIENTMATERIALSOURCE:
        case D3DRENDERSTATE_EMISSIVEMATERIALSOURCE: return value <= 2;
        // Vertex blending: off, or one to three weights.
        case D3DRENDERSTATE_VERTEXBLEND: return value <= 3;
        default: return true;
    }
}

bool ValidStageStateValue(uint32_t state, uint32_t value) {
    switch (state) {
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP: return InRange(value, D3DTOP_DISABLE, D3DTOP_DOTPRODUCT3);
        case D3DTSS_COLORARG1:
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG1:
        case D3DTSS_ALPHAARG2: return ValidArgument(value);
        // The coordinate set in the low word, a generation mode in the high word.
        case D3DTSS_TEXCOORDINDEX:
            return (value & 0xFFFF) < D3DDP_MAXTEXCOORD && (value >> 16) <= (D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16);
        case D3DTSS_ADDRESS:
        case D3DTSS_ADDRESSU:
        case D3DTSS_ADDRESSV: return InRange(value, D3DTADDRESS_WRAP, D3DTADDRESS_BORDER);
        case D3DTSS_MAGFILTER: return InRange(value, D3DTFG_POINT, D3DTFG_ANISOTROPIC);
        case D3DTSS_MINFILTER: return InRange(value, D3DTFN_POINT, D3DTFN_ANISOTROPIC);
        case D3DTSS_MIPFILTER: return InRange(value, D3DTFP_NONE, D3DTFP_LINEAR);
        // A count of 0 to 4 coordinates, and the projected flag (256).
        case D3DTSS_TEXTURETRANSFORMFLAGS: return (value & ~0x1FFu) == 0 && (value & 0xFF) <= 4;
        default: return true;
    }
}

// The stages count up to the first whose colour operation is DISABLE. For each: the operations
// must be in the device's capabilities (bump mapping never is: the rasterizers do not do it),
// the filters too; a bound texture must be of a format the device lists and of a size it takes;
// there must be no more stages and textures than the device blends in one pass; and a hardware
// device holds only one palette at a time.
HRESULT DeviceObject::ValidateDevice(LPDWORD lpdwPasses) {
    if (!lpdwPasses) return DDERR_INVALIDPARAMS;
    *lpdwPasses = 0;
    const D3DDEVICEDESC7& caps = device_.desc;
    const D3DPRIMCAPS& tri = caps.dpcTriCaps;
    const bool hardware = device_.kind == machine::DeviceKind::Hal || device_.kind == machine::DeviceKind::TnLHal;
    const uint32_t stages = ActiveStages();
    uint32_t textured = 0;
    const ddraw::Palette* palette = nullptr;
    for (uint32_t i = 0; i < stages; ++i) {
        const uint32_t* ts = state_.stage[i];
        const uint32_t colorOp = ts[D3DTSS_COLOROP], alphaOp = ts[D3DTSS_ALPHAOP];
        if (BumpOperation(colorOp) || !OperationInCaps(colorOp, caps.dwTextureOpCaps))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (alphaOp != D3DTOP_DISABLE && (BumpOperation(alphaOp) || !OperationInCaps(alphaOp, caps.dwTextureOpCaps)))
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        if (!MagFilterInCaps(ts[D3DTSS_MAGFILTER], tri.dwTextureFilterCaps) ||
            !MinFilterInCaps(ts[D3DTSS_MINFILTER], tri.dwTextureFilterCaps) ||
            !MipFilterInCaps(ts[D3DTSS_MIPFILTER], tri.dwTextureFilterCaps))
            return D3DERR_UNSUPPORTEDTEXTUREFILTER;

        ddraw::Surface* t = textures_[i];
        if (!t) continue;
        ++textured;
        bool listed = false;
        for (const DDPIXELFORMAT& pf : device_.textureFormats) listed = listed || pixel::Identify(pf) == t->Format();
        if (!listed) return D3DERR_WRONGTEXTUREFORMAT;
        const uint32_t w = t->Width(), h = t->Height();
        if (w < caps.dwMinTextureWidth || h < caps.dwMinTextureHeight || (caps.dwMaxTextureWidth && w > caps.dwMaxTextureWidth) ||
            (caps.dwMaxTextureHeight && h > caps.dwMaxTextureHeight) ||
            ((tri.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && w != h) ||
            ((tri.dwTextureCaps & D3DPTEXTURECAPS_POW2) && !(PowerOfTwo(w) && PowerOfTwo(h))))
            return D3DERR_WRONGTEXTUREFORMAT;
        if (pixel::Info(t->Format()).kind == pixel::Kind::Palette && hardware) {
            const ddraw::Palette* p = t->AttachedPalette();
            if (palette && p && p != palette) return D3DERR_CONFLICTINGTEXTUREPALETTE;
            if (p) palette = p;
        }
    }
    if (stages > caps.wMaxTextureBlendStages || textured > caps.wMaxSimultaneousTextures)
        return D3DERR_TOOMANYOPERATIONS;
    *lpdwPasses = 1;
    return D3D_OK;
}

}  // namespace varnel::d3d
