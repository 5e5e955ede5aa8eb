// The emulated machine: what the program sees of the desktop, the Windows version, the registry
// and the DirectX hardware (drivers, display modes, video memory, Direct3D devices and their
// formats), plus fault injection for tests. Read once at start from the JSON profile named by
// VARNEL_MACHINE, or built in (the default machine). See platform/machine/README.md for the
// profile's fields.
//
// This header is the contract between the machine module (which loads and validates profiles)
// and its readers (win32: desktop, version, registry; ddraw and d3d: drivers and devices).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "d3d.h"

namespace varnel::machine {

struct Desktop {
    uint32_t width = 1024;
    uint32_t height = 768;
    uint32_t bpp = 32;
    uint32_t refreshHz = 60;
};

struct WindowsVersion {
    uint32_t major = 4;
    uint32_t minor = 10;
    uint32_t build = 2222;
    uint32_t platformId = 1;  // VER_PLATFORM_WIN32_WINDOWS
    std::string servicePack = " A ";
};

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bpp = 0;
    uint32_t refreshHz = 60;
};

// A pool of video memory in bytes. `free` is what the pool has free before this program
// allocates anything (the desktop and other programs hold the rest). On the primary display
// driver the desktop's own surface (width x height x bpp / 8 of the desktop) lives in the video
// pool outside `free`; DirectDraw reports the pool's total without it, as a real driver does.
struct MemoryPool {
    uint32_t total = 0;
    uint32_t free = 0;
};

enum class DeviceKind { Rgb, Reference, Hal, TnLHal, Null };

struct Device {
    DeviceKind kind = DeviceKind::Rgb;
    std::string name;         // e.g. "RGB Emulation" (EnumDevices' name argument)
    std::string description;  // EnumDevices' description argument
    D3DDEVICEDESC7 desc{};    // deviceGUID follows from `kind`
    std::vector<DDPIXELFORMAT> zBufferFormats;  // in enumeration order
    std::vector<DDPIXELFORMAT> textureFormats;  // in enumeration order
};

// Layout of the 16-bit display modes of a driver (and of a 16-bit desktop on driver 0).
enum class Rgb16 { R5G6B5, X1R5G5B5 };

struct Driver {
    bool primary = true;      // the primary display driver is enumerated without a GUID
    // A driver with a GUID is either a second monitor (enumerated with
    // DDENUM_ATTACHEDSECONDARYDEVICES) or a 3D card without a desktop of its own (enumerated with
    // DDENUM_NONDISPLAYDEVICES), which can only render full screen.
    bool secondaryDisplay = false;
    GUID guid{};              // used when !primary
    std::string description;  // e.g. "Primary Display Driver"
    std::string name;         // e.g. "display"
    DDCAPS halCaps{};         // dwSize 380; dwVidMemTotal/dwVidMemFree follow the pools
    DDCAPS helCaps{};
    std::vector<DisplayMode> modes;  // in enumeration order (any order, 8-bit modes allowed)
    Rgb16 rgb16 = Rgb16::R5G6B5;     // pixel layout of the 16-bit modes
    MemoryPool video;                // local video memory: surfaces, and Z-buffers when shared
    std::optional<MemoryPool> zbuffer;  // a separate pool for Z-buffers, when the card has one
    MemoryPool agp;                  // non-local (AGP) memory for textures; total 0 = none
    std::vector<Device> devices;     // in enumeration order
};

// Fault injection: each count is 1-based (1 = the first such call fails); 0 = never.
struct Faults {
    uint32_t failSurfaceCreation = 0;  // the Nth IDirectDraw7::CreateSurface returns DDERR_GENERIC
    uint32_t failOutOfVideoMemory = 0; // the Nth CreateSurface returns DDERR_OUTOFVIDEOMEMORY
    uint32_t failDeviceCreation = 0;   // the Nth IDirect3D7::CreateDevice fails
    uint32_t failDirectDrawCreation = 0;  // the Nth DirectDrawCreateEx fails
    uint32_t failCooperativeLevel = 0;    // the Nth SetCooperativeLevel fails
    uint32_t failDisplayMode = 0;         // the Nth SetDisplayMode fails
    uint32_t failVertexBufferCreation = 0;
    std::vector<uint32_t> loseSurfacesAtFrames;  // video-memory surfaces are lost after these presented frames
};

struct Machine {
    std::string name;  // the profile's name, for messages
    Desktop desktop;
    WindowsVersion version;
    // Registry values, by "KEY\\Sub\\Key" (root included, e.g. "HKEY_LOCAL_MACHINE\\Software\\...")
    // then value name; every value is a string (REG_SZ).
    std::map<std::string, std::map<std::string, std::string>> registry;
    std::vector<Driver> drivers;  // index 0 is the primary display driver
    Faults faults;
};

// The machine of this run. Initialise() must have been called (the platform's main does it);
// before that, Current() answers the default machine with the fallback desktop.
const Machine& Current();

// Loads the profile named by VARNEL_MACHINE, or builds the default machine on `realScreen` (the
// real screen's size, depth and refresh, when there is a display). Returns false with a message
// naming the offending field when the profile cannot be read or breaks the schema.
bool Initialise(const std::optional<Desktop>& realScreen, std::string* error);

// The same steps for tests: parse a profile given as text, or build the default machine.
// A profile without a "desktop" takes `desktop` (the real screen, or the 1024x768x32 fallback).
bool LoadFromJson(const std::string& jsonText, Machine* out, std::string* error);
bool LoadFromJson(const std::string& jsonText, const Desktop& desktop, Machine* out, std::string* error);
Machine DefaultMachine(const Desktop& desktop);
// Replaces the current machine (tests).
void SetCurrent(const Machine& machine);
// Changes every time the current machine is replaced, so that modules holding state derived
// from it (video-memory pools, display modes) know to rebuild it.
uint64_t Generation();

// The pixel format of a display mode of `bpp` bits on `driver`: PAL8, the 16-bit layout of the
// driver, R8G8B8 or X8R8G8B8. dwSize is 32.
DDPIXELFORMAT DisplayFormat(const Driver& driver, uint32_t bpp);

// The GUID that EnumDevices reports for a device kind.
const GUID& DeviceGuid(DeviceKind kind);

}  // namespace varnel::machine
