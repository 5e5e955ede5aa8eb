// Soak: a long run with a re-creation at regular intervals, watched for growing memory and for
// anything the test application's leak check finds left behind.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace inputfuzz {

struct SoakSettings {
    std::vector<std::string> hosts = {"null", "qt"};
    std::vector<std::string> programs = {"envmap", "testapp"};
    std::string profile;   // empty: the built-in machine
    int frames = 10000;
    int every = 50;        // frames between re-creations
    Limits limits;
};

// Runs each program on each host, prints resident memory through the run and the leak check;
// true when every run ended as it should, made every set-up, kept its memory flat after warm-up
// and left nothing behind.
bool Soak(const SoakSettings& settings, const Programs& programs);

// A resident-memory sample of a soak.
struct Sample {
    double seconds;
    int setUps;     // set-ups made by then
    uint64_t rss;   // kB
};

// Flat after warm-up (the first tenth of the `expected` set-ups): the second half of the samples
// never goes more than `allowed` kB above the highest of the first half.
bool IsFlat(const std::vector<Sample>& samples, int expected, uint64_t allowed, uint64_t* firstHalf,
            uint64_t* secondHalf);

}  // namespace inputfuzz
