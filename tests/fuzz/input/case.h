// One run of the scripted-input fuzzer: which program on which host and machine, its command line
// and the user's actions (a VARNEL_INPUT script), all drawn from a seed so that a seed names the
// same run on every machine and every day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inputfuzz {

// A user action due after a number of frames, in the words of VARNEL_INPUT ("key Alt+Return").
struct Action {
    uint64_t frame = 0;
    std::string what;
};

struct Case {
    uint64_t seed = 0;
    std::string program;                // "envmap" or "testapp"
    std::string host;                   // "null" or "qt"
    std::string profile;                // a file of tests/profiles, or empty for the built-in machine
    std::vector<std::string> args;      // the command line, without the frame limit and capture
    std::string msgbox;                 // VARNEL_MSGBOX
    std::string rasterThreads;          // VARNEL_RASTER_THREADS, or empty
    int frames = 0;                     // the frame limit (-AUTOKILL_TIME)
    std::vector<Action> actions;        // in frame order; the last ones close menus, restore and activate
};

// What may be drawn.
struct Choices {
    std::vector<std::string> programs = {"envmap", "testapp"};
    std::vector<std::string> hosts = {"null", "qt"};
    std::vector<std::string> profiles;  // "" stands for the built-in machine
    int minFrames = 40, maxFrames = 200;
};

// The test machines a run may be put on: the built-in one and those of tests/profiles where the
// program runs at all (not the 8-bit desktop nor the card with 8-bit modes only, which end at start).
std::vector<std::string> DefaultProfiles();

// The run a seed stands for.
Case Generate(uint64_t seed, const Choices& choices);

// The VARNEL_INPUT text of the actions.
std::string Script(const std::vector<Action>& actions);

// Actions whose end is the run's end, whichever way the script reaches them.
bool Quits(const Action& a);

// A small deterministic generator (splitmix64): the same numbers from the same seed with any
// compiler and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // An integer in [lo, hi].
    int64_t Between(int64_t lo, int64_t hi);
    bool Chance(int percent) { return Between(0, 99) < percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[size_t(Between(0, int64_t(items.size()) - 1))];
    }

private:
    uint64_t state_;
};

}  // namespace inputfuzz
