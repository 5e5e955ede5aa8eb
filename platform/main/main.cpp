// The process entry point of every program on the platform: answers --help and --version,
// chooses and starts the host, sets up the emulated machine on the real screen, rebuilds the
// command line and calls the application's WinMain, whose result is the exit code.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "machine/machine.h"
#include "varnel_resources.h"
#include "win32.h"
#include "win32/command_line.h"
#include "win32/core.h"

#ifndef VARNEL_VERSION
#define VARNEL_VERSION "unknown"
#endif

namespace {

// What every program on the platform reads from its environment.
const char kEnvironment[] =
    "Environment:\n"
    "  VARNEL_HOST=qt|null       qt: a real window (the default where DISPLAY or WAYLAND_DISPLAY is\n"
    "                            set); null: no window at all, an unattended run\n"
    "  VARNEL_MACHINE=FILE       the JSON profile of the emulated DirectX 7 machine (default: the\n"
    "                            built-in machine on the real screen)\n"
    "  VARNEL_DEBUG_LOG=FILE     the file the debug output is appended to (default: stderr)\n"
    "  VARNEL_CLOCK=step:MS      a fixed clock: MS milliseconds per presented frame\n"
    "  VARNEL_INPUT=SCRIPT       scripted input, events after numbers of frames, for example\n"
    "                            \"5:key F3; 9:key Alt+Return; 12:menu Buffering/Z Buffer; 30:close\"\n"
    "  VARNEL_MSGBOX=ok|cancel   answers message boxes without showing them (a list answers\n"
    "                            successive boxes)\n"
    "  VARNEL_RASTER_THREADS=N   rendering threads of the software rasterizer (default: one per core)\n"
    "  VARNEL_RASTER_GENERIC=1, VARNEL_RASTER_MARK=1, VARNEL_RASTER_NOSIMD=1, VARNEL_RASTER_SIMD=SET\n"
    "                            look into the software rasterizer (see the README)\n";

void PrintUsage(const std::string& program) {
    std::printf("Usage: %s [option]...\n       %s --help | -h | --version\n\n", program.c_str(), program.c_str());
    if (const char* own = varnel::ProgramUsage()) {
        std::fputs(own, stdout);
        std::fputs("\n", stdout);
    }
    std::fputs(kEnvironment, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = varnel::win32::ProgramName(argc > 0 ? argv[0] : nullptr);
    // Asked before anything starts: these need no display.
    switch (varnel::win32::RequestOf(argc, argv)) {
    case varnel::win32::Request::Help:
        PrintUsage(program);
        return 0;
    case varnel::win32::Request::Version:
        std::printf("%s (Varnel) %s\n", program.c_str(), VARNEL_VERSION);
        return 0;
    case varnel::win32::Request::Run:
        break;
    }

    // The host is decided before any toolkit object exists: Qt aborts without a display.
    varnel::host::HostKind kind;
    std::string error;
    if (!varnel::host::ChooseHost(&kind, &error) || !varnel::host::StartHost(kind, argc, argv, &error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    std::optional<varnel::machine::Desktop> screen;
    if (auto info = varnel::host::Current().Screen()) {
        varnel::machine::Desktop d;
        d.width = info->width;
        d.height = info->height;
        d.bpp = info->bpp;
        d.refreshHz = info->refreshHz;
        screen = d;
    }
    if (!varnel::machine::Initialise(screen, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        varnel::host::StopHost();
        return 1;
    }
    // The Win32 state takes its desktop from the machine just chosen.
    varnel::win32::ResetState();
    std::string commandLine = varnel::win32::BuildCommandLine(argc, argv);
    int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
    std::fflush(stdout);
    std::fflush(stderr);
    varnel::host::StopHost();
    // A process status keeps only the low 8 bits of the code (555 reads as 43), so a code
    // outside 0..255 is also said in full.
    if (result < 0 || result > 255)
        std::fprintf(stderr, "Exit code %d (process status %d)\n", result, result & 0xFF);
    return result;
}
