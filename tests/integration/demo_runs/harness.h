// Runs the demo program as a separate process in a directory of its own and collects what it
// leaves: exit code, debug log, output and captures. Unattended (the null host) and on the stepped
// clock unless a run asks otherwise, so that two runs with the same options draw the same frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"

// The program's result 555 (the frame limit ended the run) reaches a parent process as its low
// eight bits: POSIX exit statuses are 0..255.
constexpr int kAutoKillStatus = 555 & 0xFF;

struct DemoRun {
    int exitCode = -1;   // the exit status; -1 when killed after the time limit or ended by a signal
    std::string log;     // the debug output
    std::string output;  // stdout and stderr
    std::string dir;     // its working directory
    std::string File(const std::string& name) const { return dir + "/" + name; }
};

// Runs `program` (empty: envmap) with the command line `args`, one argument each, in a fresh
// directory holding the subdirectories `dirs`. `env` adds to or replaces the defaults
// VARNEL_HOST=null, VARNEL_CLOCK=step:40, VARNEL_MSGBOX=ok and VARNEL_DEBUG_LOG in the run's
// directory; a profile name in VARNEL_MACHINE without a slash is taken from tests/profiles.
// A run that has not ended after five minutes is killed.
DemoRun RunDemo(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& program = "", const std::vector<std::string>& dirs = {});

// How often `needle` occurs in `text`.
using testtext::Count;  // occurrences of a needle in a text

// A picture as 0x00RRGGBB pixels, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool ok() const { return width > 0 && height > 0; }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};
// A 24-bit BMP file (as the shell's captures), or a PNG (as the golden pictures).
Image ReadImage(const std::string& path);
bool WritePng(const Image& image, const std::string& path);

// How far two pictures of the same size differ: the mean absolute difference over all channels,
// the largest difference of one channel, and the share of pixels that differ by more than
// `threshold` in some channel.
struct Difference {
    double mean = 0;
    int largest = 0;
    double shareOver = 0;
};
Difference Compare(const Image& a, const Image& b, int threshold);

// Expects `actual` to match the picture `expected` within the limits; on failure both are saved
// side by side (name.actual.png, name.expected.png) in the run's directory and named in the message.
::testing::AssertionResult Matches(const Image& actual, const Image& expected, double maxMean, double maxShareOver,
                                   int threshold, const std::string& saveAs);

// The golden pictures: tests/integration/demo_runs/golden/<name>.png. With VARNEL_UPDATE_GOLDEN=1
// a missing or differing golden is written from `actual` instead of compared.
Image Golden(const std::string& name, const Image& actual);
