// Flag and pixel-format names of machine profiles.
#include "machine/names.h"

#include <vector>

#include "pixel/pixel.h"

namespace varnel::machine::names {

namespace {

// Translates the names written in machine profiles into DirectX flag bits and pixel formats. Each
// flag group has a constant table of name and value pairs; Flags picks the table and FlagValue
// searches it. Pixel formats have no table here: NamedPixelFormat and PixelFormatNames walk the
// pixel module's enumeration, so a format added there can be found without a change in this code.
// The flag tables are compile-time constants, and the list of format names is built once on first
// use.
#define F(x) Flag{#x, static_cast<uint32_t>(x)}
// F applies # directly to its argument, so the text stays DDCAPS_3D even though the constant is
// itself a macro; wrapping F in another macro would turn the name into its number. A flag missing
// from its table cannot be found by name.
constexpr Flag kDDCaps[] = {
    F(DDCAPS_3D),
    F(DDCAPS_BLT),
    F(DDCAPS_BLTQUEUE),
    F(DDCAPS_BLTFOURCC),
    F(DDCAPS_BLTSTRETCH),
    F(DDCAPS_GDI),
    F(DDCAPS_PALETTE),
    F(DDCAPS_ZBLTS),
    F(DDCAPS_COLORKEY),
    F(DDCAPS_BLTCOLORFILL),
    F(DDCAPS_BLTDEPTHFILL),
    F(DDCAPS_CANBLTSYSMEM),
};

// The display template sets all of these except NO2DDURING3DSCENE.
constexpr Flag kDDCaps2[] = {
    F(DDCAPS2_NO2DDURING3DSCENE),
    F(DDCAPS2_CANRENDERWINDOWED),
    F(DDCAPS2_NONLOCALVIDMEM),
    F(DDCAPS2_FLIPINTERVAL),
    F(DDCAPS2_FLIPNOVSYNC),
    F(DDCAPS2_CANMANAGETEXTURE),
    F(DDCAPS2_TEXMANINNONLOCALVIDMEM),
    F(DDCAPS2_WIDESURFACES),
};

constexpr Flag kPaletteCaps[] = {
    F(DDPCAPS_4BIT),
    F(DDPCAPS_8BITENTRIES),
    F(DDPCAPS_8BIT),
    F(DDPCAPS_PRIMARYSURFACE),
    F(DDPCAPS_ALLOW256),
    F(DDPCAPS_1BIT),
    F(DDPCAPS_2BIT),
    F(DDPCAPS_ALPHA),
};

// Covers the first ddsCaps word only; the values all belong to DDSCAPS, not to DDSCAPS2.
constexpr Flag kSurfaceCaps[] = {
    F(DDSCAPS_ALPHA),
    F(DDSCAPS_BACKBUFFER),
    F(DDSCAPS_COMPLEX),
    F(DDSCAPS_FLIP),
    F(DDSCAPS_FRONTBUFFER),
    F(DDSCAPS_OFFSCREENPLAIN),
    F(DDSCAPS_OVERLAY),
    F(DDSCAPS_PALETTE),
    F(DDSCAPS_PRIMARYSURFACE),
    F(DDSCAPS_SYSTEMMEMORY),
    F(DDSCAPS_TEXTURE),
    F(DDSCAPS_3DDEVICE),
    F(DDSCAPS_VIDEOMEMORY),
    F(DDSCAPS_VISIBLE),
    F(DDSCAPS_WRITEONLY),
    F(DDSCAPS_ZBUFFER),
    F(DDSCAPS_OWNDC),
    F(DDSCAPS_LIVEVIDEO),
    F(DDSCAPS_HWCODEC),
    F(DDSCAPS_MODEX),
    F(DDSCAPS_MIPMAP),
    F(DDSCAPS_ALLOCONLOAD),
    F(DDSCAPS_VIDEOPORT),
    F(DDSCAPS_LOCALVIDMEM),
    F(DDSCAPS_NONLOCALVIDMEM),
    F(DDSCAPS_STANDARDVGAMODE),
    F(DDSCAPS_OPTIMIZED),
};

// The flag is not the number of bits: DDBD_16 has the value 0x400. Plain numbers such as 16 must
// not be mixed with these.
constexpr Flag kBitDepths[] = {
    F(DDBD_1),
    F(DDBD_2),
    F(DDBD_4),
    F(DDBD_8),
    F(DDBD_16),
    F(DDBD_24),
    F(DDBD_32),
};

// These are bits of a pixel format's flags word, not whole formats, which go by name through
// NamedPixelFormat.
constexpr Flag kPixelFormat[] = {
    F(DDPF_ALPHAPIXELS),
    F(DDPF_ALPHA),
    F(DDPF_FOURCC),
    F(DDPF_PALETTEINDEXED4),
    F(DDPF_PALETTEINDEXEDTO8),
    F(DDPF_PALETTEINDEXED8),
    F(DDPF_RGB),
    F(DDPF_COMPRESSED),
    F(DDPF_RGBTOYUV),
    F(DDPF_YUV),
    F(DDPF_ZBUFFER),
    F(DDPF_PALETTEINDEXED1),
    F(DDPF_PALETTEINDEXED2),
    F(DDPF_ZPIXELS),
    F(DDPF_STENCILBUFFER),
    F(DDPF_ALPHAPREMULT),
    F(DDPF_LUMINANCE),
    F(DDPF_BUMPLUMINANCE),
    F(DDPF_BUMPDUDV),
};

constexpr Flag kDevCaps[] = {
    F(D3DDEVCAPS_FLOATTLVERTEX),
    F(D3DDEVCAPS_SORTINCREASINGZ),
    F(D3DDEVCAPS_SORTDECREASINGZ),
    F(D3DDEVCAPS_SORTEXACT),
    F(D3DDEVCAPS_EXECUTESYSTEMMEMORY),
    F(D3DDEVCAPS_EXECUTEVIDEOMEMORY),
    F(D3DDEVCAPS_TLVERTEXSYSTEMMEMORY),
    F(D3DDEVCAPS_TLVERTEXVIDEOMEMORY),
    F(D3DDEVCAPS_TEXTURESYSTEMMEMORY),
    F(D3DDEVCAPS_TEXTUREVIDEOMEMORY),
    F(D3DDEVCAPS_DRAWPRIMTLVERTEX),
    F(D3DDEVCAPS_CANRENDERAFTERFLIP),
    F(D3DDEVCAPS_TEXTURENONLOCALVIDMEM),
    F(D3DDEVCAPS_DRAWPRIMITIVES2),
    F(D3DDEVCAPS_SEPARATETEXTUREMEMORIES),
    F(D3DDEVCAPS_DRAWPRIMITIVES2EX),
    F(D3DDEVCAPS_HWTRANSFORMANDLIGHT),
    F(D3DDEVCAPS_CANBLTSYSTONONLOCAL),
    F(D3DDEVCAPS_HWRASTERIZATION),
};

constexpr Flag kMiscCaps[] = {
    F(D3DPMISCCAPS_MASKPLANES),
    F(D3DPMISCCAPS_MASKZ),
    F(D3DPMISCCAPS_LINEPATTERNREP),
    F(D3DPMISCCAPS_CONFORMANT),
    F(D3DPMISCCAPS_CULLNONE),
    F(D3DPMISCCAPS_CULLCW),
    F(D3DPMISCCAPS_CULLCCW),
};

// Includes flags that no device template sets, such as ANISOTROPY and WBUFFER, so that they can
// still be named.
constexpr Flag kRasterCaps[] = {
    F(D3DPRASTERCAPS_DITHER),
    F(D3DPRASTERCAPS_ZTEST),
    F(D3DPRASTERCAPS_SUBPIXEL),
    F(D3DPRASTERCAPS_SUBPIXELX),
    F(D3DPRASTERCAPS_FOGVERTEX),
    F(D3DPRASTERCAPS_FOGTABLE),
    F(D3DPRASTERCAPS_MIPMAPLODBIAS),
    F(D3DPRASTERCAPS_ZBIAS),
    F(D3DPRASTERCAPS_FOGRANGE),
    F(D3DPRASTERCAPS_ANISOTROPY),
    F(D3DPRASTERCAPS_WBUFFER),
    F(D3DPRASTERCAPS_WFOG),
    F(D3DPRASTERCAPS_ZFOG),
};

// One group of eight bits, from NEVER at 0x01 to ALWAYS at 0x80, fits both the depth and the alpha
// comparison field. All of them together make the 0xFF used by the device templates.
constexpr Flag kCompareCaps[] = {
    F(D3DPCMPCAPS_NEVER),
    F(D3DPCMPCAPS_LESS),
    F(D3DPCMPCAPS_EQUAL),
    F(D3DPCMPCAPS_LESSEQUAL),
    F(D3DPCMPCAPS_GREATER),
    F(D3DPCMPCAPS_NOTEQUAL),
    F(D3DPCMPCAPS_GREATEREQUAL),
    F(D3DPCMPCAPS_ALWAYS),
};

// Thirteen bits, together 0x1FFF. The group serves source and destination factors alike and does
// not itself exclude the last three for a destination.
constexpr Flag kBlendCaps[] = {
    F(D3DPBLENDCAPS_ZERO),
    F(D3DPBLENDCAPS_ONE),
    F(D3DPBLENDCAPS_SRCCOLOR),
    F(D3DPBLENDCAPS_INVSRCCOLOR),
    F(D3DPBLENDCAPS_SRCALPHA),
    F(D3DPBLENDCAPS_INVSRCALPHA),
    F(D3DPBLENDCAPS_DESTALPHA),
    F(D3DPBLENDCAPS_INVDESTALPHA),
    F(D3DPBLENDCAPS_DESTCOLOR),
    F(D3DPBLENDCAPS_INVDESTCOLOR),
    F(D3DPBLENDCAPS_SRCALPHASAT),
    F(D3DPBLENDCAPS_BOTHSRCALPHA),
    F(D3DPBLENDCAPS_BOTHINVSRCALPHA),
};

constexpr Flag kShadeCaps[] = {
    F(D3DPSHADECAPS_COLORFLATRGB),
    F(D3DPSHADECAPS_COLORGOURAUDRGB),
    F(D3DPSHADECAPS_SPECULARFLATRGB),
    F(D3DPSHADECAPS_SPECULARGOURAUDRGB),
    F(D3DPSHADECAPS_ALPHAFLATBLEND),
    F(D3DPSHADECAPS_ALPHAGOURAUDBLEND),
    F(D3DPSHADECAPS_FOGFLAT),
    F(D3DPSHADECAPS_FOGGOURAUD),
};

constexpr Flag kTextureCaps[] = {
    F(D3DPTEXTURECAPS_PERSPECTIVE),
    F(D3DPTEXTURECAPS_POW2),
    F(D3DPTEXTURECAPS_ALPHA),
    F(D3DPTEXTURECAPS_TRANSPARENCY),
    F(D3DPTEXTURECAPS_BORDER),
    F(D3DPTEXTURECAPS_SQUAREONLY),
    F(D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE),
    F(D3DPTEXTURECAPS_ALPHAPALETTE),
    F(D3DPTEXTURECAPS_NONPOW2CONDITIONAL),
    F(D3DPTEXTURECAPS_PROJECTED),
    F(D3DPTEXTURECAPS_CUBEMAP),
};

// The first six are the older combined filter names; the MINF, MIPF and MAGF ones describe each
// filter separately. The templates set both kinds, leaving out the two anisotropic flags.
constexpr Flag kFilterCaps[] = {
    F(D3DPTFILTERCAPS_NEAREST),
    F(D3DPTFILTERCAPS_LINEAR),
    F(D3DPTFILTERCAPS_MIPNEAREST),
    F(D3DPTFILTERCAPS_MIPLINEAR),
    F(D3DPTFILTERCAPS_LINEARMIPNEAREST),
    F(D3DPTFILTERCAPS_LINEARMIPLINEAR),
    F(D3DPTFILTERCAPS_MINFPOINT),
    F(D3DPTFILTERCAPS_MINFLINEAR),
    F(D3DPTFILTERCAPS_MINFANISOTROPIC),
    F(D3DPTFILTERCAPS_MIPFPOINT),
    F(D3DPTFILTERCAPS_MIPFLINEAR),
    F(D3DPTFILTERCAPS_MAGFPOINT),
    F(D3DPTFILTERCAPS_MAGFLINEAR),
    F(D3DPTFILTERCAPS_MAGFANISOTROPIC),
};

constexpr Flag kTextureBlendCaps[] = {
    F(D3DPTBLENDCAPS_DECAL),
    F(D3DPTBLENDCAPS_MODULATE),
    F(D3DPTBLENDCAPS_DECALALPHA),
    F(D3DPTBLENDCAPS_MODULATEALPHA),
    F(D3DPTBLENDCAPS_COPY),
    F(D3DPTBLENDCAPS_ADD),
};

constexpr Flag kAddressCaps[] = {
    F(D3DPTADDRESSCAPS_WRAP),
    F(D3DPTADDRESSCAPS_MIRROR),
    F(D3DPTADDRESSCAPS_CLAMP),
    F(D3DPTADDRESSCAPS_BORDER),
    F(D3DPTADDRESSCAPS_INDEPENDENTUV),
};

// Twenty-four operations filling the low 24 bits, which is why the device templates can start from
// 0x00FFFFFF and clear only the two BUMPENVMAP bits.
constexpr Flag kTextureOpCaps[] = {
    F(D3DTEXOPCAPS_DISABLE),
    F(D3DTEXOPCAPS_SELECTARG1),
    F(D3DTEXOPCAPS_SELECTARG2),
    F(D3DTEXOPCAPS_MODULATE),
    F(D3DTEXOPCAPS_MODULATE2X),
    F(D3DTEXOPCAPS_MODULATE4X),
    F(D3DTEXOPCAPS_ADD),
    F(D3DTEXOPCAPS_ADDSIGNED),
    F(D3DTEXOPCAPS_ADDSIGNED2X),
    F(D3DTEXOPCAPS_SUBTRACT),
    F(D3DTEXOPCAPS_ADDSMOOTH),
    F(D3DTEXOPCAPS_BLENDDIFFUSEALPHA),
    F(D3DTEXOPCAPS_BLENDTEXTUREALPHA),
    F(D3DTEXOPCAPS_BLENDFACTORALPHA),
    F(D3DTEXOPCAPS_BLENDTEXTUREALPHAPM),
    F(D3DTEXOPCAPS_BLENDCURRENTALPHA),
    F(D3DTEXOPCAPS_PREMODULATE),
    F(D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR),
    F(D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA),
    F(D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR),
    F(D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA),
    F(D3DTEXOPCAPS_BUMPENVMAP),
    F(D3DTEXOPCAPS_BUMPENVMAPLUMINANCE),
    F(D3DTEXOPCAPS_DOTPRODUCT3),
};

// Eight operations, together the 0xFF of the device templates.
constexpr Flag kStencilCaps[] = {
    F(D3DSTENCILCAPS_KEEP),
    F(D3DSTENCILCAPS_ZERO),
    F(D3DSTENCILCAPS_REPLACE),
    F(D3DSTENCILCAPS_INCRSAT),
    F(D3DSTENCILCAPS_DECRSAT),
    F(D3DSTENCILCAPS_INVERT),
    F(D3DSTENCILCAPS_INCR),
    F(D3DSTENCILCAPS_DECR),
};

constexpr Flag kVertexProcessingCaps[] = {
    F(D3DVTXPCAPS_TEXGEN),
    F(D3DVTXPCAPS_MATERIALSOURCE7),
    F(D3DVTXPCAPS_VERTEXFOG),
    F(D3DVTXPCAPS_DIRECTIONALLIGHTS),
    F(D3DVTXPCAPS_POSITIONALLIGHTS),
    F(D3DVTXPCAPS_LOCALVIEWER),
};

#undef F

// Pixel formats go by the pixel module's names; its private three-byte format is also "0888",
// the FOURCC code a profile would write.
constexpr const char* kFormat0888 = "0888";

// Collects the names in two passes, color formats first and depth formats after them, each in
// enumeration order. Both loops start at 1 and so skip the enumerator with value 0. The list holds
// bare pointers, so the strings from pixel::Name must live as long as the list does.
std::vector<const char*> MakeFormatNames() {
    std::vector<const char*> list;
    for (int i = 1; i < static_cast<int>(pixel::Format::Count); ++i) {
        const auto f = static_cast<pixel::Format>(i);
        // The three-byte format is listed under its profile name, which NamedPixelFormat turns
        // back into the pixel module's name.
        if (!pixel::IsDepth(f)) list.push_back(f == pixel::Format::B8G8R8_0888 ? kFormat0888 : pixel::Name(f));
    }
    for (int i = 1; i < static_cast<int>(pixel::Format::Count); ++i) {
        const auto f = static_cast<pixel::Format>(i);
        if (pixel::IsDepth(f)) list.push_back(pixel::Name(f));
    }
    return list;
}

}  // namespace

// The returned span points into a constant table with static storage, so it stays valid for the
// whole run. A new group needs both a table and a case here.
std::span<const Flag> Flags(FlagGroup group) {
    switch (group) {
    case FlagGroup::DDCaps: return kDDCaps;
    case FlagGroup::DDCaps2: return kDDCaps2;
    case FlagGroup::PaletteCaps: return kPaletteCaps;
    case FlagGroup::SurfaceCaps: return kSurfaceCaps;
    case FlagGroup::BitDepths: return kBitDepths;
    case FlagGroup::PixelFormat: return kPixelFormat;
    case FlagGroup::DevCaps: return kDevCaps;
    case FlagGroup::MiscCaps: return kMiscCaps;
    case FlagGroup::RasterCaps: return kRasterCaps;
    case FlagGroup::CompareCaps: return kCompareCaps;
    case FlagGroup::BlendCaps: return kBlendCaps;
    case FlagGroup::ShadeCaps: return kShadeCaps;
    case FlagGroup::TextureCaps: return kTextureCaps;
    case FlagGroup::FilterCaps: return kFilterCaps;
    case FlagGroup::TextureBlendCaps: return kTextureBlendCaps;
    case FlagGroup::AddressCaps: return kAddressCaps;
    case FlagGroup::TextureOpCaps: return kTextureOpCaps;
    case FlagGroup::StencilCaps: return kStencilCaps;
    case FlagGroup::VertexProcessingCaps: return kVertexProcessingCaps;
    }
    // Reached only by a value outside the listed groups. The empty span makes FlagValue answer
    // that the name is unknown.
    return {};
}

// Compares whole names with case, within one group: DDBD_16 is found in BitDepths but not in
// DDCaps. The optional keeps an unknown name apart from any flag value, zero included.
std::optional<uint32_t> FlagValue(FlagGroup group, std::string_view name) {
    for (const Flag& f : Flags(group))
        if (name == f.name) return f.value;
    return std::nullopt;
}

namespace {
// A DirectX 7 card lays a depth format out with the depth in the high bits and the stencil in the
// low ones (D24S8: Z 0xFFFFFF00, stencil 0x000000FF; D15S1: Z 0xFFFE, stencil 0x0001), and its
// programs name the formats from those masks. The rasterizers read the positions from the masks.
void UseCardDepthLayout(pixel::Format f, DDPIXELFORMAT* pf) {
    const pixel::FormatInfo& info = pixel::Info(f);
    const uint32_t bits = info.bitsPerPixel, z = info.depthBits, s = info.stencilBits;
    // Shifting a 32-bit value by 32 is undefined, so a full 32-bit depth gets its mask of ones
    // directly.
    const uint32_t zOnes = z >= 32 ? 0xFFFFFFFFu : (1u << z) - 1u;
    // Moves the depth to the top of the pixel. With 32 bits, z 24 and s 4 the mask is 0x00FFFFFF
    // << 8 = 0xFFFFFF00, the stencil mask is 0x0F, and the four bits between them belong to
    // neither. The depth must be at least one bit and no wider than the pixel.
    pf->dwZBitMask = zOnes << (bits - z);
    pf->dwStencilBitMask = s ? (1u << s) - 1u : 0u;
}
}  // namespace

// Looks a format up by its exact name and returns its description by value. Returns nothing when
// the name is unknown or the pixel module cannot describe the format; the templates dereference
// the result directly, so their names must succeed here.
std::optional<DDPIXELFORMAT> NamedPixelFormat(std::string_view name) {
    // Maps the profile's spelling to the internal one before the search. The internal name is
    // accepted too.
    if (name == kFormat0888) name = pixel::Name(pixel::Format::B8G8R8_0888);
    for (int i = 1; i < static_cast<int>(pixel::Format::Count); ++i) {
        const auto f = static_cast<pixel::Format>(i);
        DDPIXELFORMAT pf{};
        if (name != pixel::Name(f) || !pixel::Describe(f, &pf)) continue;
        // Has to follow pixel::Describe, because it overwrites the depth and stencil masks and
        // keeps the other fields that call filled in.
        if (pixel::IsDepth(f)) UseCardDepthLayout(f, &pf);
        return pf;
    }
    return std::nullopt;
}

std::span<const char* const> PixelFormatNames() {
    // Built on the first call and never changed afterwards, so the returned span stays valid in
    // later calls. Initialization of a local static runs once even if several threads arrive
    // together.
    static const std::vector<const char*> names = MakeFormatNames();
    return names;
}

}  // namespace varnel::machine::names
