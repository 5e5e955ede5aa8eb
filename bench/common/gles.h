// The llvmpipe side of the benchmarks: OpenGL ES 2 through EGL, rendered off screen by Mesa's
// llvmpipe (surfaceless platform, software rendering forced), in the child process that
// bench::RunChild starts.
#pragma once

#if VARNEL_BENCH_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench.h"

namespace bench {

struct Llvmpipe {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// Makes a context current on llvmpipe with `threads` rendering threads, with an off-screen
// width x height target (565 colour and 16-bit depth, or 8888 and 24-bit depth with stencil) as
// the framebuffer and the viewport. False when EGL or llvmpipe is not there.
bool OpenLlvmpipe(int threads, uint32_t width, uint32_t height, bool sixteenBit, Llvmpipe* gl);
void CloseLlvmpipe(const Llvmpipe& gl);

// A linked program whose attributes get the locations 0, 1, ... in the order given; 0 on failure.
GLuint Program(const char* vertexShader, const char* fragmentShader, std::initializer_list<const char*> attributes);

// A texture of an ARGB picture uploaded as 565 (or 4444 with `alpha`), bilinear, repeating.
GLuint Upload(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, bool alpha);

// Writes the framebuffer as width x height ARGB, top row first (the first row GL reads is the
// picture's top, since the benchmarks draw with Direct3D's screen coordinates upside down).
bool WriteFrame(const std::string& path, uint32_t width, uint32_t height);

// The child's report: the rate on standard output, as RunChild reads it; the exit code, 1 when
// GL reported an error.
int Report(const Rate& rate);

}  // namespace bench
#endif
