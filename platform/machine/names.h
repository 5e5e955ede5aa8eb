// Names that machine profiles use for flag bits and pixel formats. Private to the machine
// module and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "d3d.h"

namespace varnel::machine::names {

struct Flag {
    const char* name;  // the constant's name, e.g. "DDCAPS2_FLIPNOVSYNC"
    uint32_t value;
};

// One table per flag word of DDCAPS and D3DDEVICEDESC7.
enum class FlagGroup {
    DDCaps,         // DDCAPS.dwCaps
    DDCaps2,        // DDCAPS.dwCaps2
    PaletteCaps,    // DDCAPS.dwPalCaps
    SurfaceCaps,    // DDCAPS.ddsCaps.dwCaps
    BitDepths,      // DDBD_ bits
    PixelFormat,    // DDPIXELFORMAT.dwFlags
    DevCaps,        // D3DDEVICEDESC7.dwDevCaps
    MiscCaps,       // D3DPRIMCAPS.dwMiscCaps
    RasterCaps,     // D3DPRIMCAPS.dwRasterCaps
    CompareCaps,    // dwZCmpCaps, dwAlphaCmpCaps
    BlendCaps,      // dwSrcBlendCaps, dwDestBlendCaps
    ShadeCaps,      // dwShadeCaps
    TextureCaps,    // dwTextureCaps
    FilterCaps,     // dwTextureFilterCaps
    TextureBlendCaps,
    AddressCaps,    // dwTextureAddressCaps
    TextureOpCaps,  // D3DDEVICEDESC7.dwTextureOpCaps
    StencilCaps,    // D3DDEVICEDESC7.dwStencilCaps
    VertexProcessingCaps,  // D3DDEVICEDESC7.dwVertexProcessingCaps
};

std::span<const Flag> Flags(FlagGroup group);
std::optional<uint32_t> FlagValue(FlagGroup group, std::string_view name);

// Named pixel formats: the colour formats ("R5G6B5", "DXT1", "0888", ...) and the depth formats
// ("D16", "D24S8", ...). The name lists are in the README.
std::optional<DDPIXELFORMAT> NamedPixelFormat(std::string_view name);
// All the names NamedPixelFormat knows, colour formats first.
std::span<const char* const> PixelFormatNames();

}  // namespace varnel::machine::names
