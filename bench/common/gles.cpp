/*
 * Sets up an off-screen OpenGL ES 2 context on llvmpipe, builds programs and textures in it and
 * hands results back to the parent process. OpenLlvmpipe has to succeed first, because Program,
 * Upload, WriteFrame and Report act on the context it leaves current, until CloseLlvmpipe ends it.
 * WriteFrame and Report produce the two things bench::RunChild collects: the picture file and the
 * line of figures.
 */
#include "gles.h"

#if VARNEL_BENCH_EGL
#include <cstdio>
#include <cstdlib>

namespace bench {

bool OpenLlvmpipe(int threads, uint32_t width, uint32_t height, bool sixteenBit, Llvmpipe* gl) {
    // The driver takes its settings from the environment, so these are in place before the first
    // EGL call.
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    gl->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (gl->display == EGL_NO_DISPLAY || !eglInitialize(gl->display, nullptr, nullptr)) return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;  // surfaceless rendering into a framebuffer object needs none
    EGLint count = 0;
    if (!eglChooseConfig(gl->display, configAttribs, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    gl->context = eglCreateContext(gl->display, config, EGL_NO_CONTEXT, contextAttribs);
    if (gl->context == EGL_NO_CONTEXT || !eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl->context))
        return false;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // A context alone does not prove which driver answered, so the name GL reports is checked as
    // well.
    if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos) return false;

    GLuint fbo, colour, depth;
    glGenFramebuffers(1, &fbo);
    // Without a surface there is no default framebuffer to draw to. This one stays bound, so later
    // draws and WriteFrame use it.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, sixteenBit ? GL_RGB565 : GL_RGBA8_OES, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, sixteenBit ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8_OES,
                          static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    return true;
}

void CloseLlvmpipe(const Llvmpipe& gl) {
    // A context that is still current would only be marked for deletion, so it is released first.
    eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(gl.display, gl.context);
    eglTerminate(gl.display);
}

namespace {

GLuint Compile(GLenum type, const char* src) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

}  // namespace

GLuint Program(const char* vertexShader, const char* fragmentShader, std::initializer_list<const char*> attributes) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vertexShader), f = Compile(GL_FRAGMENT_SHADER, fragmentShader);
    if (!v || !f) return 0;
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    GLuint i = 0;
    // Attribute locations take effect at the next link, so they are bound before it.
    for (const char* a : attributes) glBindAttribLocation(p, i++, a);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

// Each channel keeps its top bits. With `alpha`, ARGB 0x80FF4020 becomes 0xF428, red first and
// alpha last; without it, 0xFA04. `argb` must hold width x height pixels, since GL reads that many
// texels.
GLuint Upload(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb, bool alpha) {
    std::vector<uint16_t> texels(argb.size());
    for (size_t i = 0; i < texels.size(); ++i) {
        const uint32_t c = argb[i];
        const uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, a = c >> 24;
        texels[i] = alpha ? static_cast<uint16_t>((r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | (a >> 4))
                          : static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA : GL_RGB, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                 alpha ? GL_RGBA : GL_RGB, alpha ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_6_5, texels.data());
    // GL's default minifying filter needs mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

// Pixels are stored as 32-bit words in the machine's byte order, as RunChild reads them, with
// alpha forced to 255.
bool WriteFrame(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t{width} * height * 4);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint32_t> argb(size_t{width} * height);
    for (size_t i = 0; i < argb.size(); ++i) {
        const uint8_t* p = &rgba[4 * i];
        argb[i] = 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(argb.data(), 4, argb.size(), f) == argb.size();
    // Buffered data can still fail to reach the file on closing, so both results count; fclose
    // comes first so that it runs even after a short write.
    return std::fclose(f) == 0 && written;
}

// A GL error left by an earlier call means no figures and exit code 1, for which RunChild returns
// a zero rate.
int Report(const Rate& rate) {
    if (glGetError() != GL_NO_ERROR) return 1;
    std::printf("%f %f\n", rate.fps, rate.cpuMs);
    return 0;
}

}  // namespace bench
#endif
