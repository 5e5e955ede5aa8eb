// Time: the tick counter, the performance counter, Sleep, and the frame counter that drives the
// deterministic clock. With VARNEL_CLOCK=step:MS every presented frame advances the clock by MS
// milliseconds (a decimal number is allowed) and nothing else does, so two runs read the same
// values; otherwise the clock follows real time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/host.h"
#include "win32/core.h"
#include "win32/services.h"

using namespace varnel::win32;

namespace {
using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kCounterFrequency = 10'000'000;  // performance counter ticks per second

struct ClockState {
    bool configured = false;
    bool stepped = false;
    uint64_t stepMicroseconds = 0;
    uint64_t frames = 0;
    SteadyClock::time_point start = SteadyClock::now();
};

ClockState& Clock() {
    static ClockState clock;
    if (!clock.configured) {
        clock.configured = true;
        const char* spec = std::getenv("VARNEL_CLOCK");
        if (spec && *spec) {
            // step:MS with MS a decimal number of milliseconds, kept to the microsecond.
            bool ok = std::strncmp(spec, "step:", 5) == 0;
            uint64_t whole = 0, fraction = 0, scale = 1000;
            const char* p = spec + 5;
            bool digits = false;
            while (ok && *p >= '0' && *p <= '9' && whole < 100'000'000) {
                whole = whole * 10 + uint64_t(*p++ - '0');
                digits = true;
            }
            if (ok && *p == '.') {
                ++p;
                while (*p >= '0' && *p <= '9') {
                    if (scale > 1) {
                        scale /= 10;
                        fraction += uint64_t(*p - '0') * scale;
                    }
                    ++p;
                    digits = true;
                }
            }
            ok = ok && digits && *p == '\0';
            uint64_t step = whole * 1000 + fraction;
            if (ok && step > 0) {
                clock.stepped = true;
                clock.stepMicroseconds = step;
            } else {
                std::fprintf(stderr, "varnel: VARNEL_CLOCK=%s not understood (expected step:MS); using real time\n", spec);
            }
        }
    }
    return clock;
}

uint64_t NowMicroseconds() {
    ClockState& c = Clock();
    if (c.stepped) return c.frames * c.stepMicroseconds;
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - c.start).count());
}
}  // namespace

namespace varnel::win32 {

uint64_t NowMilliseconds() { return NowMicroseconds() / 1000; }
bool SteppedClock() { return Clock().stepped; }

void ResetClock() {
    ClockState& c = Clock();
    c.frames = 0;
    c.start = SteadyClock::now();
}

void FramePresented() { ++Clock().frames; }
uint64_t PresentedFrameCount() { return Clock().frames; }
bool IsUnattended() { return !host::Current().HasDisplay(); }

void WaitForVerticalBlank() {
    if (IsUnattended() || SteppedClock()) return;
    host::Current().WaitVerticalBlank();
}

}  // namespace varnel::win32

DWORD WINAPI GetTickCount(void) { return DWORD(NowMilliseconds()); }

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (!counter) return FALSE;
    counter->QuadPart = int64_t(NowMicroseconds()) * (kCounterFrequency / 1'000'000);
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    // Under the stepped clock no time passes between frames: sleeping would only slow the run.
    if (SteppedClock()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
