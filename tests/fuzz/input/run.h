// Running a case and judging how it ended: a run must end by its frame limit or by the script's
// quit, with no sanitizer report, no hang, no error that ended it, nothing left behind and no
// blank capture.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "case.h"

namespace inputfuzz {

// Where the programs and test machines are.
struct Programs {
    std::string envmap, testapp, profiles;
    bool sanitized = false;  // built with AddressSanitizer and UBSan
    const std::string& For(const std::string& program) const { return program == "testapp" ? testapp : envmap; }
};

struct Limits {
    int watchdogSeconds = 60;     // no frame for this long: a hang (VARNEL_WATCHDOG)
    int budgetSeconds = 120;      // and a run never lasts longer than this plus...
    double secondsPerFrame = 2;   // ...this much per frame of its limit
    bool keepPassed = false;      // keep the run's directory even when it passed
};

// One picture the run saved.
struct Capture {
    std::string name;
    bool readable = false;
    bool blank = false;  // one colour covers (nearly) all of it
    int width = 0, height = 0;
};

// What a finished run left.
struct RunFacts {
    bool timedOut = false;   // stopped by the tool after its time budget
    bool exited = false;
    int status = -1;         // exit status when it exited
    int signal = 0;          // the signal that ended it otherwise
    bool endsByQuit = false; // the script holds an action that ends the run
    std::string output;      // stdout and stderr
    std::string log;         // the debug output
    std::vector<Capture> captures;  // in the order they were written
};

struct Outcome {
    bool passed = false;
    std::string kind;       // hang, sanitizer, crash, exit status, error, left behind, no capture, blank capture
    std::string detail;     // the line that tells it
    std::string signature;  // what a reduced run must still show to count as the same failure
    std::string dir;        // the run's directory (kept when it failed)
    double seconds = 0;
};

// The verdict on what a run left.
Outcome Judge(const RunFacts& facts);

// Whether a 24-bit picture is blank: one colour covers at least 99% of it.
bool IsBlank(const std::vector<uint32_t>& pixels);

// Whether a capture shows a scene that is not there. A picture narrower or lower than
// kSmallestJudged may rightly be one colour: a window one row high samples only the top row,
// which the programs' objects do not reach (the test application's background changes only from
// top to bottom).
constexpr int kSmallestJudged = 4;
bool IsBlankScene(const std::vector<uint32_t>& pixels, int width, int height);

// The environment and command line of a case, as the tool runs it.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};
Launch LaunchOf(const Case& c, const Programs& p, const Limits& limits, const std::string& captureDir);

// A command line that runs the case by hand, ready to paste into a shell.
std::string CommandLine(const Case& c, const Programs& p, const Limits& limits);

// Runs a program in `dir` (created if needed), stdout and stderr into dir/output.txt, killing it
// after `seconds`. `tick` is called every poll with the process id (for sampling). Fills the
// process part of `facts`.
void RunProcess(const Launch& launch, const std::string& dir, double seconds, bool sanitized, RunFacts* facts,
                const std::function<void(pid_t)>& tick = nullptr);

// Runs a case in a fresh directory under $TMPDIR and judges it.
Outcome RunCase(const Case& c, const Programs& p, const Limits& limits);

// The captures in a directory, in the order they were written.
std::vector<Capture> ReadCaptures(const std::string& dir);

// Removes a run's directory and everything in it.
void RemoveTree(const std::string& path);

// The resident memory of a process in kB, 0 when it cannot be read.
uint64_t ResidentKilobytes(pid_t pid);

// Reads a 24-bit BMP of any size; false when it is not one.
bool ReadPicture(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);

}  // namespace inputfuzz
