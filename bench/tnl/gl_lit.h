// The lit frame through OpenGL ES 2 on EGL, rendered off screen by Mesa's llvmpipe, with the
// model's transform, lighting and reflection vector in a vertex shader: the comparison for the
// vertex-pipeline benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"

namespace lit {

enum class GlWork {
    Frame,     // the whole frame
    Vertices,  // the model alone with both faces culled: vertex shading, assembly and culling
};

using GlResult = bench::Rate;

// Runs the measurement in a child process of this program (llvmpipe reads its thread count once
// per process, from LP_NUM_THREADS); a zero result when EGL or llvmpipe is not available. For
// whole frames the child renders frame 0 first and leaves it in *picture (ARGB, top row first).
GlResult RunGlChild(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                    std::vector<uint32_t>* picture);

// The child's side: writes frame 0's picture to `picturePath` (whole frames), measures, and
// prints the frame rate and CPU milliseconds per frame on stdout. Returns the exit code.
int GlChildMain(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                const std::string& picturePath);

}  // namespace lit
