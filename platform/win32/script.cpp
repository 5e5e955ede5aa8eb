// Scripted input: parsing VARNEL_INPUT and firing its events through the host event paths.
#include "win32/script.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "win32/core.h"
#include "win32/host_events.h"
#include "win32/services.h"

namespace varnel::win32::script {

namespace {
// Turns a text of timed user actions into a sorted event list and plays it back through the host
// event functions, one event per FireNext call. A single Runner holds the list, the next index and
// the count of idle passes; that count plus the presented frames is the clock each event's frame
// is compared with. Parse rejects malformed arguments, so Fire reads them again without checking.
// A separate watchdog thread sees none of this state: it reads two atomic counters that IdlePass
// refreshes, and ends the process when the frame count stands still too long.
struct Runner {
    bool loaded = false;
    std::vector<Event> events;
    size_t next = 0;
    uint64_t idle = 0;
    // UINT64_MAX matches no real frame count, so the first idle pass only records the count and
    // does not advance the clock.
    uint64_t framesAtLastIdle = UINT64_MAX;
    bool firing = false;
};

// Load comes through here as well, so the environment's script is parsed, and its errors printed,
// before Load replaces it.
Runner& R() {
    static Runner runner;
    if (!runner.loaded) {
        runner.loaded = true;
        const char* env = std::getenv("VARNEL_INPUT");
        if (env && *env) {
            std::vector<std::string> errors;
            runner.events = Parse(env, &errors);
            for (auto& e : errors) std::fprintf(stderr, "varnel: VARNEL_INPUT: %s\n", e.c_str());
        }
    }
    return runner;
}

// Both ends stop where they meet, so a string of nothing but blanks gives an empty one.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct KeyName {
    const char* name;
    UINT vk;
};
const KeyName kKeys[] = {
    {"return", VK_RETURN}, {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
    {"tab", VK_TAB}, {"space", VK_SPACE}, {"backspace", VK_BACK}, {"back", VK_BACK},
    {"delete", VK_DELETE}, {"del", VK_DELETE}, {"insert", VK_INSERT}, {"ins", VK_INSERT},
    {"home", VK_HOME}, {"end", VK_END}, {"pageup", VK_PRIOR}, {"prior", VK_PRIOR},
    {"pagedown", VK_NEXT}, {"next", VK_NEXT}, {"left", VK_LEFT}, {"right", VK_RIGHT},
    {"up", VK_UP}, {"down", VK_DOWN}, {"pause", VK_PAUSE}, {"alt", VK_MENU}, {"menu", VK_MENU},
    {"ctrl", VK_CONTROL}, {"control", VK_CONTROL}, {"shift", VK_SHIFT}, {"capslock", VK_CAPITAL},
    {"add", VK_ADD}, {"subtract", VK_SUBTRACT}, {"multiply", VK_MULTIPLY}, {"divide", VK_DIVIDE},
    {"printscreen", VK_SNAPSHOT},
};

// Tries a single letter or digit, then F1 to F24, then numpad0 to numpad9, then the table. The
// name is lowered first, so names in kKeys must be in lower case to be found.
bool KeyFromName(const std::string& raw, UINT* vk) {
    std::string name = Lower(Trim(raw));
    if (name.empty()) return false;
    if (name.size() == 1) {
        char c = name[0];
        // The virtual keys of letters and digits are their ASCII codes in upper case: "a" gives
        // 65.
        if (c >= 'a' && c <= 'z') return *vk = UINT(c - 'a' + 'A'), true;
        if (c >= '0' && c <= '9') return *vk = UINT(c), true;
        return false;
    }
    // "f12" gives n = 12 and so VK_F1 + 11. A name of two or three characters starting with f is
    // decided here and never reaches the table.
    if (name[0] == 'f' && name.size() <= 3) {
        int n = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
            n = n * 10 + (name[i] - '0');
        }
        if (n < 1 || n > 24) return false;
        *vk = UINT(VK_F1 + n - 1);
        return true;
    }
    if (name.rfind("numpad", 0) == 0 && name.size() == 7 && std::isdigit(static_cast<unsigned char>(name[6]))) {
        *vk = UINT(VK_NUMPAD0 + (name[6] - '0'));
        return true;
    }
    for (auto& k : kKeys)
        if (name == k.name) return *vk = k.vk, true;
    return false;
}

// The window a user would be acting on.
HWND Target() {
    // Prefers the active window, then the first visible top-level window, then the first one of
    // any kind; null when there is none.
    State& s = S();
    if (GetWindow(s.activeWindow)) return s.activeWindow;
    HWND any = nullptr;
    for (HWND h : TopLevelWindows()) {
        if (GetWindow(h)->visible) return h;
        if (!any) any = h;
    }
    return any;
}

void Report(const Event& e, const std::string& why) {
    std::fprintf(stderr, "varnel: VARNEL_INPUT event \"%s\" at frame %llu cannot happen: %s\n", e.text.c_str(),
                 static_cast<unsigned long long>(Position()), why.c_str());
}

// Checks first whether a user could do this at all, then delivers it. The window pointer is read
// only before the first event goes out, because the program's handlers may destroy the window.
void Fire(const Event& e) {
    HWND hwnd = Target();
    Window* w = GetWindow(hwnd);
    if (e.verb == "activate" || e.verb == "deactivate") {
        bool active = e.verb == "activate";
        if (!w) return Report(e, "the program has no window");
        if (S().appActive == active) return Report(e, active ? "the program is already active" : "the program is already inactive");
        events::AppActivation(active);
        return;
    }
    if (!w) return Report(e, "the program has no window");
    if (e.verb == "key") {
        std::vector<UINT> keys;
        ParseKeyCombo(e.argument, &keys);
        // Keys go down in the order written and come up in reverse: Alt+Return is Alt down, Return
        // down, Return up, Alt up.
        for (UINT vk : keys) events::Key(hwnd, vk, true);
        for (size_t i = keys.size(); i-- > 0;) events::Key(hwnd, keys[i], false);
    } else if (e.verb == "menu") {
        // A minimised window shows no menu bar to click.
        if (w->minimized) return Report(e, "the window is minimised");
        std::string why;
        if (!events::ChooseMenuPath(hwnd, e.argument, &why)) Report(e, why);
    } else if (e.verb == "resize") {
        int width = 0, height = 0;
        // The result needs no check: Parse let through only two numbers from 1 to 16384.
        std::sscanf(e.argument.c_str(), "%dx%d", &width, &height);
        if (w->minimized) return Report(e, "the window is minimised");
        if (w->fullScreen) return Report(e, "the window covers the screen");
        if (!(w->style & WS_THICKFRAME)) return Report(e, "the window has no sizing border");
        events::UserResize(hwnd, &width, &height);
    } else if (e.verb == "click") {
        int x = 0, y = 0;
        std::sscanf(e.argument.c_str(), "%d,%d", &x, &y);
        if (w->minimized) return Report(e, "the window is minimised");
        // The pointer is moved first, so that the program knows its position before the button
        // goes down.
        events::MouseMove(hwnd, x, y);
        events::MouseButton(hwnd, 0, true, x, y);
        events::MouseButton(hwnd, 0, false, x, y);
    } else if (e.verb == "minimize") {
        if (w->minimized) return Report(e, "the window is already minimised");
        if (!(w->style & WS_MINIMIZEBOX)) return Report(e, "the window has no minimise button");
        events::SysCommand(hwnd, SC_MINIMIZE);
    } else if (e.verb == "restore") {
        if (!w->minimized) return Report(e, "the window is not minimised");
        events::SysCommand(hwnd, SC_RESTORE);
    } else if (e.verb == "close") {
        if (!(w->style & WS_SYSMENU)) return Report(e, "the window has no close button");
        events::SysCommand(hwnd, SC_CLOSE);
    }
}
}  // namespace

// The list is emptied first. On false it may still hold the keys read before the bad name, so
// callers must go by the result.
bool ParseKeyCombo(const std::string& text, std::vector<UINT>* keys) {
    keys->clear();
    std::string rest = Trim(text);
    if (rest.empty()) return false;
    size_t start = 0;
    // The start may equal the length, so a trailing separator yields an empty last part, which
    // KeyFromName refuses: "Alt+" is no combination.
    while (start <= rest.size()) {
        // A '+' right after another separator (or at the end) is the plus key itself.
        size_t plus = rest.find('+', start);
        // In "Ctrl++" the first part ends at index 4 and the next starts at 5, which is itself a
        // '+'. The search moves on to index 6 and finds nothing, so the part is "+" and becomes
        // VK_ADD.
        if (plus == start) plus = rest.find('+', start + 1);
        std::string part = rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        UINT vk = 0;
        if (Trim(part) == "+")
            vk = VK_ADD;
        else if (!KeyFromName(part, &vk))
            return false;
        keys->push_back(vk);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return !keys->empty();
}

// A bad entry is described and skipped without stopping the rest. The errors list must not be
// null, as it is written to without a test.
std::vector<Event> Parse(const std::string& script, std::vector<std::string>* errors) {
    std::vector<Event> out;
    size_t pos = 0;
    while (pos <= script.size()) {
        size_t end = script.find(';', pos);
        std::string entry = Trim(script.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // After the last entry the position is set past the length to end the loop. A closing ';'
        // merely adds an empty entry, which is skipped.
        pos = end == std::string::npos ? script.size() + 1 : end + 1;
        if (entry.empty()) continue;
        Event e;
        e.text = entry;
        size_t colon = entry.find(':');
        char* stop = nullptr;
        std::string number = Trim(entry.substr(0, colon == std::string::npos ? 0 : colon));
        unsigned long long frame = std::strtoull(number.c_str(), &stop, 10);
        // strtoull accepts a minus sign and wraps the value, so "-1" would become a huge frame;
        // hence the test of the first character. The test of stop refuses trailing text such as
        // "5x".
        if (colon == std::string::npos || number.empty() || *stop != '\0' || number[0] == '-') {
            errors->push_back("\"" + entry + "\": expected FRAME:EVENT");
            continue;
        }
        e.frame = frame;
        std::string action = Trim(entry.substr(colon + 1));
        // Only the first blank separates verb from argument, so "menu Buffering/Z Buffer" keeps
        // the blank inside its path.
        size_t space = action.find_first_of(" \t");
        e.verb = Lower(action.substr(0, space));
        e.argument = space == std::string::npos ? "" : Trim(action.substr(space + 1));
        // Both spellings become one here, so the checks below and Fire compare with a single verb.
        if (e.verb == "minimise") e.verb = "minimize";
        bool ok = true;
        std::string why;
        if (e.verb == "key") {
            std::vector<UINT> keys;
            ok = ParseKeyCombo(e.argument, &keys);
            why = "unknown key \"" + e.argument + "\"";
        } else if (e.verb == "menu") {
            ok = !e.argument.empty();
            why = "a menu path is needed";
        } else if (e.verb == "resize") {
            int w = 0, h = 0;
            char extra = 0;
            // The extra %c catches trailing text: "800x600" converts 2 items, "800x600a" converts
            // 3 and is refused.
            ok = std::sscanf(e.argument.c_str(), "%dx%d%c", &w, &h, &extra) == 2 && w > 0 && h > 0 && w <= 16384 &&
                 h <= 16384;
            why = "expected resize WIDTHxHEIGHT";
        } else if (e.verb == "click") {
            int x = 0, y = 0;
            char extra = 0;
            ok = std::sscanf(e.argument.c_str(), "%d,%d%c", &x, &y, &extra) == 2;
            why = "expected click X,Y";
        } else if (e.verb == "minimize" || e.verb == "restore" || e.verb == "activate" || e.verb == "deactivate" ||
                   e.verb == "close") {
            ok = e.argument.empty();
            why = "\"" + e.verb + "\" takes no argument";
        } else {
            ok = false;
            why = "unknown event \"" + e.verb + "\"";
        }
        if (!ok) {
            errors->push_back("\"" + entry + "\": " + why);
            continue;
        }
        out.push_back(e);
    }
    // Events fire in frame order; entries of the same frame keep the order written.
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return out;
}

// The idle count starts again, but the presented frames do not: an event whose frame number has
// already been passed is due at once.
void Load(const std::string& text) {
    Runner& r = R();
    std::vector<std::string> errors;
    r.events = Parse(text, &errors);
    for (auto& e : errors) std::fprintf(stderr, "varnel: VARNEL_INPUT: %s\n", e.c_str());
    r.next = 0;
    r.idle = 0;
    r.framesAtLastIdle = UINT64_MAX;
}

namespace {
// -- Watchdog --
// VARNEL_WATCHDOG=SECONDS: a run that presents no frame for that long is taken for a hang (an
// unattended run must go on presenting or end). The message loop's thread is stopped with
// SIGABRT, so that a sanitizer prints where it was.
struct Watchdog {
    std::atomic<uint64_t> frames{0};    // presented frames, as the loop last saw them
    std::atomic<uint64_t> position{0};  // the script clock, likewise
};
Watchdog& Dog() {
    static Watchdog dog;
    return dog;
}

// Runs on its own thread and wakes every 200 ms. The time is measured from the last change it
// noticed in the frame count, or from its own start if there was none.
void Watch(unsigned seconds, pthread_t loopThread) {
    using namespace std::chrono;
    uint64_t frames = Dog().frames.load();
    auto since = steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(milliseconds(200));
        uint64_t now = Dog().frames.load();
        if (now != frames) {
            frames = now;
            since = steady_clock::now();
            continue;
        }
        if (steady_clock::now() - since < seconds * 1s) continue;
        std::fprintf(stderr, "varnel: watchdog: no frame presented for %u s (%llu frames, script at %llu); stopping\n",
                     seconds, static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(Dog().position.load()));
        std::fflush(stderr);
        pthread_kill(loopThread, SIGABRT);
        // Leaves ten seconds for a SIGABRT handler to print its report before the process is ended
        // by force.
        std::this_thread::sleep_for(10s);
        // _Exit runs no destructors or exit handlers, which might wait on the stuck thread. The
        // status 134 is 128 plus 6, as a shell reports SIGABRT.
        std::_Exit(134);  // the signal was caught and the loop went on: end all the same
    }
}

// Started before main() so that it covers start-up too; the thread that runs the static
// constructors is the one that runs the program's loop.
[[maybe_unused]] const bool kWatchdogStarted = [] {
    const char* env = std::getenv("VARNEL_WATCHDOG");
    if (!env || !*env) return false;
    char* end = nullptr;
    unsigned long seconds = std::strtoul(env, &end, 10);
    // Trailing text such as "10s" is refused, and a negative number wraps to one far above the
    // limit.
    if (*end || seconds == 0 || seconds > 86400) {
        std::fprintf(stderr, "varnel: VARNEL_WATCHDOG=%s not understood (expected seconds, 1 to 86400)\n", env);
        return false;
    }
    // Detached because Watch never returns and nothing could join it. pthread_self is taken here,
    // on the starting thread, to name the thread that gets the signal.
    std::thread(Watch, unsigned(seconds), pthread_self()).detach();
    return true;
}();

// Relaxed order is enough, as each counter is read by itself and guards no other data. IdlePass is
// the only caller, so Watch learns of new frames at the next idle pass.
void Heartbeat() {
    Dog().frames.store(PresentedFrameCount(), std::memory_order_relaxed);
    Dog().position.store(PresentedFrameCount() + R().idle, std::memory_order_relaxed);
}
}  // namespace

uint64_t Position() { return PresentedFrameCount() + R().idle; }

bool Remaining() { return R().next < R().events.size(); }

void IdlePass() {
    Runner& r = R();
    uint64_t frames = PresentedFrameCount();
    // Two passes in a row at frame 10 advance the clock to 11; if a frame came between them, that
    // frame has moved the clock already.
    if (r.framesAtLastIdle == frames) ++r.idle;
    r.framesAtLastIdle = frames;
    Heartbeat();
}

bool FireNext() {
    Runner& r = R();
    // The list is sorted by frame, so if the next event is not due, no later one is.
    if (r.firing || r.next >= r.events.size() || r.events[r.next].frame > Position()) return false;
    r.firing = true;  // an event's own messages may look at the queue again
    // Taken as a copy, with the index already advanced, because the handlers Fire runs may replace
    // the list through Load.
    Event e = r.events[r.next++];
    Fire(e);
    r.firing = false;
    // True also when Fire could only report the event as impossible: it is used up either way.
    return true;
}

}  // namespace varnel::win32::script
