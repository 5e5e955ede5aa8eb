// The machine of this run. A first, minimal version: the default desktop and no drivers yet.
// Profiles (JSON) and the full default machine come with the DirectDraw layer.
#include "machine/machine.h"

#include <cstdlib>

namespace varnel::machine {

namespace {
Machine& CurrentStorage() {
    static Machine machine = DefaultMachine(Desktop{});
    return machine;
}
}  // namespace

const Machine& Current() { return CurrentStorage(); }

void SetCurrent(const Machine& machine) { CurrentStorage() = machine; }

Machine DefaultMachine(const Desktop& desktop) {
    Machine m;
    m.name = "default";
    m.desktop = desktop;
    return m;
}

bool LoadFromJson(const std::string&, Machine*, std::string* error) {
    if (error) *error = "machine profiles are not supported yet";
    return false;
}

bool Initialise(const std::optional<Desktop>& realScreen, std::string* error) {
    if (std::getenv("VARNEL_MACHINE")) {
        if (error) *error = "machine profiles are not supported yet";
        return false;
    }
    SetCurrent(DefaultMachine(realScreen.value_or(Desktop{})));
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
