// The machine of this run: the profile named by VARNEL_MACHINE, or the default machine.
#include "machine/machine.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "machine/templates.h"

namespace varnel::machine {

namespace {

Machine& CurrentStorage() {
    static Machine machine = DefaultMachine(Desktop{});
    return machine;
}

std::atomic<uint64_t> g_generation{1};

// Profiles are small; anything larger than this is not a profile.
constexpr std::streamoff kMaxProfileBytes = 16 * 1024 * 1024;

// Reads at most one byte more than a profile may have, whatever the file is (a device or a pipe
// has no size to ask for beforehand).
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open the file";
        return false;
    }
    text->clear();
    char chunk[65536];
    while (in && static_cast<std::streamoff>(text->size()) <= kMaxProfileBytes) {
        in.read(chunk, sizeof chunk);
        text->append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad() || static_cast<std::streamoff>(text->size()) > kMaxProfileBytes) {
        *error = "not a readable file of at most 16 MB";
        text->clear();
        return false;
    }
    return true;
}

}  // namespace

const Machine& Current() { return CurrentStorage(); }

void SetCurrent(const Machine& machine) {
    CurrentStorage() = machine;
    ++g_generation;
}

uint64_t Generation() { return g_generation.load(); }

bool Initialise(const std::optional<Desktop>& realScreen, std::string* error) {
    const Desktop screen = NormaliseDesktop(realScreen.value_or(Desktop{}));
    const char* path = std::getenv("VARNEL_MACHINE");
    if (!path || !*path) {
        SetCurrent(DefaultMachine(screen));
        return true;
    }
    std::string text, message;
    Machine m;
    if (!ReadFile(path, &text, &message) || !LoadFromJson(text, screen, &m, &message)) {
        if (error) *error = "machine profile \"" + std::string(path) + "\": " + message;
        return false;
    }
    SetCurrent(m);
    return true;
}

const GUID& DeviceGuid(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Rgb: return IID_IDirect3DRGBDevice;
    case DeviceKind::Reference: return IID_IDirect3DRefDevice;
    case DeviceKind::Hal: return IID_IDirect3DHALDevice;
    case DeviceKind::TnLHal: return IID_IDirect3DTnLHalDevice;
    case DeviceKind::Null: break;
    }
    return IID_IDirect3DNullDevice;
}

}  // namespace varnel::machine
