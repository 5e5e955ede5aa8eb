// The lit frame through OpenGL ES 2 on EGL, rendered off screen by Mesa's llvmpipe, with the
// model's transform, lighting and reflection vector in a vertex shader: the comparison for the
// vertex-pipeline benchmark.
#pragma once

#include <cstdint>

namespace lit {

enum class GlWork {
    Frame,     // the whole frame
    Vertices,  // the model alone with both faces culled: vertex shading, assembly and culling
};

struct GlResult {
    double fps = 0;          // median frames per second of wall time
    double cpuPerFrame = 0;  // process CPU seconds per frame (all threads)
};

// Runs the measurement in a child process of this program (llvmpipe reads its thread count once
// per process, from LP_NUM_THREADS); a zero result when EGL or llvmpipe is not available.
GlResult RunGlChild(const char* self, GlWork work, int threads, uint32_t width, uint32_t height, double seconds);

// The child's side: measures and prints the result on stdout. Returns the exit code.
int GlChildMain(GlWork work, int threads, uint32_t width, uint32_t height, double seconds);

}  // namespace lit
