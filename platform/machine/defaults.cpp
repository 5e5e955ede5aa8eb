// The default machine and the templates profiles start from.
#include <algorithm>

#include "machine/names.h"
#include "machine/templates.h"

namespace varnel::machine {

namespace {

// Builds in code the machine used when no profile is given, along with the driver, device and mode
// templates it is put together from. DefaultMachine first repairs the desktop values, then asks
// DisplayDriverTemplate for one primary driver, which combines capability blocks, a mode list,
// memory pools and one DeviceTemplate per Direct3D device. CardDriverTemplate builds a second kind
// of driver by taking the same parts and cutting them down. The functions return fresh values and
// share no mutable state, so a caller may change its copy freely.
constexpr uint32_t kMegabyte = 1024 * 1024;

// The optional is dereferenced without a test, so the name must be one that
// names::NamedPixelFormat knows; a new literal here needs a matching pixel format.
DDPIXELFORMAT Named(const char* name) { return *names::NamedPixelFormat(name); }

// Keeps the order of the list, which matters because Device holds its formats in enumeration
// order.
std::vector<DDPIXELFORMAT> NamedList(std::initializer_list<const char*> list) {
    std::vector<DDPIXELFORMAT> out;
    for (const char* n : list) out.push_back(Named(n));
    return out;
}

// Capabilities shared by lines and triangles.
D3DPRIMCAPS PrimCaps(bool hardware) {
    D3DPRIMCAPS c{};
    c.dwSize = sizeof(D3DPRIMCAPS);
    c.dwMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    c.dwRasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL |
                     D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ZBIAS;
    // Range-based fog is offered by the kinds that are not hardware; the Null kind counts among
    // them.
    if (!hardware) c.dwRasterCaps |= D3DPRASTERCAPS_FOGRANGE;
    c.dwZCmpCaps = 0xFF;     // NEVER .. ALWAYS
    c.dwAlphaCmpCaps = 0xFF;
    c.dwSrcBlendCaps = 0x1FFF;  // ZERO .. BOTHINVSRCALPHA
    // Clearing the top three of the thirteen bits leaves 0x3FF, that is ZERO to INVDESTCOLOR:
    // these three modes are offered for the source factor alone.
    c.dwDestBlendCaps = 0x1FFF & ~(D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BOTHSRCALPHA |
                                   D3DPBLENDCAPS_BOTHINVSRCALPHA);
    c.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARFLATRGB |
                    D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAFLATBLEND |
                    D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGFLAT | D3DPSHADECAPS_FOGGOURAUD;
    c.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_TRANSPARENCY |
                      D3DPTEXTURECAPS_BORDER | D3DPTEXTURECAPS_ALPHAPALETTE | D3DPTEXTURECAPS_PROJECTED |
                      D3DPTEXTURECAPS_CUBEMAP;
    // Hardware kinds ask for power-of-two texture sizes, and NONPOW2CONDITIONAL is not set to
    // relax that.
    if (hardware) c.dwTextureCaps |= D3DPTEXTURECAPS_POW2;
    c.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR | D3DPTFILTERCAPS_MIPNEAREST |
                            D3DPTFILTERCAPS_MIPLINEAR | D3DPTFILTERCAPS_LINEARMIPNEAREST |
                            D3DPTFILTERCAPS_LINEARMIPLINEAR | D3DPTFILTERCAPS_MINFPOINT |
                            D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.dwTextureBlendCaps = D3DPTBLENDCAPS_DECAL | D3DPTBLENDCAPS_MODULATE | D3DPTBLENDCAPS_DECALALPHA |
                           D3DPTBLENDCAPS_MODULATEALPHA | D3DPTBLENDCAPS_COPY | D3DPTBLENDCAPS_ADD;
    c.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                             D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
    return c;
}

// Every stage operation of the fixed-function pipeline except bump-environment mapping.
constexpr uint32_t kTextureOps = 0x00FFFFFF & ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);

// Every device transforms and lights untransformed vertices (platform/vertex): the software
// devices with as many lights as a program enables, the hardware one with a fixed number.
constexpr uint32_t kVertexProcessing = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_VERTEXFOG |
                                       D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                                       D3DVTXPCAPS_LOCALVIEWER;
// The largest 32-bit count stands for no limit. DeviceTemplate gives it to each kind first, and
// the T&L kind then lowers it.
constexpr uint32_t kUnlimitedLights = 0xFFFFFFFFu;

}  // namespace

// Fills in values common to the device kinds, then lets the switch add or override what is
// particular to one. The switch must stay after the common part: Reference replaces the render
// depths and TnLHal replaces the light and matrix limits set before it. Null takes the software
// side of each hardware choice.
Device DeviceTemplate(DeviceKind kind) {
    const bool hardware = kind == DeviceKind::Hal || kind == DeviceKind::TnLHal;
    Device d;
    d.kind = kind;
    D3DDEVICEDESC7& c = d.desc;
    c = D3DDEVICEDESC7{};
    c.dpcLineCaps = PrimCaps(hardware);
    c.dpcTriCaps = PrimCaps(hardware);
    c.dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
    c.dwDeviceZBufferBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
    c.dwMinTextureWidth = c.dwMinTextureHeight = 1;
    c.dwMaxTextureWidth = c.dwMaxTextureHeight = 2048;
    c.dwMaxTextureRepeat = hardware ? 2048 : 32768;
    // A 2048 x 1 texture has a ratio of 2048, so on hardware this limit rules out no size that the
    // maximum width and height allow.
    c.dwMaxTextureAspectRatio = hardware ? 2048 : 0;
    c.dwMaxAnisotropy = 1;
    // The hardware guard band runs from -2048 to 2047 on both axes, the software one from -32768
    // to 32767.
    c.dvGuardBandLeft = hardware ? -2048.0f : -32768.0f;
    c.dvGuardBandTop = hardware ? -2048.0f : -32768.0f;
    c.dvGuardBandRight = hardware ? 2047.0f : 32767.0f;
    c.dvGuardBandBottom = hardware ? 2047.0f : 32767.0f;
    c.dwStencilCaps = 0xFF;  // KEEP .. DECR
    c.dwFVFCaps = 8;         // texture coordinate sets
    c.dwTextureOpCaps = kTextureOps;
    c.wMaxTextureBlendStages = 8;
    // All eight blend stages exist on hardware too, but only two of them can have a texture at the
    // same time.
    c.wMaxSimultaneousTextures = hardware ? 2 : 8;
    c.dvMaxVertexW = 1.0e10f;
    // Derived from the kind, so the description and the kind name the same device.
    c.deviceGUID = DeviceGuid(kind);
    c.dwVertexProcessingCaps = kVertexProcessing;
    c.dwMaxActiveLights = kUnlimitedLights;
    c.wMaxUserClipPlanes = 6;
    c.wMaxVertexBlendMatrices = 4;
    const uint32_t common = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
                            D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                            D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX;
    switch (kind) {
    case DeviceKind::Rgb:
        d.name = "RGB Emulation";
        d.description = "Software rendering in system memory";
        c.dwDevCaps = common | D3DDEVCAPS_TEXTURESYSTEMMEMORY;
        // Formats without stencil read differently in the shell's menu ("ZBuffer 16 bits",
        // "ZBuffer 32 bits"): a 24-bit Z in 32 bits would read as a second "32 bits".
        d.zBufferFormats = NamedList({"D16", "D24S8", "D32"});
        break;
    case DeviceKind::Reference:
        d.name = "Reference Rasterizer";
        d.description = "Reference rasterizer: exact and slow";
        c.dwDevCaps = common | D3DDEVCAPS_TEXTURESYSTEMMEMORY;
        // Replaces the common value in order to add 24-bit render targets.
        c.dwDeviceRenderBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
        c.dpcTriCaps.dwRasterCaps |= D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
        // Lines and triangles start with equal raster caps, so copying the extended triangle value
        // gives lines the same fog modes. It has to follow the line above.
        c.dpcLineCaps.dwRasterCaps = c.dpcTriCaps.dwRasterCaps;
        d.zBufferFormats = NamedList({"D16", "D15S1", "D24X8", "D24S8", "D24X4S4", "D32"});
        break;
    case DeviceKind::Hal:
    case DeviceKind::TnLHal:
        d.name = kind == DeviceKind::Hal ? "Direct3D HAL" : "Direct3D T&L HAL";
        d.description = kind == DeviceKind::Hal ? "Hardware rasterization"
                                                : "Hardware transform, lighting and rasterization";
        // Unlike the software kinds, these do not set TEXTURESYSTEMMEMORY: textures come from
        // local or non-local video memory.
        c.dwDevCaps = common | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                      D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_TEXTURENONLOCALVIDMEM |
                      D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_CANBLTSYSTONONLOCAL;
        if (kind == DeviceKind::TnLHal) {
            // A card of the time: eight lights, blending between two matrices.
            c.dwDevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
            c.dwMaxActiveLights = 8;
            c.wMaxVertexBlendMatrices = 2;
        }
        d.zBufferFormats = NamedList({"D16", "D24S8", "D32"});
        break;
    case DeviceKind::Null:
        d.name = "Null device";
        d.description = "Accepts every call and draws nothing";
        // No texture memory flag is set, and both format lists stay empty because the texture list
        // below is skipped for this kind.
        c.dwDevCaps = common;
        break;
    }
    if (kind != DeviceKind::Null)
        d.textureFormats = NamedList({"R5G6B5", "X1R5G5B5", "A1R5G5B5", "A4R4G4B4", "X8R8G8B8", "A8R8G8B8", "P8", "P4",
                                      "L8", "A8L8", "A4L4", "V8U8", "L6V5U5", "X8L8V8U8", "DXT1", "DXT2", "DXT3",
                                      "DXT4", "DXT5", "YUY2", "UYVY"});
    return d;
}

// Capabilities of the primary display's hardware. The video memory totals in the structure stay
// zero here, since the sizes are kept in the driver's memory pools.
DDCAPS DisplayHardwareCaps() {
    DDCAPS c{};
    c.dwSize = sizeof(DDCAPS);
    c.dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL | DDCAPS_BLTFOURCC |
               DDCAPS_BLTSTRETCH | DDCAPS_CANBLTSYSMEM | DDCAPS_COLORKEY | DDCAPS_GDI | DDCAPS_PALETTE |
               DDCAPS_ZBLTS;
    c.dwCaps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC | DDCAPS2_FLIPINTERVAL | DDCAPS2_NONLOCALVIDMEM |
                DDCAPS2_CANMANAGETEXTURE | DDCAPS2_TEXMANINNONLOCALVIDMEM | DDCAPS2_WIDESURFACES;
    c.dwPalCaps = DDPCAPS_4BIT | DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_PRIMARYSURFACE;
    c.dwZBufferBitDepths = DDBD_16 | DDBD_24 | DDBD_32;
    c.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP |
                       DDSCAPS_FRONTBUFFER | DDSCAPS_MIPMAP | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE |
                       DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY |
                       DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM | DDSCAPS_ZBUFFER;
    return c;
}

// Starts from the display's capabilities and removes what the card lacks, so a flag added to
// DisplayHardwareCaps also reaches the card unless it is masked out here.
DDCAPS CardHardwareCaps() {
    DDCAPS c = DisplayHardwareCaps();
    c.dwCaps &= ~(DDCAPS_GDI | DDCAPS_PALETTE | DDCAPS_COLORKEY);
    // Assigned rather than masked, so new display flags do not carry over in this field.
    // CANRENDERWINDOWED is among those dropped, which fits a card that renders full screen only.
    c.dwCaps2 = DDCAPS2_FLIPNOVSYNC | DDCAPS2_CANMANAGETEXTURE;
    c.dwPalCaps = 0;
    c.ddsCaps.dwCaps &= ~(DDSCAPS_NONLOCALVIDMEM | DDSCAPS_PALETTE);
    return c;
}

// Capabilities of the software emulation layer, shared by both driver templates. It has no
// DDCAPS_3D, and its surface flags name system memory but no video memory, flipping or primary
// surface.
DDCAPS EmulationCaps() {
    DDCAPS c{};
    c.dwSize = sizeof(DDCAPS);
    c.dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL | DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH |
               DDCAPS_CANBLTSYSMEM | DDCAPS_COLORKEY | DDCAPS_GDI | DDCAPS_PALETTE | DDCAPS_ZBLTS;
    c.dwPalCaps = DDPCAPS_4BIT | DDPCAPS_8BIT | DDPCAPS_ALLOW256;
    c.dwZBufferBitDepths = DDBD_16 | DDBD_24 | DDBD_32;
    c.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP | DDSCAPS_OFFSCREENPLAIN |
                       DDSCAPS_PALETTE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER;
    return c;
}

// Lists the standard sizes that fit the given one in both directions, plus the given size itself.
// For 1366 x 768 the sizes are 640 x 480, 800 x 600, 1024 x 768 and 1366 x 768, which gives two
// 8-bit, four 16-bit and four 32-bit modes, ten in all.
std::vector<DisplayMode> StandardModes(uint32_t width, uint32_t height, uint32_t refreshHz) {
    static constexpr uint32_t kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 960},
                                             {1280, 1024}, {1400, 1050}, {1600, 1200}, {1920, 1080}, {1920, 1200},
                                             {2048, 1536}, {2560, 1440}, {2560, 1600}, {3840, 2160}};
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& s : kSizes)
        if (s[0] <= width && s[1] <= height) sizes.emplace_back(s[0], s[1]);
    // Adds the desktop's own size unless the table already supplied it, so it is listed once. It
    // also keeps the list from being empty when the desktop is smaller than 640 x 480.
    if (std::find(sizes.begin(), sizes.end(), std::pair{width, height}) == sizes.end())
        sizes.emplace_back(width, height);
    // Orders by width, then height, so 1280 x 960 comes before 1280 x 1024. The 8-bit loop below
    // relies on this to pick the two smallest sizes.
    std::sort(sizes.begin(), sizes.end());

    std::vector<DisplayMode> modes;
    for (size_t i = 0; i < sizes.size() && i < 2; ++i)  // a few 8-bit modes
        modes.push_back({sizes[i].first, sizes[i].second, 8, refreshHz});
    for (uint32_t bpp : {16u, 32u})
        for (const auto& s : sizes) modes.push_back({s.first, s.second, bpp, refreshHz});
    return modes;
}

Desktop NormaliseDesktop(const Desktop& screen) {
    Desktop d = screen;
    // One zero dimension replaces both, so 1920 x 0 becomes 1024 x 768 and not a mix of real and
    // fallback values.
    if (d.width == 0 || d.height == 0) {
        d.width = 1024;
        d.height = 768;
    }
    // Depths other than 8, 16 and 32 become 32; a 24-bit screen is therefore treated as 32-bit,
    // which matches the depths StandardModes offers.
    if (d.bpp == 24 || (d.bpp != 8 && d.bpp != 16 && d.bpp != 32)) d.bpp = 32;
    if (d.refreshHz == 0) d.refreshHz = 60;
    return d;
}

uint32_t DesktopSurfaceBytes(const Desktop& desktop) {
    // The product is taken in 64 bits because it counts bits before the division: 16384 x 8192 x
    // 32 is already 2^32. For 1024 x 768 x 32 the result is 3145728 bytes.
    return static_cast<uint32_t>(uint64_t{desktop.width} * desktop.height * desktop.bpp / 8);
}

// Expects a desktop that has been through NormaliseDesktop, because its size and refresh rate go
// straight into the mode list.
Driver DisplayDriverTemplate(const Desktop& desktop) {
    Driver d;
    d.primary = true;
    d.description = "Primary Display Driver";
    d.name = "display";
    d.halCaps = DisplayHardwareCaps();
    d.helCaps = EmulationCaps();
    d.modes = StandardModes(desktop.width, desktop.height, desktop.refreshHz);
    d.video.total = 64 * kMegabyte;
    const uint32_t desktopBytes = DesktopSurfaceBytes(desktop);
    // The test keeps the unsigned subtraction from wrapping when the desktop needs the whole pool.
    // With 1024 x 768 x 32, 67108864 - 3145728 leaves 63963136 bytes; with 7680 x 4320 x 32
    // nothing is left.
    d.video.free = d.video.total > desktopBytes ? d.video.total - desktopBytes : 0;
    d.agp = {16 * kMegabyte, 16 * kMegabyte};
    // This is the order in which the devices are enumerated. The Null kind is left out.
    for (DeviceKind k : {DeviceKind::Rgb, DeviceKind::Reference, DeviceKind::Hal, DeviceKind::TnLHal})
        d.devices.push_back(DeviceTemplate(k));
    return d;
}

Driver CardDriverTemplate() {
    Driver d;
    d.primary = false;
    // A driver that is not primary is identified by its GUID, so this must differ from that of any
    // other driver in the same machine.
    d.guid = GUID{0x3D0C4A7Eu, 0x5E11, 0x4C3A, {0x8D, 0x20, 0x56, 0x61, 0x72, 0x6E, 0x65, 0x6C}};
    d.description = "3D Accelerator";
    d.name = "accel";
    d.halCaps = CardHardwareCaps();
    d.helCaps = EmulationCaps();
    // Keeps the 16-bit modes only: 640 x 480, 800 x 600 and 1024 x 768, all at 60 Hz.
    for (const auto& m : StandardModes(1024, 768, 60))
        if (m.bpp == 16) d.modes.push_back(m);
    // The pool is wholly free because no desktop surface lives on this card. The agp pool keeps
    // its default total of 0, meaning none.
    d.video = {16 * kMegabyte, 16 * kMegabyte};
    d.devices.push_back(DeviceTemplate(DeviceKind::Rgb));
    Device hal = DeviceTemplate(DeviceKind::Hal);
    hal.desc.dwDeviceRenderBitDepth = DDBD_16;
    // With no AGP pool, the flags for texturing from non-local memory and copying into it have to
    // go as well.
    hal.desc.dwDevCaps &= ~(D3DDEVCAPS_TEXTURENONLOCALVIDMEM | D3DDEVCAPS_CANBLTSYSTONONLOCAL);
    hal.desc.dwMaxTextureWidth = hal.desc.dwMaxTextureHeight = 256;
    hal.zBufferFormats = NamedList({"D16"});
    d.devices.push_back(hal);
    return d;
}

Machine DefaultMachine(const Desktop& screen) {
    Machine m;
    m.name = "default";
    // Must come before the driver is built, which takes its modes and free video memory from the
    // repaired desktop. Version, registry and faults keep their defaults.
    m.desktop = NormaliseDesktop(screen);
    m.drivers.push_back(DisplayDriverTemplate(m.desktop));
    return m;
}

// The driver's own 16-bit layout matters only for 16 bits per pixel. A depth not listed gets the
// 32-bit format rather than an error.
DDPIXELFORMAT DisplayFormat(const Driver& driver, uint32_t bpp) {
    switch (bpp) {
    case 8: return Named("P8");
    case 16: return Named(driver.rgb16 == Rgb16::X1R5G5B5 ? "X1R5G5B5" : "R5G6B5");
    case 24: return Named("R8G8B8");
    default: return Named("X8R8G8B8");
    }
}

}  // namespace varnel::machine
