// The frame benchmark's workload through OpenGL ES 2 on EGL (Mesa's llvmpipe), for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frame {

// What one renderer achieved on the frame: the median wall-clock frame rate and the median
// process CPU time per frame (user + system, every thread of the process).
struct Rate {
    double fps = 0;    // 0: not measured
    double cpuMs = 0;
};

// Runs the GL measurement in a child process of this program (with LP_NUM_THREADS set) and
// returns its rate, or a zero rate when EGL or llvmpipe is not available. The child renders
// frame 0 first and leaves it in *picture (ARGB, top row first, width x height).
Rate RunGlChild(int threads, uint32_t width, uint32_t height, int bpp, double seconds, std::vector<uint32_t>* picture);

// The child's side: writes frame 0's picture to `picturePath`, measures, and prints the frame
// rate and CPU milliseconds per frame on stdout. Returns the exit code.
int GlChildMain(int threads, uint32_t width, uint32_t height, int bpp, double seconds, const std::string& picturePath);

}  // namespace frame
