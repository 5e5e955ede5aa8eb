// The whole demo as a user runs it: the envmap program, unattended, in full screen at a given
// mode, with its own per-frame work (transform and lighting on the CPU, the help text, the
// rasterizer, the flip and present). Measured from outside, in child processes.
#pragma once

#include <cstdint>
#include <string>

#include "gl_frame.h"

namespace frame {

// The frame rate and CPU time per frame of envmap at width x height x bpp with `threads`
// rendering threads: runs of two lengths, the difference divided by the difference of their
// frame counts (start-up and shut-down cancel out), the median of three such pairs. The longer
// run draws about `seconds` more; `fpsHint` guesses the rate to size it. A zero rate when the
// program cannot be run.
Rate RunDemo(const std::string& envmap, int threads, uint32_t width, uint32_t height, int bpp, double seconds,
             double fpsHint);

// Where envmap is expected beside this benchmark in the build tree.
std::string DefaultEnvmapPath();

}  // namespace frame
