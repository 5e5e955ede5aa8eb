// The frame benchmark's workload through OpenGL ES 2 on EGL (Mesa's llvmpipe), for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"

namespace frame {

using Rate = bench::Rate;

// Runs the GL measurement in a child process of this program (with LP_NUM_THREADS set) and
// returns its rate, or a zero rate when EGL or llvmpipe is not available. The child renders
// frame 0 first and leaves it in *picture (ARGB, top row first, width x height).
Rate RunGlChild(int threads, uint32_t width, uint32_t height, int bpp, double seconds, std::vector<uint32_t>* picture);

// The child's side: writes frame 0's picture to `picturePath`, measures, and prints the frame
// rate and CPU milliseconds per frame on stdout. Returns the exit code.
int GlChildMain(int threads, uint32_t width, uint32_t height, int bpp, double seconds, const std::string& picturePath);

}  // namespace frame
