// The building blocks of the default machine, which profiles start from as well: a device of each
// kind with realistic capabilities, the display driver of a desktop, a 3D card without a desktop,
// and the standard display modes. Private to the machine module and its tests.
#pragma once

#include <vector>

#include "machine/machine.h"

namespace varnel::machine {

// A device of `kind` with its name, description, D3DDEVICEDESC7 (deviceGUID included), Z-buffer
// formats and the texture formats of a typical card of the time.
Device DeviceTemplate(DeviceKind kind);

// The primary display driver of `desktop`: renders in a window, 64 MB of shared video memory,
// a 16 MB AGP aperture, the standard modes up to the desktop's size and the four devices.
Driver DisplayDriverTemplate(const Desktop& desktop);

// A 3D card with a GUID and no desktop of its own: full screen only, 16 MB of video memory,
// 16-bit modes up to 1024x768, a software device and a hardware device.
Driver CardDriverTemplate();

// The standard resolutions that fit in width x height (and that size itself) at 16 and 32 bits,
// preceded by a few 8-bit modes: 8-bit modes first, then 16, then 32, each from small to large.
std::vector<DisplayMode> StandardModes(uint32_t width, uint32_t height, uint32_t refreshHz);

// The 1024x768x32 desktop at 60 Hz used when there is no real screen; a real screen reported
// at 24 bits per pixel counts as 32 (its pixels take four bytes) and a size of 0 falls back.
Desktop NormaliseDesktop(const Desktop& screen);

// DDCAPS templates: a display driver, a full-screen-only 3D card, and software emulation.
DDCAPS DisplayHardwareCaps();
DDCAPS CardHardwareCaps();
DDCAPS EmulationCaps();

// Bytes of the desktop's own surface on the primary display driver.
uint32_t DesktopSurfaceBytes(const Desktop& desktop);

}  // namespace varnel::machine
