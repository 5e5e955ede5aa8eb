// Resources of an executable: bitmaps, icons, menus and accelerator tables, declared in C++ and
// found by name by LoadImageA, LoadIconA, LoadMenuA and LoadAcceleratorsA.
//
// Bitmaps and icons are BMP files embedded at build time (CMake: varnel_embed_resources, which
// generates the registration code). Menus and accelerator tables are written as tables:
//
//   static const VarnelMenuItem optionsItems[] = {
//       {"Toggle &Help Window\tF3", 40001},
//       {"&Next Page\tF2", 40002},
//   };
//   static const VarnelMenuItem menuBar[] = {
//       {"&Options", 0, MF_POPUP, optionsItems, 2},
//   };
//   VARNEL_MENU_RESOURCE("MENU", menuBar, 1);
//
// A program may also describe itself for "--help": its options and keys, in plain text lines
// (VARNEL_USAGE_RESOURCE("Options:\n  -FULLSCREEN  start in full screen\n")). The platform adds
// the line "Usage: <program> [option]..." before it and its own environment variables after it.
//
// Registration happens during static initialisation of the executable, before WinMain runs.
// A name is compared case-insensitively, as resource names are; a later registration of the same
// kind and name replaces the earlier one.
#pragma once

#include <cstddef>

#include "win32.h"

struct VarnelMenuItem {
    const char* text;               // item text; null for a separator
    UINT id;                        // command identifier (0 for pop-ups and separators)
    UINT flags;                     // MF_POPUP, MF_SEPARATOR, MF_CHECKED, MF_GRAYED
    const VarnelMenuItem* items;    // the pop-up's items when flags has MF_POPUP
    int itemCount;
};

namespace varnel {

// `bmpFile` is a whole BMP file (header included); the data must outlive the program.
void AddBitmapResource(const char* name, const unsigned char* bmpFile, size_t size);
// An icon is a BMP file too (24 bits, or 32 bits with alpha).
void AddIconResource(const char* name, const unsigned char* bmpFile, size_t size);
void AddMenuResource(const char* name, const VarnelMenuItem* items, int itemCount);
void AddAcceleratorResource(const char* name, const ACCEL* entries, int entryCount);
// The program's own part of its usage text; null when it registered none.
void SetProgramUsage(const char* text);
const char* ProgramUsage();

struct ResourceRegistration {
    explicit ResourceRegistration(void (*registerFn)()) { registerFn(); }
};

}  // namespace varnel

#define VARNEL_RESOURCE_CONCAT2(a, b) a##b
#define VARNEL_RESOURCE_CONCAT(a, b) VARNEL_RESOURCE_CONCAT2(a, b)
#define VARNEL_MENU_RESOURCE(name, items, count)                                         \
    static varnel::ResourceRegistration VARNEL_RESOURCE_CONCAT(varnelMenu_, __LINE__)( \
        [] { varnel::AddMenuResource(name, items, count); })
#define VARNEL_ACCELERATOR_RESOURCE(name, entries, count)                                 \
    static varnel::ResourceRegistration VARNEL_RESOURCE_CONCAT(varnelAccel_, __LINE__)( \
        [] { varnel::AddAcceleratorResource(name, entries, count); })
#define VARNEL_USAGE_RESOURCE(text)                                                        \
    static varnel::ResourceRegistration VARNEL_RESOURCE_CONCAT(varnelUsage_, __LINE__)( \
        [] { varnel::SetProgramUsage(text); })
