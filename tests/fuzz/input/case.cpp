#include "case.h"

#include <algorithm>
#include <cstdio>

namespace inputfuzz {

uint64_t Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t Random::Between(int64_t lo, int64_t hi) {
    // One number drawn whatever the range, so that narrowing a choice (one host, one program)
    // leaves the rest of a seed's run as it was.
    uint64_t n = Next();
    if (hi <= lo) return lo;
    return lo + int64_t(n % uint64_t(hi - lo + 1));
}

std::vector<std::string> DefaultProfiles() {
    return {"",  "",  "",  "two-drivers.json", "shared-8mb.json", "separate-z.json", "no-hal.json", "tnl.json",
            "lose-surfaces.json", "desktop-600.json", "desktop-720.json", "formats-35.json",
            "print3d-no-zalways.json"};
}

namespace {

// A side of a window or of a requested size: mostly small windows, whose frames are quick under
// the sanitizers, then ordinary ones, then beyond the desktop and far beyond it.
int Side(Random& r) {
    switch (r.Between(0, 19)) {
    case 0: case 1: return int(r.Between(1, 127));        // below the smallest client area
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
        return int(r.Between(128, 400));
    case 11: case 12: case 13: case 14: case 15: return int(r.Between(401, 1280));
    case 16: case 17: return int(r.Between(1281, 4096));
    default: return int(r.Between(4097, 16384));
    }
}

// Sizes typed on the command line, where nothing bounds the number.
std::string CommandLineSide(Random& r) {
    static const std::vector<std::string> extreme = {"0", "1", "65535", "2147483647", "4294967295", "99999999999", "x"};
    if (r.Chance(8)) return r.Pick(extreme);
    return std::to_string(Side(r));
}

// Keys, repeated by how often a user presses them. Escape and Alt+F4 end the run; Alt, F10 and
// Alt+letter open the menus from the keyboard, where the arrows, Return and letters act.
const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = {
        "F1", "F2", "F3", "F3", "F4", "F5", "F5", "F5", "F6", "F12", "Tab",
        "Alt+Return", "Alt+Return", "Alt+Return", "Alt+Return", "Return", "Alt", "F10",
        "Alt+D", "Alt+B", "Alt+M", "Alt+O", "Alt+F", "Up", "Down", "Down", "Left", "Right",
        "Space", "S", "Z", "D", "T", "Ctrl+O", "Shift+F5", "Ctrl+Alt+Return", "Escape", "Alt+F4",
    };
    return keys;
}

std::string MenuAction(Random& r) {
    std::string n = std::to_string(r.Between(0, 99));
    switch (r.Between(0, 19)) {
    case 0: case 1: case 2: case 3: case 4: case 5: return "menu Devices/#" + n;
    case 6: case 7: case 8: case 9: return "menu Buffering/#" + n;
    case 10: case 11: case 12: case 13: return "menu Modes/#" + n;
    case 14: case 15: return "menu Options/#" + n;
    case 16: return "menu File/Screen capture";
    case 17: return r.Chance(20) ? "menu File/Exit" : "menu File/Screen capture";
    default: return "menu #" + std::to_string(r.Between(0, 99)) + "/#" + n;
    }
}

// The body of the script: single actions and the bursts users make.
void AddActions(Random& r, int frames, std::vector<Action>* out) {
    const int last = frames - 14;  // the closing actions come after
    int count = int(r.Between(frames / 12, frames / 4));
    auto at = [&](int64_t lo) { return uint64_t(std::clamp<int64_t>(lo, 2, last)); };
    for (int i = 0; i < count; ++i) {
        uint64_t frame = at(r.Between(2, last));
        int64_t kind = r.Between(0, 99);
        if (kind < 36) {
            out->push_back({frame, "key " + r.Pick(Keys())});
        } else if (kind < 64) {
            out->push_back({frame, MenuAction(r)});
        } else if (kind < 74) {
            out->push_back({frame, "resize " + std::to_string(Side(r)) + "x" + std::to_string(Side(r))});
        } else if (kind < 81) {
            out->push_back({frame, "minimize"});
            out->push_back({at(int64_t(frame) + r.Between(0, 10)), "restore"});
        } else if (kind < 86) {
            out->push_back({frame, "deactivate"});
            out->push_back({at(int64_t(frame) + r.Between(0, 10)), "activate"});
        } else if (kind < 91) {
            // An Alt+Enter storm: full screen and back many times, in one frame or a few.
            int n = int(r.Between(2, 9));
            bool sameFrame = r.Chance(50);
            for (int k = 0; k < n; ++k) out->push_back({at(int64_t(frame) + (sameFrame ? 0 : k)), "key Alt+Return"});
        } else if (kind < 95) {
            int n = int(r.Between(2, 6));  // device after device
            for (int k = 0; k < n; ++k)
                out->push_back({at(int64_t(frame) + r.Between(0, 1) * k), "menu Devices/#" + std::to_string(r.Between(0, 99))});
        } else if (kind < 98) {
            out->push_back({frame, "click " + std::to_string(r.Between(-5, 700)) + "," + std::to_string(r.Between(-5, 500))});
        } else {
            out->push_back({frame, "close"});
        }
    }
    std::stable_sort(out->begin(), out->end(), [](const Action& a, const Action& b) { return a.frame < b.frame; });
}

void AddArguments(Random& r, Case* c) {
    auto& a = c->args;
    if (r.Chance(25)) a.push_back("-FULLSCREEN");
    if (r.Chance(60)) {
        a.push_back("-WIDTH=" + CommandLineSide(r));
        a.push_back("-HEIGHT=" + CommandLineSide(r));
    }
    if (r.Chance(12)) a.push_back("-BPP=" + r.Pick(std::vector<std::string>{"16", "24", "32", "8", "15"}));
    if (r.Chance(12)) a.push_back("-BUFFER=" + r.Pick(std::vector<std::string>{"1", "2", "3", "4"}));
    if (r.Chance(10)) a.push_back(r.Pick(std::vector<std::string>{"-RGBDEVICE", "-REFDEVICE"}));
    // The second card exists on one machine only; elsewhere the option ends the run at start, as
    // it should.
    if (c->profile == "two-drivers.json" && r.Chance(40)) a.push_back("-SECONDARY");
    if (r.Chance(10)) a.push_back("-DEPTH=" + r.Pick(std::vector<std::string>{"16", "24", "32"}));
    if (r.Chance(6)) a.push_back("-STENCIL=" + r.Pick(std::vector<std::string>{"1", "4", "8"}));
    if (r.Chance(5)) a.push_back("-NOMEMORYCHECK");
    if (c->program == "testapp") {
        // The preference word: the usual Z-buffer and clear, and now and then a few more bits.
        // Not the second card's bits: one machine only has one (see -SECONDARY). Not "never clear
        // the Z-buffer" either: the test application leaves the clearing to the shell, and with a
        // Z-buffer nobody clears, every one of its triangles fails the depth test.
        static const std::vector<uint32_t> bits = {
            0x2,     0x4,      0x10,     0x20,     0x80,      0x100,     0x400,
            0x800,   0x1000,   0x2000,   0x4000,   0x8000,   0x10000,   0x20000,   0x40000,
            0x80000, 0x100000, 0x200000, 0x800000, 0x1000000, 0x2000000, 0x4000000,
            0x8000000, 0x20000000};
        if (r.Chance(40)) {
            uint32_t flags = 0x48;
            for (int64_t n = r.Between(1, 3); n > 0; --n) flags |= r.Pick(bits);
            char text[32];
            std::snprintf(text, sizeof text, "FLAGS=0x%X", flags);
            a.push_back(text);
        }
        if (r.Chance(8)) a.push_back("NOAPPMENU");
        a.push_back("TRACE");
        a.push_back("LEAKCHECK");
    }
}

}  // namespace

bool Quits(const Action& a) {
    return a.what == "close" || a.what == "key Escape" || a.what == "key Alt+F4" || a.what == "menu File/Exit";
}

Case Generate(uint64_t seed, const Choices& choices) {
    Random r(seed);
    Case c;
    c.seed = seed;
    c.program = r.Pick(choices.programs);
    c.host = r.Pick(choices.hosts);
    c.profile = choices.profiles.empty() ? std::string() : r.Pick(choices.profiles);
    c.frames = int(r.Between(choices.minFrames, choices.maxFrames));
    AddArguments(r, &c);
    c.msgbox = r.Pick(std::vector<std::string>{"ok", "ok", "cancel", "ok,cancel", "cancel,ok"});
    if (r.Chance(30)) c.rasterThreads = r.Pick(std::vector<std::string>{"0", "1", "2", "3"});
    AddActions(r, c.frames, &c.actions);
    // The end: whatever the body left minimised, inactive or open is given back, so that the last
    // frames are drawn and captured. A click closes menus opened from the keyboard.
    const uint64_t end = uint64_t(c.frames - 12);
    c.actions.push_back({end, "restore"});
    c.actions.push_back({end, "activate"});
    c.actions.push_back({end + 1, "click 0,0"});
    return c;
}

std::string Script(const std::vector<Action>& actions) {
    std::string s;
    for (const Action& a : actions) s += (s.empty() ? "" : "; ") + std::to_string(a.frame) + ":" + a.what;
    return s;
}

}  // namespace inputfuzz
