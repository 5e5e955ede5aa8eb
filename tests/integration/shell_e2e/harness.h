// Runs the shell's test application as a separate process in a directory of its own, unattended,
// and collects what it leaves: exit code, debug log, message boxes (as the null host prints them)
// and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"

// WinMain returns 555 when the frame limit ended the run; a process status keeps its low 8 bits.
constexpr int kAutoKillStatus = 555 & 0xFF;

struct RunResult {
    int exitCode = -1;   // -1 when it did not end by itself (killed after the time limit) or crashed
    bool crashed = false;
    std::string log;     // the debug output
    std::string output;  // stdout and stderr
    std::string dir;     // its working directory
    std::string File(const std::string& name) const { return dir + "/" + name; }
    // The texts of the message boxes it showed, in order.
    std::vector<std::string> Boxes() const;
};

struct RunOptions {
    std::vector<std::string> args;            // the command line, one argument each
    std::map<std::string, std::string> env;   // VARNEL_MACHINE, VARNEL_MSGBOX, VARNEL_INPUT, ...
    std::string profile;                      // a file name in tests/profiles, or empty
    std::string profileJson;                  // a profile written for this run, or empty
    std::vector<std::string> files;           // files to create in the working directory first
    std::vector<std::string> dirs;            // directories to create there first
    // Symbolic links to create in the working directory first: name -> target.
    std::map<std::string, std::string> links;
    // Largest file the program may write, in bytes (0: no limit): writes beyond it fail as on a
    // full disk.
    uint64_t fileSizeLimit = 0;
    int timeoutSeconds = 120;
};

RunResult RunTestApp(const RunOptions& options);

// The lines of a log, each with its '\n'.
std::vector<std::string> Lines(const std::string& text);
// Whether `lines` contains `expected` in this order (other lines may come between).
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& expected);
// How often `needle` occurs in `text`.
using testtext::Count;  // occurrences of a needle in a text

// A 24-bit BMP file as the shell writes it.
struct Bmp {
    bool ok = false;
    uint32_t fileSize = 0, offBits = 0, width = 0, height = 0, imageSize = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> bytes;
    // Blue, green, red of pixel (x, y), y counted from the top.
    uint32_t Pixel(uint32_t x, uint32_t y) const;
};
Bmp ReadBmp(const std::string& path);
