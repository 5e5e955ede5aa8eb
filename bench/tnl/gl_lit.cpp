// The lit frame on OpenGL ES 2 through EGL (Mesa's llvmpipe, surfaceless, software rendering
// forced): the same pictures (565 and 4444 uploads), the same pre-transformed background and
// help window, and the model from a static vertex buffer transformed and lit by a vertex shader
// with the same lights, material and reflection-vector lookup as the Direct3D device's pipeline.
#include "gl_lit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "lit_scene.h"

#if VARNEL_BENCH_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#endif

namespace lit {

GlResult RunGlChild(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                    std::vector<uint32_t>* picture) {
    GlResult r;
#if VARNEL_BENCH_EGL
    char path[] = "/tmp/tnl_bench_gl_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return r;
    close(file);
    int fds[2];
    if (pipe(fds) != 0) return r;
    const std::string args[] = {work == GlWork::Frame ? "frame" : "vertices", std::to_string(threads),
                                std::to_string(width), std::to_string(height), std::to_string(seconds)};
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The program itself, by /proc, so that no shell and no search path is involved.
        execl("/proc/self/exe", "tnl_bench", "--gl-child", args[0].c_str(), args[1].c_str(), args[2].c_str(),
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
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(out.c_str(), "%lf %lf", &r.fps, &r.cpuMs) == 2) {
        if (picture && work == GlWork::Frame) {
            picture->assign(size_t{width} * height, 0);
            FILE* f = std::fopen(path, "rb");
            if (!f || std::fread(picture->data(), 4, picture->size(), f) != picture->size()) picture->clear();
            if (f) std::fclose(f);
        }
    } else {
        r = GlResult{};
    }
    unlink(path);
#else
    (void)work, (void)threads, (void)width, (void)height, (void)seconds, (void)picture;
#endif
    return r;
}

#if VARNEL_BENCH_EGL

namespace {

const char* kScreenVertexShader = R"(
attribute vec4 pos;    // screen x, y, z, rhw
attribute vec4 color;  // b, g, r, a bytes
attribute vec2 uv;
uniform vec2 size;
varying vec4 vColor;
varying vec2 vUv;
void main() {
    float w = 1.0 / pos.w;
    // Pixel centres lie on integer coordinates in the vertices, half a pixel further in GL. The
    // picture is drawn upside down (GL's y goes up), so that edges on the screen's top are GL's
    // bottom edges, which its fill rule keeps as Direct3D keeps top edges; rows are read back
    // top row first.
    vec3 ndc = vec3((pos.x + 0.5) / size.x * 2.0 - 1.0, (pos.y + 0.5) / size.y * 2.0 - 1.0, pos.z * 2.0 - 1.0);
    gl_Position = vec4(ndc * w, w);
    vColor = color.bgra;
    vUv = uv;
}
)";

// The device's lighting: one directional and two point lights with range and attenuation, the
// material's ambient and diffuse, the global ambient; the camera-space reflection vector
// through the texture matrix for the environment map. Matrices are the Direct3D ones uploaded
// as they are (row vectors), which GL reads as their transposes (column vectors).
const char* kModelVertexShader = R"(
attribute vec3 position;
attribute vec3 normal;
attribute vec2 uv;
uniform mat4 worldView;
uniform mat4 projection;
uniform vec2 pixel;  // 1 / width, 1 / height
uniform mat3 normalMatrix;
uniform mat4 envMatrix;
uniform vec3 toSun;
uniform vec3 sunColor;
uniform vec3 lampPosition[2];
uniform vec3 lampColor[2];
uniform vec4 lampFalloff[2];  // attenuation 0, 1, 2, range
uniform vec3 globalAmbient;
uniform vec4 materialDiffuse;
uniform vec3 materialAmbient;
varying vec4 vColor;
varying vec2 vEnv;
varying vec2 vUv;
void main() {
    vec4 camera = worldView * vec4(position, 1.0);
    // Direct3D's clip space, upside down and half a pixel further as the screen vertices are,
    // its depth 0..w to GL's -w..w.
    vec4 clip = projection * camera;
    gl_Position = vec4(clip.x + clip.w * pixel.x, clip.y * -1.0 + clip.w * pixel.y, 2.0 * clip.z - clip.w, clip.w);
    vec3 n = normalize(normalMatrix * normal);
    vec3 diffuse = max(dot(n, toSun), 0.0) * sunColor;
    for (int i = 0; i < 2; ++i) {
        vec3 l = lampPosition[i] - camera.xyz;
        float d = length(l);
        if (d <= lampFalloff[i].w) {
            float scale = 1.0 / (lampFalloff[i].x + lampFalloff[i].y * d + lampFalloff[i].z * d * d);
            diffuse += max(dot(n, l / d), 0.0) * scale * lampColor[i];
        }
    }
    vColor = vec4(clamp(materialAmbient * globalAmbient + materialDiffuse.rgb * diffuse, 0.0, 1.0), materialDiffuse.a);
    vec3 e = normalize(camera.xyz);
    vec3 r = e - 2.0 * dot(n, e) * n;
    vEnv = (envMatrix * vec4(r, 1.0)).xy;
    vUv = uv;
}
)";

const char* kBackgroundFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vUv;
    uniform sampler2D t0; void main() { gl_FragColor = vec4(texture2D(t0, vUv).rgb, 1.0); })";
const char* kModelFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vEnv; varying vec2 vUv;
    uniform sampler2D t0; uniform sampler2D t1;
    void main() { gl_FragColor = vec4(min(texture2D(t0, vEnv).rgb + vColor.rgb, 1.0) * texture2D(t1, vUv).rgb, vColor.a); })";
const char* kHelpFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vUv;
    uniform sampler2D t0; void main() { gl_FragColor = texture2D(t0, vUv) * vColor; })";

GLuint Compile(GLenum type, const char* src) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

GLuint Program(const char* vs, const char* fs, std::initializer_list<const char*> attributes) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) return 0;
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    GLuint i = 0;
    for (const char* a : attributes) glBindAttribLocation(p, i++, a);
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
        texels[i] = alpha ? uint16_t((r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | (a >> 4))
                          : uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA : GL_RGB, GLsizei(p.width), GLsizei(p.height), 0,
                 alpha ? GL_RGBA : GL_RGB, alpha ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_6_5, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

void ScreenAttributes(const ScreenVertex* base) {
    const auto* p = reinterpret_cast<const char*>(base);
    const GLsizei stride = sizeof(ScreenVertex);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, p);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, p + 16);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, p + 20);
}

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    const float(*x)[4] = reinterpret_cast<const float(*)[4]>(&a._11);
    const float(*y)[4] = reinterpret_cast<const float(*)[4]>(&b._11);
    D3DMATRIX r;
    float(*o)[4] = reinterpret_cast<float(*)[4]>(&r._11);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) o[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j] + x[i][3] * y[3][j];
    return r;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int GlChildMain(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                const std::string& picturePath) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return 1;
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return 1;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return 1;
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;  // surfaceless rendering into a framebuffer object needs none
    EGLint count = 0;
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return 1;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos) return 1;

    GLuint fbo, colorRb, depthRb;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colorRb);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, GLsizei(width), GLsizei(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb);
    glGenRenderbuffers(1, &depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, GLsizei(width), GLsizei(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return 1;
    glViewport(0, 0, GLsizei(width), GLsizei(height));

    const Scene scene(width, height);
    const GLuint background = Program(kScreenVertexShader, kBackgroundFragment, {"pos", "color", "uv"});
    const GLuint help = Program(kScreenVertexShader, kHelpFragment, {"pos", "color", "uv"});
    const GLuint model = Program(kModelVertexShader, kModelFragment, {"position", "normal", "uv"});
    if (!background || !help || !model) return 1;
    for (GLuint p : {background, help}) {
        glUseProgram(p);
        glUniform2f(glGetUniformLocation(p, "size"), float(width), float(height));
        glUniform1i(glGetUniformLocation(p, "t0"), 0);
    }
    glUseProgram(model);
    glUniform1i(glGetUniformLocation(model, "t0"), 0);
    glUniform1i(glGetUniformLocation(model, "t1"), 1);
    glUniformMatrix4fv(glGetUniformLocation(model, "projection"), 1, GL_FALSE, &scene.projection._11);
    glUniform2f(glGetUniformLocation(model, "pixel"), 1.0f / float(width), 1.0f / float(height));
    glUniformMatrix4fv(glGetUniformLocation(model, "envMatrix"), 1, GL_FALSE, &scene.envMatrix._11);
    // Lights in camera space (the view is a translation; directions do not move).
    const D3DVECTOR d = scene.lights[0].dvDirection;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    glUniform3f(glGetUniformLocation(model, "toSun"), -d.x / len, -d.y / len, -d.z / len);
    glUniform3f(glGetUniformLocation(model, "sunColor"), scene.lights[0].dcvDiffuse.r, scene.lights[0].dcvDiffuse.g,
                scene.lights[0].dcvDiffuse.b);
    float lampPosition[6], lampColor[6], lampFalloff[8];
    for (int i = 0; i < 2; ++i) {
        const D3DLIGHT7& l = scene.lights[1 + i];
        lampPosition[3 * i] = l.dvPosition.x + scene.view._41;
        lampPosition[3 * i + 1] = l.dvPosition.y + scene.view._42;
        lampPosition[3 * i + 2] = l.dvPosition.z + scene.view._43;
        lampColor[3 * i] = l.dcvDiffuse.r, lampColor[3 * i + 1] = l.dcvDiffuse.g, lampColor[3 * i + 2] = l.dcvDiffuse.b;
        lampFalloff[4 * i] = l.dvAttenuation0, lampFalloff[4 * i + 1] = l.dvAttenuation1;
        lampFalloff[4 * i + 2] = l.dvAttenuation2, lampFalloff[4 * i + 3] = l.dvRange;
    }
    glUniform3fv(glGetUniformLocation(model, "lampPosition"), 2, lampPosition);
    glUniform3fv(glGetUniformLocation(model, "lampColor"), 2, lampColor);
    glUniform4fv(glGetUniformLocation(model, "lampFalloff"), 2, lampFalloff);
    const float ga = float(scene.ambient & 255) / 255.0f;
    glUniform3f(glGetUniformLocation(model, "globalAmbient"), ga, ga, ga);
    const D3DMATERIAL7& m = scene.material;
    glUniform4f(glGetUniformLocation(model, "materialDiffuse"), m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a);
    glUniform3f(glGetUniformLocation(model, "materialAmbient"), m.ambient.r, m.ambient.g, m.ambient.b);
    const GLint worldView = glGetUniformLocation(model, "worldView"), normalMatrix = glGetUniformLocation(model, "normalMatrix");

    const GLuint backgroundTex = Upload(scene.background, false), envTex = Upload(scene.env, false),
                 modelTex = Upload(scene.tex, false), fontTex = Upload(scene.font, true), panelTex = Upload(scene.panel, true);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.model.size() * sizeof(ModelVertex)), scene.model.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.modelIndices.size() * 2), scene.modelIndices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);  // the pre-transformed parts come from client memory
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);

    auto drawModel = [&](int n) {
        glUseProgram(model);
        const D3DMATRIX wv = Multiply(scene.World(n), scene.view);
        glUniformMatrix4fv(worldView, 1, GL_FALSE, &wv._11);
        // The world matrix is a rotation: its upper 3 x 3 turns normals as it turns points.
        const float nm[9] = {wv._11, wv._12, wv._13, wv._21, wv._22, wv._23, wv._31, wv._32, wv._33};
        glUniformMatrix3fv(normalMatrix, 1, GL_FALSE, nm);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, envTex);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, modelTex);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        const GLsizei stride = sizeof(ModelVertex);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(24));
        for (int s = 0; s < kStrips; ++s)
            glDrawElements(GL_TRIANGLE_STRIP, kStripIndices, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(s) * kStripIndices * 2));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    };

    auto render = [&](int n) {
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_BLEND);
        if (work == GlWork::Vertices) {
            // Every triangle is culled once its vertices are shaded: nothing reaches the pixels.
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT_AND_BACK);
            drawModel(n);
            glFinish();
            return;
        }
        glDisable(GL_CULL_FACE);
        glUseProgram(background);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, backgroundTex);
        ScreenAttributes(scene.backgroundQuad.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        drawModel(n);
        glDisable(GL_CULL_FACE);
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(help);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, panelTex);
        ScreenAttributes(scene.panelVertices.data());
        glDrawElements(GL_TRIANGLES, GLsizei(scene.panelIndices.size()), GL_UNSIGNED_SHORT, scene.panelIndices.data());
        glBindTexture(GL_TEXTURE_2D, fontTex);
        for (int s = 0; s < 3; ++s) {
            ScreenAttributes(scene.glyphs.data() + s * 80);
            glDrawElements(GL_TRIANGLES, 120, GL_UNSIGNED_SHORT, scene.glyphIndices.data());
        }
        glFinish();
    };

    // Frame 0 as a picture, for the comparison with the device's.
    render(0);
    if (work == GlWork::Frame) {
        std::vector<uint8_t> rgba(size_t{width} * height * 4);
        glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint32_t> argb(size_t{width} * height);
        for (size_t i = 0; i < argb.size(); ++i) {
            const uint8_t* p = &rgba[4 * i];
            argb[i] = 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        }
        FILE* f = std::fopen(picturePath.c_str(), "wb");
        if (!f || std::fwrite(argb.data(), 4, argb.size(), f) != argb.size()) return 1;
        std::fclose(f);
    }
    using Clock = std::chrono::steady_clock;
    render(1);
    std::vector<double> times, cpu;
    const auto start = Clock::now();
    for (int n = 2;; ++n) {
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        render(n);
        cpu.push_back(CpuSeconds() - c0);
        const auto t1 = Clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        if (times.size() >= 3 && std::chrono::duration<double>(t1 - start).count() >= seconds) break;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    if (glGetError() != GL_NO_ERROR) return 1;
    std::printf("%f %f\n", 1.0 / times[times.size() / 2], 1e3 * cpu[cpu.size() / 2]);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
    eglTerminate(dpy);
    return 0;
}

#else

int GlChildMain(GlWork, int, uint32_t, uint32_t, double, const std::string&) { return 1; }

#endif

}  // namespace lit
