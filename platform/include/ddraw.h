// DirectDraw 7 as this program calls it: records, flags, results, the enumeration and creation
// entry points and the interfaces IDirectDraw7, IDirectDrawSurface7, IDirectDrawClipper and
// IDirectDrawPalette. Declarations are our own; platform/ddraw implements them on the emulated
// machine of the machine profile (platform/machine).
//
// COM objects are C++ classes behind these abstract interfaces with real reference counts:
// every AddRef (explicit, or implied by a creation or a Get... call) needs its Release.
#pragma once

#include "win32.h"

// -- IUnknown --
struct IUnknown {
    // Asks the object for another interface by its identifier. By the COM contract a successful
    // answer is a counted reference, so the pointer written to ppvObj needs its own Release.
    virtual HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Being protected, it keeps callers from deleting an object through an IUnknown pointer;
    // lifetime goes through Release. Being virtual, it also takes up vtable space between Release
    // and the first method of a derived interface, so the layout is not the binary layout of COM:
    // caller and implementation both have to be C++ compiled against these declarations.
    virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// Declared ahead because the interfaces and callback types name one another through pointers
// before the full definitions appear. Until a definition has been seen, its pointer cannot be
// converted to IUnknown* or have a method called on it.
struct IDirectDraw7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;
struct IDirectDrawPalette;
typedef IDirectDraw7* LPDIRECTDRAW7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef IDirectDrawPalette* LPDIRECTDRAWPALETTE;

// -- Interface identifiers (values are this platform's own) --
extern const GUID IID_IUnknown;
// Declarations only: exactly one definition of each identifier has to be linked into the program.
// A REFIID is matched by the value of the GUID, not by its address.
extern const GUID IID_IDirectDraw7;
extern const GUID IID_IDirectDrawSurface7;
extern const GUID IID_IDirectDrawClipper;
extern const GUID IID_IDirectDrawPalette;

// -- Results --
#define _FACDD 0x876
// Puts the failure bit, the DirectDraw facility and a decimal code into one HRESULT, so the codes
// below appear in a log as 0x88760000 plus the code. DDERR_SURFACELOST, code 450 (0x1C2), is
// 0x887601C2.
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#define DD_OK S_OK
// S_FALSE is a success code, so SUCCEEDED accepts it just like DD_OK. Where the difference
// matters, compare with DD_OK itself.
#define DD_FALSE S_FALSE
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

// This name and the next three are aliases of general COM results and do not carry the 0x876
// facility. Code that recognises DirectDraw errors by facility alone would miss them, and a switch
// cannot list both an alias and its E_ name.
#define DDERR_GENERIC E_FAIL
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_ALREADYINITIALIZED MAKE_DDHRESULT(5)
#define DDERR_CANNOTATTACHSURFACE MAKE_DDHRESULT(10)
#define DDERR_CANNOTDETACHSURFACE MAKE_DDHRESULT(20)
#define DDERR_CURRENTLYNOTAVAIL MAKE_DDHRESULT(40)
#define DDERR_EXCEPTION MAKE_DDHRESULT(55)
#define DDERR_HEIGHTALIGN MAKE_DDHRESULT(90)
#define DDERR_INCOMPATIBLEPRIMARY MAKE_DDHRESULT(95)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDCLIPLIST MAKE_DDHRESULT(110)
#define DDERR_INVALIDMODE MAKE_DDHRESULT(120)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_LOCKEDSURFACES MAKE_DDHRESULT(160)
#define DDERR_NO3D MAKE_DDHRESULT(170)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_NOCOLORCONVHW MAKE_DDHRESULT(210)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(222)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOFLIPHW MAKE_DDHRESULT(230)
#define DDERR_NOMIPMAPHW MAKE_DDHRESULT(243)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOZBUFFERHW MAKE_DDHRESULT(290)
#define DDERR_OUTOFCAPS MAKE_DDHRESULT(340)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_PALETTEBUSY MAKE_DDHRESULT(387)
#define DDERR_SURFACEALREADYATTACHED MAKE_DDHRESULT(410)
#define DDERR_SURFACEALREADYDEPENDENT MAKE_DDHRESULT(420)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACEISOBSCURED MAKE_DDHRESULT(440)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_SURFACENOTATTACHED MAKE_DDHRESULT(460)
#define DDERR_TOOBIGHEIGHT MAKE_DDHRESULT(470)
#define DDERR_TOOBIGSIZE MAKE_DDHRESULT(480)
#define DDERR_TOOBIGWIDTH MAKE_DDHRESULT(490)
#define DDERR_UNSUPPORTEDFORMAT MAKE_DDHRESULT(510)
#define DDERR_UNSUPPORTEDMASK MAKE_DDHRESULT(520)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_INVALIDDIRECTDRAWGUID MAKE_DDHRESULT(561)
#define DDERR_DIRECTDRAWALREADYCREATED MAKE_DDHRESULT(562)
#define DDERR_NODIRECTDRAWSUPPORT MAKE_DDHRESULT(563)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_CLIPPERISUSINGHWND MAKE_DDHRESULT(567)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(568)
#define DDERR_NOHWND MAKE_DDHRESULT(569)
#define DDERR_HWNDALREADYSET MAKE_DDHRESULT(571)
#define DDERR_NOPALETTEATTACHED MAKE_DDHRESULT(572)
#define DDERR_INVALIDSURFACETYPE MAKE_DDHRESULT(592)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(581)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_CANTDUPLICATE MAKE_DDHRESULT(583)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_CANTCREATEDC MAKE_DDHRESULT(585)
#define DDERR_NODC MAKE_DDHRESULT(586)
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_IMPLICITLYCREATED MAKE_DDHRESULT(588)
#define DDERR_NOTPALETTIZED MAKE_DDHRESULT(589)
#define DDERR_UNSUPPORTEDMODE MAKE_DDHRESULT(590)
#define DDERR_DCALREADYCREATED MAKE_DDHRESULT(620)
#define DDERR_CANTLOCKSURFACE MAKE_DDHRESULT(635)
#define DDERR_NOTINITIALIZED MAKE_DDHRESULT(650)

// -- Records --
struct DDCOLORKEY {
    // A key is a range from the low to the high value, both included, expressed in the surface's
    // own pixel format. For a single colour both fields hold the same value: magenta in a 5-6-5
    // format is 0xF81F in each.
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
typedef DDCOLORKEY* LPDDCOLORKEY;

// The older one-word form, used here only for DDCAPS::ddsOldCaps. It is 4 bytes against the 16 of
// DDSCAPS2, so one cannot stand in for the other without shifting the fields that follow.
struct DDSCAPS {
    DWORD dwCaps;
};
struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};
typedef DDSCAPS2* LPDDSCAPS2;

// DDPIXELFORMAT is 32 bytes. The unions give the same five words their meaning for RGB, YUV,
// Z-buffer, luminance and bump formats.
struct DDPIXELFORMAT {
    DWORD dwSize;
    // The DDPF_ bits decide which member of each union below is meaningful. A 5-6-5 colour format
    // has DDPF_RGB, a bit count of 16 and the masks 0xF800, 0x07E0 and 0x001F. A 4-4-4-4 format
    // with alpha adds DDPF_ALPHAPIXELS, giving flags 0x41, and has 0xF000 in dwRGBAlphaBitMask.
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        // For a depth buffer with stencil this is the total per pixel, stencil bits included: 24
        // bits of depth with 8 of stencil give 32 here and 8 in dwStencilBitDepth.
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
        DWORD dwLuminanceBitCount;
        DWORD dwBumpBitCount;
        DWORD dwPrivateFormatBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
        DWORD dwStencilBitDepth;
        DWORD dwLuminanceBitMask;
        DWORD dwBumpDuBitMask;
        DWORD dwOperations;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
        DWORD dwZBitMask;
        DWORD dwBumpDvBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
        DWORD dwStencilBitMask;
        DWORD dwBumpLuminanceBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
        DWORD dwLuminanceAlphaBitMask;
        DWORD dwRGBZBitMask;
        DWORD dwYUVZBitMask;
    };
};
typedef DDPIXELFORMAT* LPDDPIXELFORMAT;

// DDSURFACEDESC2 holds a pointer (lpSurface), so it is larger than its classic 124 bytes;
// callers put sizeof(DDSURFACEDESC2) in dwSize and the implementation checks for it.
struct DDSURFACEDESC2 {
    DWORD dwSize;
    // The DDSD_ bits name the fields that hold a value and, for a union, which reading applies. A
    // plain texture request with caps, height, width and pixel format is 0x1 + 0x2 + 0x4 + 0x1000
    // = 0x1007. A field filled in without its bit counts as not given.
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    // lPitch is the distance in bytes between the starts of two rows and may exceed width times
    // pixel size, so step rows by it and never by the width. dwLinearSize is instead the byte size
    // of a whole compressed surface: 64x64 in DXT1 is 16 x 16 blocks of 8 bytes, 2048.
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    // The back buffer count leaves out the front buffer: a count of 1 describes a flipping chain
    // of two surfaces.
    union {
        DWORD dwBackBufferCount;
        DWORD dwDepth;
    };
    // Surfaces use the mip count and display modes the refresh rate. A full mip chain counts the
    // top level as well: 256x256 down to 1x1 is 9 levels.
    union {
        DWORD dwMipMapCount;
        DWORD dwRefreshRate;
        DWORD dwSrcVBHandle;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    // With 8-byte pointers this field is aligned to offset 40, after 4 bytes of padding, and the
    // record grows to 136 bytes. The size therefore depends on the build, and it has to come from
    // sizeof, not from a literal.
    LPVOID lpSurface;
    union {
        DDCOLORKEY ddckCKDestOverlay;
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    // dwFVF shares its storage with the first word of the pixel format, which is dwSize. Writing
    // one destroys the other, so a description carries either DDSD_FVF or DDSD_PIXELFORMAT.
    union {
        DDPIXELFORMAT ddpfPixelFormat;
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;

// DDCAPS is 380 bytes (95 words): capabilities of a driver in hardware or in emulation.
struct DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths;
    // A byte count in 32 bits: it cannot express 4 GiB or more, so a larger pool has to be
    // reported as a smaller figure or it wraps.
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    // A set of 256 bits, one for each ternary raster operation. Operation n is bit n % 32 of word
    // n / 32: SRCCOPY, operation 0xCC (204), is bit 12 of word 6.
    DWORD dwRops[8];
    DDSCAPS ddsOldCaps;
    DWORD dwMinOverlayStretch;
    DWORD dwMaxOverlayStretch;
    DWORD dwMinLiveVideoStretch;
    DWORD dwMaxLiveVideoStretch;
    DWORD dwMinHwCodecStretch;
    DWORD dwMaxHwCodecStretch;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    // From here on, groups of caps, colour-key, effects and raster-operation words repeat the
    // general ones above for blits between particular kinds of memory. Test the group that matches
    // the source and destination of the blit.
    DWORD dwSVBCaps;
    DWORD dwSVBCKeyCaps;
    DWORD dwSVBFXCaps;
    DWORD dwSVBRops[8];
    DWORD dwVSBCaps;
    DWORD dwVSBCKeyCaps;
    DWORD dwVSBFXCaps;
    DWORD dwVSBRops[8];
    DWORD dwSSBCaps;
    DWORD dwSSBCKeyCaps;
    DWORD dwSSBFXCaps;
    DWORD dwSSBRops[8];
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
    // Stands apart from the other dwSVB words, and has to stay here: moving it would shift the
    // fields between while sizeof stayed at 380, so the size assertion would not notice.
    DWORD dwSVBCaps2;
    DWORD dwNLVBCaps;
    DWORD dwNLVBCaps2;
    DWORD dwNLVBCKeyCaps;
    DWORD dwNLVBFXCaps;
    DWORD dwNLVBRops[8];
    DDSCAPS2 ddsCaps;
};
typedef DDCAPS* LPDDCAPS;

// Parameters of a colour or depth fill (DDBLT_COLORFILL, DDBLT_DEPTHFILL) and of colour keys.
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    // One word read according to the blit flag: the colour for DDBLT_COLORFILL, the depth for
    // DDBLT_DEPTHFILL. A colour is a raw pixel of the destination format, not a COLORREF: pure red
    // is 0xF800 on a 5-6-5 surface and 0x00FF0000 on an 8-8-8 one with red in the high byte.
    union {
        DWORD dwFillColor;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
    };
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
typedef DDBLTFX* LPDDBLTFX;

// Sizes that callers and tables rely on; keep in step with the records above.
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT is 32 bytes");
// The 95 words are 50 single fields, five raster-operation tables of 8, one word of ddsOldCaps and
// four of ddsCaps. The assertion also stops a build in which DWORD is not 4 bytes wide.
// DDSURFACEDESC2 has no such check because its size follows the pointer width.
static_assert(sizeof(DDCAPS) == 380, "DDCAPS is 380 bytes");
static_assert(sizeof(DDSCAPS2) == 16, "DDSCAPS2 is 16 bytes");

// The first character lands in the lowest byte, so the code reads in order in little-endian
// memory: 'D', 'X', 'T', '1' gives 0x31545844. The inner BYTE cast matters where char is signed:
// without it a character of 0x80 or above would be sign-extended over the bytes of the others.
#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
// The DXT formats store blocks of 4x4 pixels, 8 bytes a block for DXT1 and 16 for the other four.
// Surface sizes are therefore computed from blocks, with width and height rounded up to a multiple
// of 4.
#define FOURCC_DXT1 MAKEFOURCC('D', 'X', 'T', '1')
#define FOURCC_DXT2 MAKEFOURCC('D', 'X', 'T', '2')
#define FOURCC_DXT3 MAKEFOURCC('D', 'X', 'T', '3')
#define FOURCC_DXT4 MAKEFOURCC('D', 'X', 'T', '4')
#define FOURCC_DXT5 MAKEFOURCC('D', 'X', 'T', '5')
// Both formats keep two pixels in 4 bytes, with one U and one V shared by the pair; only the byte
// order differs: Y U Y V here, U Y V Y in the next.
#define FOURCC_YUY2 MAKEFOURCC('Y', 'U', 'Y', '2')
#define FOURCC_UYVY MAKEFOURCC('U', 'Y', 'V', 'Y')
// A private format of three bytes a pixel (blue, green, red) that a machine profile may list.
#define FOURCC_0888 MAKEFOURCC('0', '8', '8', '8')

// -- Surface description flags (DDSD_) --
#define DDSD_CAPS 0x00000001l
#define DDSD_HEIGHT 0x00000002l
#define DDSD_WIDTH 0x00000004l
#define DDSD_PITCH 0x00000008l
#define DDSD_BACKBUFFERCOUNT 0x00000020l
#define DDSD_ZBUFFERBITDEPTH 0x00000040l
#define DDSD_ALPHABITDEPTH 0x00000080l
#define DDSD_LPSURFACE 0x00000800l
#define DDSD_PIXELFORMAT 0x00001000l
#define DDSD_CKDESTOVERLAY 0x00002000l
#define DDSD_CKDESTBLT 0x00004000l
#define DDSD_CKSRCOVERLAY 0x00008000l
#define DDSD_CKSRCBLT 0x00010000l
#define DDSD_MIPMAPCOUNT 0x00020000l
#define DDSD_REFRESHRATE 0x00040000l
#define DDSD_LINEARSIZE 0x00080000l
#define DDSD_TEXTURESTAGE 0x00100000l
#define DDSD_FVF 0x00200000l
#define DDSD_SRCVBHANDLE 0x00400000l
#define DDSD_DEPTH 0x00800000l
// The low byte 0xee has bit 0 clear, so DDSD_CAPS is not part of this mask and has to be or-ed in
// where it is wanted.
#define DDSD_ALL 0x00fff9eel

// -- Surface capabilities (DDSCAPS_, DDSCAPS2_) --
#define DDSCAPS_ALPHA 0x00000002l
#define DDSCAPS_BACKBUFFER 0x00000004l
#define DDSCAPS_COMPLEX 0x00000008l
#define DDSCAPS_FLIP 0x00000010l
#define DDSCAPS_FRONTBUFFER 0x00000020l
#define DDSCAPS_OFFSCREENPLAIN 0x00000040l
#define DDSCAPS_OVERLAY 0x00000080l
#define DDSCAPS_PALETTE 0x00000100l
// A flippable primary combines this with DDSCAPS_FLIP and DDSCAPS_COMPLEX, 0x200 + 0x10 + 0x8 =
// 0x218, and gives its back buffer count under DDSD_BACKBUFFERCOUNT.
#define DDSCAPS_PRIMARYSURFACE 0x00000200l
#define DDSCAPS_SYSTEMMEMORY 0x00000800l
#define DDSCAPS_TEXTURE 0x00001000l
#define DDSCAPS_3DDEVICE 0x00002000l
#define DDSCAPS_VIDEOMEMORY 0x00004000l
#define DDSCAPS_VISIBLE 0x00008000l
#define DDSCAPS_WRITEONLY 0x00010000l
#define DDSCAPS_ZBUFFER 0x00020000l
#define DDSCAPS_OWNDC 0x00040000l
#define DDSCAPS_LIVEVIDEO 0x00080000l
#define DDSCAPS_HWCODEC 0x00100000l
#define DDSCAPS_MODEX 0x00200000l
#define DDSCAPS_MIPMAP 0x00400000l
#define DDSCAPS_ALLOCONLOAD 0x04000000l
#define DDSCAPS_VIDEOPORT 0x08000000l
// This and the next flag refine DDSCAPS_VIDEOMEMORY, telling the card's own memory from system
// memory that the card can reach. Neither goes with DDSCAPS_SYSTEMMEMORY.
#define DDSCAPS_LOCALVIDMEM 0x10000000l
#define DDSCAPS_NONLOCALVIDMEM 0x20000000l
#define DDSCAPS_STANDARDVGAMODE 0x40000000l
// Bit 31 makes the literal an unsigned long where long has 32 bits and a positive long where it
// has 64. Held in a DWORD it is 0x80000000 either way; in a signed 32-bit variable it would turn
// negative.
#define DDSCAPS_OPTIMIZED 0x80000000l

// The DDSCAPS2_ flags belong in dwCaps2. The same numbers mean something else in dwCaps: 0x10 is
// DDSCAPS2_TEXTUREMANAGE here and DDSCAPS_FLIP there.
#define DDSCAPS2_HARDWAREDEINTERLACE 0x00000002L
#define DDSCAPS2_HINTDYNAMIC 0x00000004L
#define DDSCAPS2_HINTSTATIC 0x00000008L
#define DDSCAPS2_TEXTUREMANAGE 0x00000010L
#define DDSCAPS2_OPAQUE 0x00000080L
#define DDSCAPS2_HINTANTIALIASING 0x00000100L
#define DDSCAPS2_CUBEMAP 0x00000200L
#define DDSCAPS2_CUBEMAP_POSITIVEX 0x00000400L
#define DDSCAPS2_CUBEMAP_NEGATIVEX 0x00000800L
#define DDSCAPS2_CUBEMAP_POSITIVEY 0x00001000L
#define DDSCAPS2_CUBEMAP_NEGATIVEY 0x00002000L
#define DDSCAPS2_CUBEMAP_POSITIVEZ 0x00004000L
#define DDSCAPS2_CUBEMAP_NEGATIVEZ 0x00008000L
// The sum of the six face bits, 0x400 to 0x8000, without DDSCAPS2_CUBEMAP (0x200) itself. A
// complete cube map needs both, 0xFE00.
#define DDSCAPS2_CUBEMAP_ALLFACES 0x0000FC00L
#define DDSCAPS2_MIPMAPSUBLEVEL 0x00010000L
#define DDSCAPS2_D3DTEXTUREMANAGE 0x00020000L
#define DDSCAPS2_DONOTPERSIST 0x00040000L

// -- Pixel format flags (DDPF_) --
#define DDPF_ALPHAPIXELS 0x00000001l
// Marks a surface that holds alpha alone, its depth in dwAlphaBitDepth. DDPF_ALPHAPIXELS instead
// says that colour pixels carry alpha bits as well.
#define DDPF_ALPHA 0x00000002l
#define DDPF_FOURCC 0x00000004l
#define DDPF_PALETTEINDEXED4 0x00000008l
#define DDPF_PALETTEINDEXEDTO8 0x00000010l
#define DDPF_PALETTEINDEXED8 0x00000020l
#define DDPF_RGB 0x00000040l
#define DDPF_COMPRESSED 0x00000080l
#define DDPF_RGBTOYUV 0x00000100l
#define DDPF_YUV 0x00000200l
#define DDPF_ZBUFFER 0x00000400l
#define DDPF_PALETTEINDEXED1 0x00000800l
#define DDPF_PALETTEINDEXED2 0x00001000l
#define DDPF_ZPIXELS 0x00002000l
#define DDPF_STENCILBUFFER 0x00004000l
#define DDPF_ALPHAPREMULT 0x00008000l
#define DDPF_LUMINANCE 0x00020000l
#define DDPF_BUMPLUMINANCE 0x00040000l
#define DDPF_BUMPDUDV 0x00080000l

// -- Driver capabilities (DDCAPS_, DDCAPS2_); values other than the two the shell tests are
// this platform's own --
#define DDCAPS_3D 0x00000001l
#define DDCAPS_BLT 0x00000040l
#define DDCAPS_BLTQUEUE 0x00000080l
#define DDCAPS_BLTFOURCC 0x00000100l
#define DDCAPS_BLTSTRETCH 0x00000200l
#define DDCAPS_GDI 0x00000400l
#define DDCAPS_PALETTE 0x00008000l
#define DDCAPS_ZBLTS 0x00100000l
#define DDCAPS_COLORKEY 0x00400000l
#define DDCAPS_BLTCOLORFILL 0x04000000l
#define DDCAPS_BLTDEPTHFILL 0x10000000l
#define DDCAPS_CANBLTSYSMEM 0x80000000l
// From here the bits belong in DDCAPS::dwCaps2, and values overlap with those of dwCaps:
// 0x00100000 is DDCAPS_ZBLTS in one word and DDCAPS2_NONLOCALVIDMEM in the other.
#define DDCAPS2_NO2DDURING3DSCENE 0x00000002l
#define DDCAPS2_CANRENDERWINDOWED 0x00080000l
#define DDCAPS2_NONLOCALVIDMEM 0x00100000l
#define DDCAPS2_FLIPINTERVAL 0x00200000l
#define DDCAPS2_FLIPNOVSYNC 0x00400000l
#define DDCAPS2_CANMANAGETEXTURE 0x00800000l
#define DDCAPS2_TEXMANINNONLOCALVIDMEM 0x01000000l
#define DDCAPS2_WIDESURFACES 0x00001000l

// -- Palette capabilities (DDPCAPS_) --
#define DDPCAPS_4BIT 0x00000001l
#define DDPCAPS_8BITENTRIES 0x00000002l
#define DDPCAPS_8BIT 0x00000004l
#define DDPCAPS_PRIMARYSURFACE 0x00000010l
#define DDPCAPS_ALLOW256 0x00000040l
#define DDPCAPS_1BIT 0x00000100l
#define DDPCAPS_2BIT 0x00000200l
#define DDPCAPS_ALPHA 0x00000400l

// -- Cooperative levels (DDSCL_) --
#define DDSCL_FULLSCREEN 0x00000001l
#define DDSCL_ALLOWREBOOT 0x00000002l
#define DDSCL_NOWINDOWCHANGES 0x00000004l
#define DDSCL_NORMAL 0x00000008l
// Exclusive mode goes together with DDSCL_FULLSCREEN, 0x11 in all, and is the alternative to
// DDSCL_NORMAL.
#define DDSCL_EXCLUSIVE 0x00000010l
#define DDSCL_ALLOWMODEX 0x00000040l
#define DDSCL_SETFOCUSWINDOW 0x00000080l
#define DDSCL_MULTITHREADED 0x00000400l
#define DDSCL_FPUSETUP 0x00000800l
#define DDSCL_FPUPRESERVE 0x00001000l

// -- Lock, flip, blit, status and wait flags --
#define DDLOCK_SURFACEMEMORYPTR 0x00000000L
#define DDLOCK_WAIT 0x00000001L
#define DDLOCK_READONLY 0x00000010L
#define DDLOCK_WRITEONLY 0x00000020L
#define DDLOCK_NOSYSLOCK 0x00000800L
#define DDLOCK_NOOVERWRITE 0x00001000L
#define DDLOCK_DISCARDCONTENTS 0x00002000L
#define DDLOCK_DONOTWAIT 0x00004000L

#define DDFLIP_WAIT 0x00000001L
#define DDFLIP_EVEN 0x00000002L
#define DDFLIP_ODD 0x00000004L
#define DDFLIP_NOVSYNC 0x00000008L
#define DDFLIP_DONOTWAIT 0x00000020L

#define DDBLT_COLORFILL 0x00000400l
#define DDBLT_DDFX 0x00000800l
#define DDBLT_KEYDEST 0x00002000l
#define DDBLT_KEYSRC 0x00008000l
#define DDBLT_ROP 0x00020000l
// The wait bits differ between the calls: 0x1 for Lock and Flip but 0x01000000 here, and DONOTWAIT
// has a different value in each of the three families. A flag of one family passed to another call
// compiles and asks for something else.
#define DDBLT_WAIT 0x01000000l
#define DDBLT_DEPTHFILL 0x02000000l
#define DDBLT_DONOTWAIT 0x08000000l

#define DDGBS_CANBLT 0x00000001l
// Asks whether earlier blits have finished, while DDGBS_CANBLT asks whether a new one could start
// now. DDERR_WASSTILLDRAWING is the "not yet" answer to either.
#define DDGBS_ISBLTDONE 0x00000002l
#define DDGFS_CANFLIP 0x00000001l
#define DDGFS_ISFLIPDONE 0x00000002l

#define DDWAITVB_BLOCKBEGIN 0x00000001l
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002l
#define DDWAITVB_BLOCKEND 0x00000004l

// -- Enumeration flags --
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002L
#define DDENUM_NONDISPLAYDEVICES 0x00000004L
#define DDEDM_REFRESHRATES 0x00000001l
#define DDEDM_STANDARDVGAMODES 0x00000002l
#define DDSDM_STANDARDVGAMODE 0x00000001l

// -- Callbacks --
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                          LPVOID lpContext, HMONITOR hm);
// Although the type is HRESULT, the result is one of the DDENUMRET_ values. DD_OK is 0, the same
// as DDENUMRET_CANCEL, so a callback that returns DD_OK out of habit ends the enumeration after
// its first mode.
typedef HRESULT(WINAPI* LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2 lpDDSurfaceDesc, LPVOID lpContext);
typedef HRESULT(WINAPI* LPDDENUMSURFACESCALLBACK7)(LPDIRECTDRAWSURFACE7 lpDDSurface,
                                                   LPDDSURFACEDESC2 lpDDSurfaceDesc, LPVOID lpContext);

// -- Entry points --
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
// guid: null (or the all-zero GUID) for the primary display driver. iid must be IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);

// -- Interfaces --
struct IDirectDraw7 : IUnknown {
    virtual HRESULT CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper, IUnknown* pUnkOuter) = 0;
    // The flags fix how many entries lpDDColorArray must supply: 256 for DDPCAPS_8BIT, 16 for
    // DDPCAPS_4BIT, 4 and 2 for the two smaller sizes. The array has no length argument, so a
    // shorter one would be read past its end.
    virtual HRESULT CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpDDColorArray,
                                  LPDIRECTDRAWPALETTE* lplpDDPalette, IUnknown* pUnkOuter) = 0;
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                                  IUnknown* pUnkOuter) = 0;
    virtual HRESULT EnumDisplayModes(DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPVOID lpContext,
                                     LPDDENUMMODESCALLBACK2 lpEnumModesCallback) = 0;
    virtual HRESULT FlipToGDISurface() = 0;
    // Hardware and emulation capabilities; either pointer may be null, neither both.
    virtual HRESULT GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) = 0;
    virtual HRESULT GetDisplayMode(LPDDSURFACEDESC2 lpDDSurfaceDesc2) = 0;
    virtual HRESULT GetMonitorFrequency(LPDWORD lpdwFrequency) = 0;
    // Total and free bytes of the video-memory pool that the capabilities select.
    virtual HRESULT GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) = 0;
    virtual HRESULT RestoreDisplayMode() = 0;
    // Has to come before surfaces are created; DDERR_NOCOOPERATIVELEVELSET is the result reserved
    // for a call made too early.
    virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) = 0;
    virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                                   DWORD dwFlags) = 0;
    virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    // Gives lost surfaces their memory back but not their pixels, so the program has to draw or
    // load the contents again.
    virtual HRESULT RestoreAllSurfaces() = 0;
};

struct IDirectDrawSurface7 : IUnknown {
    virtual HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) = 0;
    // A fill passes no source surface and takes its value from lpDDBltFx. A null rectangle stands
    // for the whole surface, and rectangles of different sizes ask for a stretch.
    virtual HRESULT Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect,
                        DWORD dwFlags, LPDDBLTFX lpDDBltFx) = 0;
    virtual HRESULT DeleteAttachedSurface(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) = 0;
    virtual HRESULT EnumAttachedSurfaces(LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) = 0;
    // Exchanges the memory behind the surfaces, not the objects: a pointer to the back buffer
    // still means the back buffer afterwards, now with other contents. A null override takes the
    // next surface in the chain.
    virtual HRESULT Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) = 0;
    // The attached surface with these capabilities (back buffer, next mip level, a cube face),
    // with a reference added.
    virtual HRESULT GetAttachedSurface(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) = 0;
    virtual HRESULT GetBltStatus(DWORD dwFlags) = 0;
    virtual HRESULT GetCaps(LPDDSCAPS2 lpDDSCaps) = 0;
    virtual HRESULT GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) = 0;
    virtual HRESULT GetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) = 0;
    virtual HRESULT GetDC(HDC* lphDC) = 0;
    virtual HRESULT GetFlipStatus(DWORD dwFlags) = 0;
    virtual HRESULT GetPalette(LPDIRECTDRAWPALETTE* lplpDDPalette) = 0;
    virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) = 0;
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) = 0;
    virtual HRESULT IsLost() = 0;
    // Pair each successful call with Unlock; lpSurface is valid only in between. With a rectangle,
    // lpSurface points at its top-left pixel while lPitch remains that of the whole surface: at 16
    // bits and a pitch of 1280, left 10 and top 2 start 2 x 1280 + 10 x 2 = 2580 bytes in.
    virtual HRESULT Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) = 0;
    virtual HRESULT ReleaseDC(HDC hDC) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) = 0;
    virtual HRESULT SetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) = 0;
    virtual HRESULT SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) = 0;
    virtual HRESULT Unlock(LPRECT lpRect) = 0;
    virtual HRESULT GetDDInterface(LPVOID* lplpDD) = 0;
};

struct IDirectDrawClipper : IUnknown {
    virtual HRESULT GetHWnd(HWND* lphWnd) = 0;
    virtual HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) = 0;
    virtual HRESULT IsClipListChanged(BOOL* lpbChanged) = 0;
};

struct IDirectDrawPalette : IUnknown {
    virtual HRESULT GetCaps(LPDWORD lpdwCaps) = 0;
    // The range dwBase to dwBase + dwNumEntries - 1 has to lie inside the palette, and lpEntries
    // needs room for dwNumEntries records: from base 12 of a 16-entry palette at most 4 can be
    // read.
    virtual HRESULT GetEntries(DWORD dwFlags, DWORD dwBase, DWORD dwNumEntries, LPPALETTEENTRY lpEntries) = 0;
    virtual HRESULT SetEntries(DWORD dwFlags, DWORD dwStartingEntry, DWORD dwCount, LPPALETTEENTRY lpEntries) = 0;
};

// Colour keys (SetColorKey / GetColorKey)
#define DDCKEY_COLORSPACE 0x00000001l
#define DDCKEY_DESTBLT 0x00000002l
#define DDCKEY_DESTOVERLAY 0x00000004l
// Selects which of a surface's keys is set or read. It does not switch keying on: a blit uses the
// source key only when it passes DDBLT_KEYSRC, which has another value, 0x8000 against 0x8.
#define DDCKEY_SRCBLT 0x00000008l
#define DDCKEY_SRCOVERLAY 0x00000010l
