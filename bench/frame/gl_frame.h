// The frame benchmark's workload through OpenGL ES 2 on EGL (Mesa's llvmpipe), for comparison.
#pragma once

#include <cstdint>

namespace frame {

// Runs the GL measurement in a child process of this program (with LP_NUM_THREADS set) and
// returns its frames per second, or 0 when EGL or llvmpipe is not available.
double RunGlChild(const char* self, int threads, uint32_t width, uint32_t height, int bpp, double seconds);

// The child's side: measures and prints the frames per second on stdout. Returns the exit code.
int GlChildMain(int threads, uint32_t width, uint32_t height, int bpp, double seconds);

}  // namespace frame
