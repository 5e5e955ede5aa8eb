// Choosing, starting and reaching the host of the run.
#include "host/host.h"

#include <cstdlib>
#include <cstring>

namespace varnel::host {

namespace {
std::unique_ptr<Host>& Installed() {
    static std::unique_ptr<Host> host;
    return host;
}

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
}  // namespace

Host& Current() {
    auto& host = Installed();
    if (!host) host = CreateNullHost();
    return *host;
}

void Install(std::unique_ptr<Host> host) { Installed() = host ? std::move(host) : CreateNullHost(); }

bool ChooseHost(HostKind* kind, std::string* error) {
    const char* chosen = std::getenv("VARNEL_HOST");
    bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        if (std::strcmp(chosen, "null") == 0) {
            *kind = HostKind::Null;
            return true;
        }
        if (std::strcmp(chosen, "qt") == 0) {
            // Without a display Qt's xcb platform aborts the process: refuse first.
            if (!display) {
                if (error) *error = "VARNEL_HOST=qt needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
                return false;
            }
            *kind = HostKind::Qt;
            return true;
        }
        if (error) *error = std::string("VARNEL_HOST=") + chosen + " is not a host (null or qt)";
        return false;
    }
    // A run without a window is asked for, never fallen into: a program started over ssh without
    // a display says so instead of running unseen.
    if (!display) {
        if (error)
            *error = "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "set VARNEL_HOST=null to run without a window";
        return false;
    }
    *kind = HostKind::Qt;
    return true;
}

bool StartHost(HostKind kind, int& argc, char** argv, std::string* error) {
    if (kind == HostKind::Null) {
        Install(CreateNullHost());
        return true;
    }
    auto host = CreateQtHost(argc, argv, error);
    if (!host) return false;
    Install(std::move(host));
    return true;
}

void StopHost() { Installed().reset(); }

}  // namespace varnel::host
