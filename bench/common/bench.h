// What the benchmarks share: how a renderer is measured, how two pictures are compared and
// written, and how an llvmpipe measurement runs in a child process of the benchmark (llvmpipe
// reads its thread count once per process, from LP_NUM_THREADS).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What one renderer achieved: the median wall-clock frame rate and the median process CPU time
// per frame (user + system of every thread, which holds on a busy machine).
struct Rate {
    double fps = 0;    // 0: not measured
    double cpuMs = 0;
};

// CPU time of the whole process so far, in milliseconds.
double CpuMs();

// Medians over at least `seconds` (and at least 3 frames), after frames 0 and 1 to warm up.
template <typename F>
Rate Measure(F&& renderFrame, double seconds) {
    using Clock = std::chrono::steady_clock;
    renderFrame(0);
    renderFrame(1);
    std::vector<double> times, cpu;
    const auto start = Clock::now();
    for (int n = 2;; ++n) {
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        renderFrame(n);
        cpu.push_back(CpuMs() - c0);
        const auto t1 = Clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        if (times.size() >= 3 && std::chrono::duration<double>(t1 - start).count() >= seconds) break;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {1.0 / times[times.size() / 2], cpu[cpu.size() / 2]};
}

// Pixels that differ by more than kTolerance in some channel count as different; when more than
// kMaxDiffering of the picture does, the two are not the same frame and no ratio is given.
constexpr int kTolerance = 24;
constexpr double kMaxDiffering = 0.001;

// Pixels of two ARGB pictures that differ; -1 when their sizes differ or they are empty.
int CountDiffering(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// True when `differ` pixels of a width x height picture still make the same frame.
bool SameFrame(int differ, uint32_t width, uint32_t height);

// A 24-bit BMP of an ARGB picture (top row first).
void WriteBmp(const std::string& path, const std::vector<uint32_t>& px, uint32_t width, uint32_t height);

// "640x480" into its two figures, neither zero.
bool ParseSize(const char* s, uint32_t* width, uint32_t* height);

// Runs this program again as `name --gl-child ARGS... PICTURE_PATH` and returns the rate it
// prints ("fps cpuMs" on its standard output), or a zero rate when it fails. When `picture` is
// given, the child's frame 0 (width x height ARGB, written to PICTURE_PATH) comes back in it.
Rate RunChild(const char* name, const std::vector<std::string>& args, uint32_t width, uint32_t height,
              std::vector<uint32_t>* picture);

}  // namespace bench
