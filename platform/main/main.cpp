// The process entry point of every program on the platform: chooses and starts the host, sets up
// the emulated machine on the real screen, rebuilds the command line and calls the application's
// WinMain, whose result is the exit code.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "machine/machine.h"
#include "win32.h"
#include "win32/command_line.h"
#include "win32/core.h"

int main(int argc, char** argv) {
    // The host is decided before any toolkit object exists: Qt aborts without a display.
    varnel::host::HostKind kind;
    std::string error;
    if (!varnel::host::ChooseHost(&kind, &error) || !varnel::host::StartHost(kind, argc, argv, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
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
