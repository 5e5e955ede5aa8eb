// A DirectDraw object and a Direct3D device of the current machine, for the tests of the texture
// library's surface-level stages (writers, formats, upload, pipeline, Fourier levels).
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"
#include "support.h"

namespace texture_test {

class Device3D {
public:
    // Opens the primary driver of the current machine and the device of that kind, rendering into
    // a width x height target of the desktop's format.
    explicit Device3D(varnel::machine::DeviceKind kind, LONG width = 64, LONG height = 64);
    ~Device3D();
    Device3D(const Device3D&) = delete;
    Device3D& operator=(const Device3D&) = delete;
    bool ok() const { return device != nullptr; }

    // A system-memory texture of `pf`, optionally with a full mip-map chain.
    IDirectDrawSurface7* Texture(const DDPIXELFORMAT& pf, LONG w, LONG h, bool mipmaps = false) const;

    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirect3DDevice7* device = nullptr;
};

// The named pixel format of the machine profiles ("R5G6B5", "DXT1", ...).
DDPIXELFORMAT Named(const char* name);

// Surface helpers.
DDSURFACEDESC2 DescOf(IDirectDrawSurface7* s);
IDirectDrawSurface7* Level(IDirectDrawSurface7* top, int level);  // adds a reference; null if none
// Reads a surface as 0xAARRGGBB by a blit into a 32-bit system-memory surface.
std::vector<uint32_t> ReadARGB(IDirectDraw7* dd, IDirectDrawSurface7* s);
// Reads raw texel bytes row by row (width x bytes per texel of each row).
std::vector<uint8_t> ReadBytes(IDirectDrawSurface7* s, int bytesPerRow);

// Restores the machine that was current when it was made.
class MachineScope {
public:
    MachineScope() : saved_(varnel::machine::Current()) {}
    ~MachineScope() { varnel::machine::SetCurrent(saved_); }
    varnel::machine::Machine Copy() const { return saved_; }

private:
    varnel::machine::Machine saved_;
};

}  // namespace texture_test
