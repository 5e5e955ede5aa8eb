// The machine module: the default machine, profile reading and its error messages, the test
// profiles, and Initialise with VARNEL_MACHINE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/machine.h"
#include "machine/names.h"
#include "machine/templates.h"
#include "pixel/pixel.h"

namespace machine = varnel::machine;
using machine::DeviceKind;

namespace {

// Builds a path under the source tree's tests/profiles. VARNEL_SOURCE_DIR takes precedence over
// the directory compiled in as MACHINE_TEST_SOURCE_DIR, and a variable set to an empty string
// counts as unset. Nothing is looked up on disk, so a test can also ask for the path of a profile
// that does not exist.
std::string ProfilePath(const std::string& name) {
    const char* root = std::getenv("VARNEL_SOURCE_DIR");
    return std::string(root && *root ? root : MACHINE_TEST_SOURCE_DIR) + "/tests/profiles/" + name;
}

// Slurps the file through its stream buffer. A file that cannot be opened gives an empty string
// and no error of its own, so a wrong path does not show up here.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses a profile that is expected to be valid, on a fixed 1024x768 screen of 32 bits at 60 Hz,
// so a desktop value the profile leaves out is predictable. EXPECT is used because gtest's ASSERT
// macros need a function returning void; after a failure the caller goes on with whatever the
// machine holds.
machine::Machine Load(const std::string& text) {
    machine::Machine m;
    std::string error;
    EXPECT_TRUE(machine::LoadFromJson(text, machine::Desktop{1024, 768, 32, 60}, &m, &error)) << error;
    return m;
}

// The counterpart of Load for profiles that must be refused. It uses the overload without a screen
// and hands back the message for the caller to search. If the profile loads after all, the failure
// is recorded together with its text and the caller still gets the string.
std::string LoadError(const std::string& text) {
    machine::Machine m;
    std::string error;
    EXPECT_FALSE(machine::LoadFromJson(text, &m, &error)) << text;
    return error;
}

// Writes the modes in the driver's order as "640x480x16 800x600x16 ", with a blank after the last
// one too. A search for a mode with its trailing blank therefore matches the whole depth. Refresh
// rates are left out, so tests check them separately.
std::string ModeList(const machine::Driver& d) {
    std::string s;
    for (const auto& m : d.modes)
        s += std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.bpp) + " ";
    return s;
}

// Returns the first device of the kind, or null when the driver has none. The pointer goes into
// the driver's own list and is valid only as long as that driver lives and its list is unchanged.
const machine::Device* FindDevice(const machine::Driver& d, DeviceKind kind) {
    for (const auto& dev : d.devices)
        if (dev.kind == kind) return &dev;
    return nullptr;
}

}  // namespace

// -- The default machine --

TEST(DefaultMachine, ModesRunFromVgaUpToTheScreenWithAFewEightBitModes) {
    const machine::Machine m = machine::DefaultMachine({1280, 1024, 32, 60});
    ASSERT_EQ(m.drivers.size(), 1u);
    // The comparison fixes the order as well as the contents: modes are grouped by depth, and
    // inside a depth they grow by width and then height, so 1280x960 comes before 1280x1024. The
    // 8-bit group stops at 800x600 while the other two go up to the screen's size.
    EXPECT_EQ(ModeList(m.drivers[0]),
              "640x480x8 800x600x8 "
              "640x480x16 800x600x16 1024x768x16 1152x864x16 1280x960x16 1280x1024x16 "
              "640x480x32 800x600x32 1024x768x32 1152x864x32 1280x960x32 1280x1024x32 ");
    // An unusual screen size is offered as a mode of its own.
    const machine::Machine wide = machine::DefaultMachine({1366, 768, 32, 60});
    EXPECT_NE(ModeList(wide.drivers[0]).find("1366x768x16 "), std::string::npos);
    // 1152 columns would fit into 1366, but 864 lines do not fit into 768: a mode has to fit the
    // screen in both directions.
    EXPECT_EQ(ModeList(wide.drivers[0]).find("1152x864"), std::string::npos);
}

TEST(DefaultMachine, DesktopFromTheRealScreenOrTheFallback) {
    // The second row shows a usable screen taken over unchanged, refresh rate included. The
    // all-zero row stands for no known screen and gives 1024x768 with 32 bits at 60 Hz.
    struct Case {
        machine::Desktop screen;
        machine::Desktop expected;
    } cases[] = {
        {{1280, 1024, 24, 60}, {1280, 1024, 32, 60}},  // 24-bit X screens store four bytes a pixel
        {{800, 600, 16, 75}, {800, 600, 16, 75}},
        {{0, 0, 0, 0}, {1024, 768, 32, 60}},
    };
    for (const Case& c : cases) {
        const machine::Machine m = machine::DefaultMachine(c.screen);
        EXPECT_EQ(m.desktop.width, c.expected.width);
        EXPECT_EQ(m.desktop.height, c.expected.height);
        EXPECT_EQ(m.desktop.bpp, c.expected.bpp);
        EXPECT_EQ(m.desktop.refreshHz, c.expected.refreshHz);
    }
}

TEST(DefaultMachine, OneWindowedDriverWithSharedVideoMemoryAndFourDevices) {
    const machine::Machine m = machine::DefaultMachine({1024, 768, 32, 60});
    const machine::Driver& d = m.drivers[0];
    EXPECT_TRUE(d.primary);
    EXPECT_TRUE(d.halCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_TRUE(d.halCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC);
    EXPECT_EQ(d.halCaps.dwSize, 380u);
    EXPECT_EQ(d.video.total, 64u << 20);
    // The desktop surface takes 1024 * 768 * 4 = 3145728 bytes, so 63963136 of the 67108864 bytes
    // are left.
    EXPECT_EQ(d.video.free, (64u << 20) - 1024u * 768 * 4);  // the desktop holds the rest
    // Without a pool of its own for depth buffers, the driver has the shared arrangement that the
    // test's name speaks of; a profile gets a separate pool through its "zbuffer" memory entry.
    EXPECT_FALSE(d.zbuffer.has_value());
    EXPECT_EQ(d.agp.total, 16u << 20);

    // This has to stop the test on a wrong count, because the code below indexes the list up to 3.
    // The order matters as well: further down, 0, 2 and 3 are used as the RGB, HAL and T&L HAL
    // devices.
    ASSERT_EQ(d.devices.size(), 4u);
    const char* names[] = {"RGB Emulation", "Reference Rasterizer", "Direct3D HAL", "Direct3D T&L HAL"};
    const DeviceKind kinds[] = {DeviceKind::Rgb, DeviceKind::Reference, DeviceKind::Hal, DeviceKind::TnLHal};
    for (int i = 0; i < 4; ++i) {
        const machine::Device& dev = d.devices[i];
        EXPECT_EQ(dev.name, names[i]);
        EXPECT_EQ(dev.kind, kinds[i]);
        EXPECT_TRUE(dev.desc.deviceGUID == machine::DeviceGuid(kinds[i]));
        // Masking and comparing with the same pair demands both depths; a plain test of the masked
        // value would pass with one of them. Further depths in the field are allowed.
        EXPECT_EQ(dev.desc.dwDeviceRenderBitDepth & (DDBD_16 | DDBD_32), DDBD_16 | DDBD_32) << names[i];
        EXPECT_TRUE(dev.desc.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPNEAREST) << names[i];
        EXPECT_TRUE(dev.desc.dpcTriCaps.dwZCmpCaps & D3DPCMPCAPS_ALWAYS) << names[i];
        EXPECT_EQ(dev.desc.dwMinTextureWidth, 1u);
        EXPECT_EQ(dev.desc.dwMaxTextureWidth, 2048u);
        EXPECT_EQ(dev.desc.dpcTriCaps.dwSize, sizeof(D3DPRIMCAPS));
        EXPECT_GE(dev.zBufferFormats.size(), 3u);
        EXPECT_LE(dev.zBufferFormats.size(), 8u);
        EXPECT_EQ(dev.textureFormats.size(), 21u);
    }
    const uint32_t halMemory =
        D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_TEXTURENONLOCALVIDMEM;
    // All three memory flags must be present, hence the comparison with the full mask and not with
    // zero.
    EXPECT_EQ(d.devices[2].desc.dwDevCaps & halMemory, halMemory);
    EXPECT_EQ(d.devices[3].desc.dwDevCaps & halMemory, halMemory);
    // The transform-and-lighting flag is what must differ between the two HAL entries: absent from
    // the plain one, present in the other.
    EXPECT_FALSE(d.devices[2].desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_TRUE(d.devices[3].desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_FALSE(d.devices[0].desc.dwDevCaps & D3DDEVCAPS_TEXTUREVIDEOMEMORY);
}

TEST(DefaultMachine, EveryNamedFormatIsOneThePixelModuleKnows) {
    // Checks two tables against each other: a name is turned into a DDPIXELFORMAT, the pixel
    // module identifies that structure from its contents, and its own name for the result must be
    // the one started from. A format added to the names module but not to the pixel module fails
    // here.
    for (const char* name : machine::names::PixelFormatNames()) {
        const auto pf = machine::names::NamedPixelFormat(name);
        ASSERT_TRUE(pf) << name;
        const auto f = varnel::pixel::Identify(*pf);
        ASSERT_NE(f, varnel::pixel::Format::Unknown) << name;
        // This one name does not have to survive the round trip. Its format must still be
        // recognised, but the pixel module may call it something else.
        if (std::string(name) != "0888") {
            EXPECT_STREQ(varnel::pixel::Name(f), name);
        }
    }
    // The default devices' lists hold the formats of a typical card, in this order.
    const machine::Device hal = machine::DeviceTemplate(DeviceKind::Hal);
    // Joining the names checks contents and order in one comparison. The expected string has 21
    // entries, the same number the default machine's devices are checked for above.
    std::string list;
    for (const DDPIXELFORMAT& pf : hal.textureFormats) list += std::string(varnel::pixel::Name(varnel::pixel::Identify(pf))) + " ";
    EXPECT_EQ(list,
              "R5G6B5 X1R5G5B5 A1R5G5B5 A4R4G4B4 X8R8G8B8 A8R8G8B8 P8 P4 L8 A8L8 A4L4 V8U8 L6V5U5 X8L8V8U8 "
              "DXT1 DXT2 DXT3 DXT4 DXT5 YUY2 UYVY ");
}

TEST(DefaultMachine, DepthFormatsPutDepthHighAndStencilLow) {
    struct Case {
        const char* name;
        DWORD zMask, stencilMask;
    } cases[] = {
        {"D16", 0xFFFF, 0},           {"D15S1", 0xFFFE, 0x0001},       {"D24X8", 0xFFFFFF00, 0},
        {"D24S8", 0xFFFFFF00, 0xFF}, {"D24X4S4", 0xFFFFFF00, 0x0F}, {"D32", 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        const auto pf = machine::names::NamedPixelFormat(c.name);
        ASSERT_TRUE(pf) << c.name;
        EXPECT_EQ(pf->dwZBitMask, c.zMask) << c.name;
        EXPECT_EQ(pf->dwStencilBitMask, c.stencilMask) << c.name;
        // The rasterizers read the same positions from the masks.
        const varnel::pixel::DepthLayout l = varnel::pixel::DepthLayoutOf(*pf);
        // Rebuilds the mask from width and position. For D15S1, 15 bits give 0x7FFF, and shifted
        // up by 1 that is 0xFFFE. A width of 32 is handled apart because shifting a 32-bit value
        // by 32 is undefined in C++.
        EXPECT_EQ(((l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) << l.zShift), c.zMask) << c.name;
        // A format without stencil must report zero stencil bits; its shift is then not looked at.
        // For D24X4S4, 4 bits at position 0 give 0x0F.
        EXPECT_EQ(l.sBits ? ((1u << l.sBits) - 1u) << l.sShift : 0u, c.stencilMask) << c.name;
    }
}

// -- Profiles --

TEST(Profile, EveryFieldIsRead) {
    // The profile mixes the accepted notations on purpose: sizes as "4MB", as a plain number and
    // as a hexadecimal string, modes as strings with or without "@rate" and as an object, devices
    // as a bare kind or an object. The text sits in a raw string, which ends at the first closing
    // parenthesis followed by a quote, so that pair must not occur inside the JSON.
    const machine::Machine m = Load(R"({
      "name": "everything",
      "desktop": {"width": 800, "height": 600, "bpp": 16, "refresh": 85},
      "windows": {"major": 4, "minor": 0, "build": 950, "platformId": 1, "servicePack": " B "},
      "registry": {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX": {"DXSDK Samples Path": "/opt/sdk"}},
      "drivers": [
        {"description": "Card", "name": "card", "rgb16": "X1R5G5B5",
         "hardwareCaps": {"caps2": {"remove": ["DDCAPS2_FLIPNOVSYNC"]}, "zbufferDepths": [16]},
         "emulationCaps": {"caps": 0},
         "memory": {"video": {"total": "4MB", "free": 1000000}, "zbuffer": {"total": "512KB"},
                    "agp": {"total": "0x100000"}},
         "modes": ["640x480x16", "800x600x32@72", {"width": 512, "height": 384, "bpp": 8}],
         "devices": ["rgb", {"kind": "hal", "name": "Card HAL", "description": "fast",
                             "caps": {"renderDepths": [16], "maxTextureWidth": 256,
                                      "textureCaps": {"add": ["D3DPTEXTURECAPS_SQUAREONLY"]},
                                      "triangle": {"zCmpCaps": ["D3DPCMPCAPS_LESS"]},
                                      "guardBand": [-1, -2, 3, 4], "maxActiveLights": 4,
                                      "vertexProcessingCaps": {"remove": ["D3DVTXPCAPS_LOCALVIEWER"]},
                                      "maxUserClipPlanes": 2, "maxVertexBlendMatrices": 0},
                             "zbufferFormats": ["D16", {"flags": ["DDPF_ZBUFFER"], "bitCount": 32,
                                                        "masks": [0, "0xFFFFFFFF", 0, 0]}],
                             "textureFormats": ["R5G6B5", "DXT1"]}]},
        {"guid": "{01234567-89AB-CDEF-0123-456789ABCDEF}", "type": "secondaryDisplay",
         "modes": ["640x480x16"], "devices": []}
      ],
      "faults": {"failSurfaceCreation": 3, "failOutOfVideoMemory": 4, "failDeviceCreation": 5,
                 "failDirectDrawCreation": 6, "failCooperativeLevel": 7, "failDisplayMode": 8,
                 "failVertexBufferCreation": 9, "loseSurfacesAtFrames": [10, 20]}
    })");
    EXPECT_EQ(m.name, "everything");
    EXPECT_EQ(m.desktop.refreshHz, 85u);
    EXPECT_EQ(m.version.build, 950u);
    // The blanks around the letter must survive; the string is taken as written, not trimmed.
    EXPECT_EQ(m.version.servicePack, " B ");
    EXPECT_EQ(m.registry.at("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX").at("DXSDK Samples Path"), "/opt/sdk");
    ASSERT_EQ(m.drivers.size(), 2u);
    const machine::Driver& d = m.drivers[0];
    EXPECT_EQ(d.description, "Card");
    EXPECT_EQ(d.rgb16, machine::Rgb16::X1R5G5B5);
    // An object with "add" or "remove" edits the template's bits, whereas a plain list replaces
    // them: zCmpCaps below ends up with D3DPCMPCAPS_LESS alone.
    EXPECT_FALSE(d.halCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC);
    EXPECT_TRUE(d.halCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);  // the template's other bits stay
    EXPECT_EQ(d.halCaps.dwZBufferBitDepths, static_cast<DWORD>(DDBD_16));
    EXPECT_EQ(d.helCaps.dwCaps, 0u);
    EXPECT_EQ(d.video.total, 4u << 20);
    // An explicit free size is kept as given. It has to leave room for the desktop: 4194304 - 800
    // * 600 * 2 = 3234304 bytes is the most this profile could state.
    EXPECT_EQ(d.video.free, 1000000u);
    ASSERT_TRUE(d.zbuffer);
    // With "free" left out, the whole pool of 524288 bytes is free; the desktop's surface is not
    // taken from this one.
    EXPECT_EQ(d.zbuffer->free, 512u * 1024);
    EXPECT_EQ(d.agp.total, 0x100000u);
    EXPECT_EQ(ModeList(d), "640x480x16 800x600x32 512x384x8 ");
    EXPECT_EQ(d.modes[1].refreshHz, 72u);
    EXPECT_EQ(d.modes[0].refreshHz, 85u);  // the desktop's rate
    ASSERT_EQ(d.devices.size(), 2u);
    const machine::Device& hal = d.devices[1];
    EXPECT_EQ(hal.name, "Card HAL");
    EXPECT_EQ(hal.desc.dwDeviceRenderBitDepth, static_cast<DWORD>(DDBD_16));
    EXPECT_EQ(hal.desc.dwMaxTextureWidth, 256u);
    // Setting the maximum width does not touch the height, which keeps the template's 2048.
    EXPECT_EQ(hal.desc.dwMaxTextureHeight, 2048u);
    EXPECT_TRUE(hal.desc.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
    // textureCaps stands directly under "caps" and so reaches the line and the triangle
    // capabilities alike. zCmpCaps was given inside "triangle", so the line side keeps all eight
    // comparison bits of the template.
    EXPECT_TRUE(hal.desc.dpcLineCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
    EXPECT_EQ(hal.desc.dpcTriCaps.dwZCmpCaps, static_cast<DWORD>(D3DPCMPCAPS_LESS));
    EXPECT_EQ(hal.desc.dpcLineCaps.dwZCmpCaps, 0xFFu);
    EXPECT_EQ(hal.desc.dvGuardBandBottom, 4.0f);
    EXPECT_EQ(hal.desc.dwMaxActiveLights, 4u);
    // The four numbers of guardBand end with the bottom edge, as checked above. Here the expected
    // value is the template's set less the removed D3DVTXPCAPS_LOCALVIEWER, written out in full so
    // that a second lost bit would show.
    EXPECT_EQ(hal.desc.dwVertexProcessingCaps, DWORD(D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                                                     D3DVTXPCAPS_VERTEXFOG | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                                                     D3DVTXPCAPS_POSITIONALLIGHTS));
    EXPECT_EQ(hal.desc.wMaxUserClipPlanes, 2);
    EXPECT_EQ(hal.desc.wMaxVertexBlendMatrices, 0);
    ASSERT_EQ(hal.zBufferFormats.size(), 2u);
    // The second format was spelled out with flags, 32 bits and masks instead of a name. Being
    // identified as D32 shows that the second mask, 0xFFFFFFFF, went into the depth mask.
    EXPECT_EQ(varnel::pixel::Identify(hal.zBufferFormats[1]), varnel::pixel::Format::D32);
    EXPECT_EQ(hal.textureFormats.size(), 2u);
    const machine::Driver& second = m.drivers[1];
    EXPECT_FALSE(second.primary);
    EXPECT_TRUE(second.secondaryDisplay);
    // The text's first group is read as one number, and its last two digits are the final byte of
    // the structure, so these two checks cover both ends of the GUID.
    EXPECT_EQ(second.guid.Data1, 0x01234567u);
    EXPECT_EQ(second.guid.Data4[7], 0xEFu);
    // An explicit empty list means no devices; the template's devices are not filled in.
    EXPECT_TRUE(second.devices.empty());
    EXPECT_EQ(m.faults.failSurfaceCreation, 3u);
    EXPECT_EQ(m.faults.failVertexBufferCreation, 9u);
    EXPECT_EQ(m.faults.loseSurfacesAtFrames, (std::vector<uint32_t>{10, 20}));
}

TEST(Profile, AnEmptyProfileIsTheDefaultMachineOnTheGivenScreen) {
    // Text after the object is accepted when it is a // comment, so profiles may carry remarks.
    // The expected 1024 is the width of the screen that Load passes in.
    const machine::Machine m = Load("{}  // nothing but a comment");
    EXPECT_EQ(m.desktop.width, 1024u);
    ASSERT_EQ(m.drivers.size(), 1u);
    EXPECT_EQ(m.drivers[0].devices.size(), 4u);
    EXPECT_EQ(m.drivers[0].video.total, 64u << 20);
}

TEST(Profile, ErrorsNameTheField) {
    // Messages start with the path of the offending field, indices included, and are matched by a
    // part of their text. The sizes follow from a 1024x768 desktop of 32 bits, 3145728 bytes: an 8
    // MB card has 8388608 - 3145728 = 5242880 left, less than the 9437184 asked for, and a 2 MB
    // card cannot hold the desktop at all. The repeated GUID is written without braces and in
    // lower case, so duplicates are found by value and not by spelling.
    struct Case {
        const char* json;
        const char* message;  // a part of the expected message
    } cases[] = {
        {"{", "not valid JSON"},
        {"[]", "expected an object"},
        {R"({"desktp": {}})", "desktp: unknown field"},
        {R"({"desktop": {"width": 1024, "height": 768}})", "desktop.bpp: missing"},
        {R"({"desktop": {"width": 1024, "height": 768, "bpp": 15}})", "desktop.bpp: must be 8, 16, 24 or 32"},
        {R"({"desktop": {"width": -5, "height": 768, "bpp": 16}})", "desktop.width: must not be negative"},
        {R"({"drivers": []})", "drivers: at least the primary"},
        {R"({"drivers": [{"guid": "{01234567-89AB-CDEF-0123-456789ABCDEF}"}]})", "drivers[0].guid: the first driver"},
        {R"({"drivers": [{}, {}]})", "drivers[1].guid: missing"},
        {R"({"drivers": [{}, {"guid": "nonsense"}]})", "drivers[1].guid: \"nonsense\" is not a GUID"},
        {R"({"drivers": [{}, {"guid": "{00000000-0000-0000-0000-000000000000}"}]})", "drivers[1].guid: the all-zero"},
        {R"({"drivers": [{}, {"guid": "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
                         {"guid": "01234567-89ab-cdef-0123-456789abcdef"}]})", "drivers[2].guid: the same GUID"},
        {R"({"drivers": [{"memory": {"video": {"total": "64XB"}}}]})", "drivers[0].memory.video.total: \"64XB\" is not a number"},
        {R"({"drivers": [{"memory": {"video": {"total": "8GB"}}}]})", "does not fit in 32 bits"},
        {R"({"drivers": [{"memory": {"video": {"total": "8MB", "free": "9MB"}}}]})",
         "drivers[0].memory.video.free: 9437184 is more than the total less the desktop's surface (5242880)"},
        {R"({"drivers": [{"memory": {"video": {"total": "2MB"}}}]})", "drivers[0].memory.video.total: too small for the desktop"},
        {R"({"drivers": [{"memory": {"agp": {"total": 10, "free": 11}}}]})", "drivers[0].memory.agp.free: 11 is more than the total (10)"},
        {R"({"drivers": [{"modes": []}]})", "drivers[0].modes: a driver needs at least one display mode"},
        {R"({"drivers": [{"modes": ["640x480"]}]})", "drivers[0].modes[0]: \"640x480\" is not a mode"},
        {R"({"drivers": [{"modes": ["640x480x12"]}]})", "drivers[0].modes[0]: bits per pixel must be"},
        {R"({"drivers": [{"modes": ["640x480x16", "640x480x16"]}]})", "drivers[0].modes[1]: listed twice"},
        {R"({"drivers": [{"hardwareCaps": {"caps2": ["DDCAPS2_NOSUCHTHING"]}}]})",
         "drivers[0].hardwareCaps.caps2[0]: unknown flag \"DDCAPS2_NOSUCHTHING\""},
        {R"({"drivers": [{"hardwareCaps": {"caps2": ["D3DDEVCAPS_HWTRANSFORMANDLIGHT"]}}]})", "unknown flag"},
        {R"({"drivers": [{"devices": ["gpu"]}]})", "drivers[0].devices[0]: unknown device kind \"gpu\""},
        {R"({"drivers": [{"devices": [{"name": "x"}]}]})", "drivers[0].devices[0].kind: missing"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "caps": {"renderDepths": [12]}}]}]})",
         "drivers[0].devices[0].caps.renderDepths[0]: a bit depth must be"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "caps": {"minTextureWidth": 4096}}]}]})",
         "drivers[0].devices[0].caps.minTextureWidth: is larger than maxTextureWidth"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "caps": {"textureCapz": 1}}]}]})",
         "drivers[0].devices[0].caps.textureCapz: unknown field"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "textureFormats": ["R5G6B6"]}]}]})",
         "drivers[0].devices[0].textureFormats[0]: unknown pixel format \"R5G6B6\""},
        {R"({"drivers": [{"devices": [{"kind": "hal", "textureFormats": ["D16"]}]}]})", "\"D16\" is a Z-buffer format"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "zbufferFormats": ["R5G6B5"]}]}]})", "is not a Z-buffer format"},
        {R"({"drivers": [{"devices": [{"kind": "hal", "textureFormats": [{"flags": ["DDPF_FOURCC"], "fourCC": "AB"}]}]}]})",
         "fourCC: a FOURCC code has four characters"},
        {R"({"registry": {"Software\\X": {}}})", "registry[\"Software\\X\"]: a key begins with its root"},
        {R"({"registry": {"HKEY_CURRENT_USER\\X": {"v": 1}}})", "expected a string"},
        {R"({"faults": {"loseSurfacesAtFrames": [0]}})", "faults.loseSurfacesAtFrames[0]: 0 is outside 1.."},
        {R"({"faults": {"failEverything": 1}})", "faults.failEverything: unknown field"},
        // Numbers beyond what a double holds end like any other error, with a message.
        {R"({"name": 1e400})", "not valid JSON"},
        {R"({"desktop": {"width": -1e400, "height": 768, "bpp": 16}})", "not valid JSON"},
    };
    for (const Case& c : cases) {
        const std::string error = LoadError(c.json);
        EXPECT_NE(error.find(c.message), std::string::npos) << "profile: " << c.json << "\nerror: " << error;
    }
    // Ten thousand nines are well-formed JSON digits but far beyond the largest double, about
    // 1.8e308. Built at run time, the case covers overflow through length, where 1e400 covers it
    // through the exponent.
    const std::string longNumber = "{\"name\": " + std::string(10000, '9') + "}";
    EXPECT_NE(LoadError(longNumber).find("not valid JSON"), std::string::npos);
}

// The machines the shell's tests run on.
TEST(Profile, TestProfilesLoadAsDescribed) {
    const auto load = [](const char* name) { return Load(ReadText(ProfilePath(name))); };

    const machine::Machine two = load("two-drivers.json");
    ASSERT_EQ(two.drivers.size(), 2u);
    EXPECT_FALSE(two.drivers[1].primary);
    // A driver that is neither primary nor a secondary display is a case of its own, and this one
    // cannot render in a window either.
    EXPECT_FALSE(two.drivers[1].secondaryDisplay);
    EXPECT_FALSE(two.drivers[1].halCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_EQ(two.drivers[1].video.total, 12u << 20);
    // Stops the test on a null result before the next line dereferences it.
    ASSERT_TRUE(FindDevice(two.drivers[1], DeviceKind::Hal));
    EXPECT_EQ(FindDevice(two.drivers[1], DeviceKind::Hal)->desc.dwDeviceRenderBitDepth, static_cast<DWORD>(DDBD_16));

    EXPECT_EQ(load("shared-8mb.json").drivers[0].video.total, 8u << 20);
    EXPECT_FALSE(load("shared-8mb.json").drivers[0].zbuffer);
    EXPECT_EQ(load("separate-z.json").drivers[0].zbuffer->total, 8u << 20);
    EXPECT_EQ(load("desktop-8bit.json").desktop.bpp, 8u);
    EXPECT_EQ(load("desktop-720.json").desktop.width, 720u);
    const machine::Machine narrow = load("desktop-600.json");
    EXPECT_EQ(narrow.desktop.width, 600u);
    // 640 columns are wider than this 600-pixel desktop. The search leaves out the depth, so it
    // rules out 640x480 at whatever depth.
    EXPECT_EQ(ModeList(narrow.drivers[0]).find("640x480"), std::string::npos);
    const machine::Machine eightBit = load("only-8bit-modes.json");
    for (const auto& mode : eightBit.drivers[0].modes) EXPECT_EQ(mode.bpp, 8u);
    const machine::Machine noHal = load("no-hal.json");
    EXPECT_FALSE(FindDevice(noHal.drivers[0], DeviceKind::Hal));
    EXPECT_FALSE(FindDevice(noHal.drivers[0], DeviceKind::TnLHal));
    const machine::Machine tnl = load("tnl.json");
    EXPECT_FALSE(FindDevice(tnl.drivers[0], DeviceKind::Hal));
    // The profile offers a T&L HAL but no plain HAL, the opposite of what a search for
    // DeviceKind::Hal alone would expect to find.
    ASSERT_TRUE(FindDevice(tnl.drivers[0], DeviceKind::TnLHal));
    // The machine is a temporary here. FindDevice's pointer into it stays valid because the
    // temporary lives to the end of the full expression, but it must not be stored for a later
    // line.
    EXPECT_EQ(FindDevice(load("formats-35.json").drivers[0], DeviceKind::Hal)->textureFormats.size(), 37u);
    EXPECT_EQ(load("lose-surfaces.json").faults.loseSurfacesAtFrames, (std::vector<uint32_t>{5, 12}));
}

// -- Initialise --

class InitialiseTest : public ::testing::Test {
protected:
    // The environment variable and the current machine belong to the whole process. Both are put
    // back after each test, also when an ASSERT ended it early, so that tests running later do not
    // see this one's profile.
    void TearDown() override {
        unsetenv("VARNEL_MACHINE");
        machine::SetCurrent(machine::DefaultMachine({}));
    }
};

TEST_F(InitialiseTest, WithoutAProfileTheDefaultMachineStandsOnTheRealScreen) {
    // The variable may have been set by whoever started the tests, so it is cleared before the
    // first Initialise as well as afterwards.
    unsetenv("VARNEL_MACHINE");
    // Taken before the call because the counter depends on what ran earlier in the process. The
    // check is for growth and does not fix the size of the step.
    const uint64_t before = machine::Generation();
    std::string error;
    ASSERT_TRUE(machine::Initialise(machine::Desktop{1600, 1200, 16, 60}, &error)) << error;
    EXPECT_GT(machine::Generation(), before);
    EXPECT_EQ(machine::Current().name, "default");
    EXPECT_EQ(machine::Current().desktop.width, 1600u);
    EXPECT_EQ(machine::Current().desktop.bpp, 16u);
    // With no screen given, the width falls back to 1024, replacing the 1600 of the call before.
    ASSERT_TRUE(machine::Initialise(std::nullopt, &error));
    EXPECT_EQ(machine::Current().desktop.width, 1024u);
}

TEST_F(InitialiseTest, AProfileReplacesTheMachineAndABadOneIsRefusedWithItsPath) {
    setenv("VARNEL_MACHINE", ProfilePath("two-drivers.json").c_str(), 1);
    std::string error;
    ASSERT_TRUE(machine::Initialise(machine::Desktop{1600, 1200, 32, 60}, &error)) << error;
    EXPECT_EQ(machine::Current().name, "two drivers");
    EXPECT_EQ(machine::Current().desktop.width, 1024u);  // the profile's desktop wins

    // The path is kept in a variable because the error has to quote it in full.
    const std::string missing = ProfilePath("no-such-profile.json");
    setenv("VARNEL_MACHINE", missing.c_str(), 1);
    EXPECT_FALSE(machine::Initialise(std::nullopt, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    const auto bad = std::filesystem::temp_directory_path() / "varnel-bad-profile.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Initialise reads it. A depth of 17 makes the JSON readable but the mode invalid,
    // which separates this case from the missing file above.
    std::ofstream(bad) << R"({"drivers": [{"modes": ["640x480x17"]}]})";
    setenv("VARNEL_MACHINE", bad.c_str(), 1);
    EXPECT_FALSE(machine::Initialise(std::nullopt, &error));
    EXPECT_NE(error.find("drivers[0].modes[0]"), std::string::npos) << error;
    // Two refused profiles lie between this check and the last successful call; a failed
    // Initialise must leave the machine in place.
    EXPECT_EQ(machine::Current().name, "two drivers");  // nothing changed
    std::filesystem::remove(bad);
}

TEST_F(InitialiseTest, AtMostSixteenMegabytesAreReadWhateverTheFileIs) {
    std::string error;
    // A device without end: the read stops one byte past the limit.
    setenv("VARNEL_MACHINE", "/dev/zero", 1);
    EXPECT_FALSE(machine::Initialise(std::nullopt, &error));
    EXPECT_NE(error.find("at most 16 MB"), std::string::npos) << error;

    // A profile of exactly 16 MB (blanks after the object) is read; one byte more is not.
    const auto path = std::filesystem::temp_directory_path() / "varnel-large-profile.json";
    const std::string object = R"({"name": "large"})";
    // The object is 17 bytes long, so 16777216 - 17 = 16777199 blanks bring the file to exactly 16
    // MB. Binary mode keeps the count exact.
    std::ofstream(path, std::ios::binary) << object << std::string((16u << 20) - object.size(), ' ');
    setenv("VARNEL_MACHINE", path.c_str(), 1);
    EXPECT_TRUE(machine::Initialise(std::nullopt, &error)) << error;
    EXPECT_EQ(machine::Current().name, "large");
    // Appending leaves the existing contents alone and makes the file 16777217 bytes long, one
    // over the limit. As above, the temporary stream closes the file before it is read.
    std::ofstream(path, std::ios::binary | std::ios::app) << ' ';
    EXPECT_FALSE(machine::Initialise(std::nullopt, &error));
    EXPECT_NE(error.find("at most 16 MB"), std::string::npos) << error;

    // A directory is not a profile.
    setenv("VARNEL_MACHINE", std::filesystem::temp_directory_path().c_str(), 1);
    EXPECT_FALSE(machine::Initialise(std::nullopt, &error));
    // The large file is no longer in use here, as the variable now names the directory; TearDown
    // clears the variable itself.
    std::filesystem::remove(path);
}
