// The frame benchmark's workload on OpenGL ES 2 through EGL, rendered off screen by Mesa's
// llvmpipe (surfaceless platform, software rendering forced). Same vertices, same textures
// (565 and 4444 uploads), same state sequence, one glFinish per frame.
#include "gl_frame.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_scene.h"

#if VARNEL_BENCH_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#endif

namespace frame {

Rate RunGlChild(int threads, uint32_t width, uint32_t height, int bpp, double seconds, std::vector<uint32_t>* picture) {
#if VARNEL_BENCH_EGL
    char path[] = "/tmp/frame_bench_gl_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return {};
    close(file);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string args[] = {std::to_string(threads), std::to_string(width), std::to_string(height),
                                std::to_string(bpp), std::to_string(seconds)};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The program itself, by /proc, so that no shell and no search path is involved.
        execl("/proc/self/exe", "frame_bench", "--gl-child", args[0].c_str(), args[1].c_str(), args[2].c_str(),
              args[3].c_str(), args[4].c_str(), path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Rate rate;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(out.c_str(), "%lf %lf", &rate.fps, &rate.cpuMs) == 2) {
        picture->assign(size_t{width} * height, 0);
        if (FILE* f = std::fopen(path, "rb")) {
            if (std::fread(picture->data(), 4, picture->size(), f) != picture->size()) picture->clear();
            std::fclose(f);
        } else {
            picture->clear();
        }
    } else {
        rate = {};
    }
    unlink(path);
    return rate;
#else
    (void)threads, (void)width, (void)height, (void)bpp, (void)seconds, (void)picture;
    return {};
#endif
}

#if VARNEL_BENCH_EGL

namespace {

const char* kVertexShader = R"(
attribute vec4 pos;      // screen x, y, z, rhw
attribute vec4 color;    // b, g, r, a bytes
attribute vec2 uv0;
attribute vec2 uv1;
uniform vec2 size;
varying vec4 vColor;
varying vec2 vUv0;
varying vec2 vUv1;
void main() {
    float w = 1.0 / pos.w;
    // Pixel centres lie on integer coordinates in the vertices, half a pixel further in GL. The
    // picture is drawn upside down (GL's y goes up), so that edges on the screen's top are GL's
    // bottom edges, which its fill rule keeps as Direct3D keeps top edges; rows are read back
    // top row first.
    vec3 ndc = vec3((pos.x + 0.5) / size.x * 2.0 - 1.0, (pos.y + 0.5) / size.y * 2.0 - 1.0, pos.z * 2.0 - 1.0);
    gl_Position = vec4(ndc * w, w);
    vColor = color.bgra;
    vUv0 = uv0;
    vUv1 = uv1;
}
)";

const char* kFragmentShaders[3] = {
    // background: the texture
    R"(precision mediump float; varying vec4 vColor; varying vec2 vUv0; varying vec2 vUv1;
       uniform sampler2D t0; uniform sampler2D t1;
       void main() { gl_FragColor = vec4(texture2D(t0, vUv0).rgb, vColor.a); })",
    // tube: (environment + diffuse) x texture
    R"(precision mediump float; varying vec4 vColor; varying vec2 vUv0; varying vec2 vUv1;
       uniform sampler2D t0; uniform sampler2D t1;
       void main() { gl_FragColor = vec4(min(texture2D(t0, vUv0).rgb + vColor.rgb, 1.0) * texture2D(t1, vUv1).rgb, vColor.a); })",
    // text: texture x diffuse, colour and alpha
    R"(precision mediump float; varying vec4 vColor; varying vec2 vUv0; varying vec2 vUv1;
       uniform sampler2D t0; uniform sampler2D t1;
       void main() { gl_FragColor = texture2D(t0, vUv0) * vColor; })",
};

GLuint Compile(GLenum type, const char* src) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

GLuint Program(const char* fs) {
    const GLuint p = glCreateProgram();
    glAttachShader(p, Compile(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(p, Compile(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(p, 0, "pos");
    glBindAttribLocation(p, 1, "color");
    glBindAttribLocation(p, 2, "uv0");
    glBindAttribLocation(p, 3, "uv1");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

GLuint Upload(const Picture& p, bool alpha) {
    std::vector<uint16_t> texels(p.argb.size());
    for (size_t i = 0; i < texels.size(); ++i) {
        const uint32_t c = p.argb[i];
        const uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, a = c >> 24;
        texels[i] = alpha ? static_cast<uint16_t>((r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | (a >> 4))
                          : static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA : GL_RGB, static_cast<GLsizei>(p.width), static_cast<GLsizei>(p.height),
                 0, alpha ? GL_RGBA : GL_RGB, alpha ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_6_5, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

void Attributes(const TLVertex2* base) {
    const auto* p = reinterpret_cast<const char*>(base);
    const GLsizei stride = sizeof(TLVertex2);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, p);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, p + 16);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, p + 24);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, p + 32);
}

}  // namespace

int GlChildMain(int threads, uint32_t width, uint32_t height, int bpp, double seconds, const std::string& picturePath) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return 1;
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return 1;
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;  // surfaceless rendering into a framebuffer object needs none
    EGLint count = 0;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return 1;
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return 1;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos) return 1;

    // Off-screen target.
    GLuint fbo, colorRb, depthRb;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colorRb);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRb);
    glRenderbufferStorage(GL_RENDERBUFFER, bpp == 16 ? GL_RGB565 : GL_RGBA8_OES, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb);
    glGenRenderbuffers(1, &depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb);
    glRenderbufferStorage(GL_RENDERBUFFER, bpp == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8_OES,
                          static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return 1;
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));

    Scene scene(width, height);
    GLuint programs[3];
    for (int i = 0; i < 3; ++i) {
        programs[i] = Program(kFragmentShaders[i]);
        if (!programs[i]) return 1;
        glUseProgram(programs[i]);
        glUniform2f(glGetUniformLocation(programs[i], "size"), static_cast<float>(width), static_cast<float>(height));
        glUniform1i(glGetUniformLocation(programs[i], "t0"), 0);
        glUniform1i(glGetUniformLocation(programs[i], "t1"), 1);
    }
    const GLuint background = Upload(scene.background, false), env = Upload(scene.env, false),
                 tex = Upload(scene.tex, false), font = Upload(scene.font, true), panel = Upload(scene.panel, true);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.tubeIndices.size() * 2), scene.tubeIndices.data(),
                 GL_STATIC_DRAW);
    for (GLuint a = 0; a < 4; ++a) glEnableVertexAttribArray(a);
    // The same faces as Direct3D's default culling, which removes triangles that are
    // counter-clockwise on the screen; the picture comparison checks it.
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);

    auto render = [&](int n) {
        scene.Animate(n);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        // Background.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(programs[0]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, background);
        Attributes(scene.backgroundQuad.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Tube: the vertices change every frame.
        glEnable(GL_CULL_FACE);
        glUseProgram(programs[1]);
        glBindTexture(GL_TEXTURE_2D, env);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, tex);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.tube.size() * sizeof(TLVertex2)), scene.tube.data(),
                     GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        Attributes(nullptr);
        for (int s = 0; s < kStrips; ++s) {
            glDrawElements(GL_TRIANGLE_STRIP, kStripIndices, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(s * kStripIndices * 2)));
        }
        // Panel and glyphs, blended, always in front.
        glDisable(GL_CULL_FACE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(programs[2]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, panel);
        Attributes(scene.panelVertices.data());
        glDrawElements(GL_TRIANGLES, 54, GL_UNSIGNED_SHORT, scene.panelIndices.data());
        glBindTexture(GL_TEXTURE_2D, font);
        for (int s = 0; s < 3; ++s) {
            Attributes(scene.glyphs.data() + s * 80);
            glDrawElements(GL_TRIANGLES, 120, GL_UNSIGNED_SHORT, scene.glyphIndices.data());
        }
        glFinish();
    };
    // Frame 0 as a picture, for the comparison with the rasterizer's.
    render(0);
    {
        std::vector<uint8_t> rgba(size_t{width} * height * 4);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.data());
        std::vector<uint32_t> argb(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* p = &rgba[size_t{y} * width * 4];
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                argb[size_t{y} * width + x] = 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            }
        }
        FILE* f = std::fopen(picturePath.c_str(), "wb");
        if (!f || std::fwrite(argb.data(), 4, argb.size(), f) != argb.size()) return 1;
        std::fclose(f);
    }
    using Clock = std::chrono::steady_clock;
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    };
    render(1);
    std::vector<double> times, cpu;
    const auto start = Clock::now();
    for (int n = 2;; ++n) {
        const auto t0 = Clock::now();
        const double c0 = cpuNow();
        render(n);
        cpu.push_back(cpuNow() - c0);
        const auto t1 = Clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        if (times.size() >= 3 && std::chrono::duration<double>(t1 - start).count() >= seconds) break;
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(times.begin(), times.end());
    if (glGetError() != GL_NO_ERROR) return 1;
    std::printf("%f %f\n", 1.0 / times[times.size() / 2], cpu[cpu.size() / 2]);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
    eglTerminate(dpy);
    return 0;
}

#else

int GlChildMain(int, uint32_t, uint32_t, int, double, const std::string&) { return 1; }

#endif

}  // namespace frame
