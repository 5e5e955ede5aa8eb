// The lit frame on OpenGL ES 2 through EGL (Mesa's llvmpipe, surfaceless, software rendering
// forced): the same pictures (565 and 4444 uploads), the same pre-transformed background and
// help window, and the model from a static vertex buffer transformed and lit by a vertex shader
// with the same lights, material and reflection-vector lookup as the Direct3D device's pipeline.
#include "gl_lit.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "gles.h"
#include "lit_scene.h"

namespace lit {

// The strings follow the order of GlChildMain's parameters, without the picture path. The picture
// pointer is passed on only for whole frames, since the vertex run produces no image. Being
// outside the EGL condition, this function exists in every build.
GlResult RunGlChild(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                    std::vector<uint32_t>* picture) {
    return bench::RunChild("tnl_bench",
                           {work == GlWork::Frame ? "frame" : "vertices", std::to_string(threads), std::to_string(width),
                            std::to_string(height), std::to_string(seconds)},
                           width, height, work == GlWork::Frame ? picture : nullptr);
}

#if VARNEL_BENCH_EGL

namespace {

// Multiplying the position by w cancels GL's later division, so the vertex stays where it was put
// while w still steers interpolation. At width 640 an x of 0 becomes 0.5 / 640 * 2 - 1 = -0.9984,
// the centre of the first pixel. The colour is stored as a 32-bit ARGB number, which lies in
// little-endian memory as b, g, r, a, hence the swizzle.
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

// The vertex colour is ignored and alpha is fixed at 1, as the device selects the texture alone
// for this quad.
const char* kBackgroundFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vUv;
    uniform sampler2D t0; void main() { gl_FragColor = vec4(texture2D(t0, vUv).rgb, 1.0); })";
const char* kModelFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vEnv; varying vec2 vUv;
    uniform sampler2D t0; uniform sampler2D t1;
    void main() { gl_FragColor = vec4(min(texture2D(t0, vEnv).rgb + vColor.rgb, 1.0) * texture2D(t1, vUv).rgb, vColor.a); })";
// Alpha is multiplied along with colour, and the blend function set in render uses the product as
// its source factor.
const char* kHelpFragment = R"(precision mediump float; varying vec4 vColor; varying vec2 vUv;
    uniform sampler2D t0; void main() { gl_FragColor = texture2D(t0, vUv) * vColor; })";

// alpha is true for the same two pictures, font and panel, that the Direct3D path stores with an
// alpha channel.
GLuint Upload(const Picture& p, bool alpha) { return bench::Upload(p.width, p.height, p.argb, alpha); }

// Points slots 0, 1 and 2 at position, colour and texture coordinates: four floats fill bytes
// 0..15, the colour 16..19, and uv starts at 20. No array buffer may be bound here, or GL would
// read the address as an offset into it. The vertices must stay in place until the draw call.
void ScreenAttributes(const ScreenVertex* base) {
    const auto* p = reinterpret_cast<const char*>(base);
    const GLsizei stride = sizeof(ScreenVertex);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, p);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, p + 16);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, p + 20);
}

// With row vectors the left matrix is applied first, so Multiply(world, view) takes a point to the
// world and then to the camera. The 16 floats are read as four rows starting at _11.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    const float(*x)[4] = reinterpret_cast<const float(*)[4]>(&a._11);
    const float(*y)[4] = reinterpret_cast<const float(*)[4]>(&b._11);
    D3DMATRIX r;
    float(*o)[4] = reinterpret_cast<float(*)[4]>(&r._11);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) o[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j] + x[i][3] * y[3][j];
    return r;
}

}  // namespace

// Everything constant, from uniforms to textures and model buffers, is set up once before the
// first frame, so the measured render calls contain only per-frame work. A failed setup returns 1.
int GlChildMain(GlWork work, int threads, uint32_t width, uint32_t height, double seconds,
                const std::string& picturePath) {
    bench::Llvmpipe gl;
    // No GL call may come before this, since each needs the context it opens.
    if (!bench::OpenLlvmpipe(threads, width, height, false, &gl)) return 1;

    const Scene scene(width, height);
    // The attribute names are listed in the order of the slots 0, 1 and 2 that the pointer calls
    // below use, for both vertex layouts.
    const GLuint background = bench::Program(kScreenVertexShader, kBackgroundFragment, {"pos", "color", "uv"});
    const GLuint help = bench::Program(kScreenVertexShader, kHelpFragment, {"pos", "color", "uv"});
    const GLuint model = bench::Program(kModelVertexShader, kModelFragment, {"position", "normal", "uv"});
    if (!background || !help || !model) return 1;
    // Uniforms belong to the program in use when they are set and keep their values, so each
    // program is made current once here and not touched again per frame.
    for (GLuint p : {background, help}) {
        glUseProgram(p);
        glUniform2f(glGetUniformLocation(p, "size"), float(width), float(height));
        glUniform1i(glGetUniformLocation(p, "t0"), 0);
    }
    glUseProgram(model);
    glUniform1i(glGetUniformLocation(model, "t0"), 0);
    glUniform1i(glGetUniformLocation(model, "t1"), 1);
    glUniformMatrix4fv(glGetUniformLocation(model, "projection"), 1, GL_FALSE, &scene.projection._11);
    // Normalized coordinates span 2 across the width, so one pixel is 2 / width and the half-pixel
    // shift is 1 / width. The shader scales it by clip.w so that it survives the division.
    glUniform2f(glGetUniformLocation(model, "pixel"), 1.0f / float(width), 1.0f / float(height));
    glUniformMatrix4fv(glGetUniformLocation(model, "envMatrix"), 1, GL_FALSE, &scene.envMatrix._11);
    // Lights in camera space (the view is a translation; directions do not move).
    const D3DVECTOR d = scene.lights[0].dvDirection;
    // The light's direction points away from the sun and is not of unit length, while the shader
    // needs a unit vector towards it. (0.2, -0.4, 1) has length 1.095 and becomes about (-0.18,
    // 0.37, -0.91).
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    glUniform3f(glGetUniformLocation(model, "toSun"), -d.x / len, -d.y / len, -d.z / len);
    glUniform3f(glGetUniformLocation(model, "sunColor"), scene.lights[0].dcvDiffuse.r, scene.lights[0].dcvDiffuse.g,
                scene.lights[0].dcvDiffuse.b);
    float lampPosition[6], lampColor[6], lampFalloff[8];
    for (int i = 0; i < 2; ++i) {
        const D3DLIGHT7& l = scene.lights[1 + i];
        // Adding the view's translation row is enough only while the view has no rotation. The
        // first lamp's z of -1.4 becomes 3.6 with the camera offset of 5.
        lampPosition[3 * i] = l.dvPosition.x + scene.view._41;
        lampPosition[3 * i + 1] = l.dvPosition.y + scene.view._42;
        lampPosition[3 * i + 2] = l.dvPosition.z + scene.view._43;
        lampColor[3 * i] = l.dcvDiffuse.r, lampColor[3 * i + 1] = l.dcvDiffuse.g, lampColor[3 * i + 2] = l.dcvDiffuse.b;
        // The order matches the shader's x, y, z, w. For the first lamp at distance 2 the scale is
        // 1 / (0.6 + 0.5 + 0.2), about 0.77; beyond the range in w the lamp adds nothing.
        lampFalloff[4 * i] = l.dvAttenuation0, lampFalloff[4 * i + 1] = l.dvAttenuation1;
        lampFalloff[4 * i + 2] = l.dvAttenuation2, lampFalloff[4 * i + 3] = l.dvRange;
    }
    glUniform3fv(glGetUniformLocation(model, "lampPosition"), 2, lampPosition);
    glUniform3fv(glGetUniformLocation(model, "lampColor"), 2, lampColor);
    glUniform4fv(glGetUniformLocation(model, "lampFalloff"), 2, lampFalloff);
    // Only the lowest byte is read and used for all three channels, which holds because the
    // scene's ambient is grey: 0x30 is 48, giving about 0.19. A tinted ambient would need each
    // channel unpacked.
    const float ga = float(scene.ambient & 255) / 255.0f;
    glUniform3f(glGetUniformLocation(model, "globalAmbient"), ga, ga, ga);
    const D3DMATERIAL7& m = scene.material;
    glUniform4f(glGetUniformLocation(model, "materialDiffuse"), m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a);
    glUniform3f(glGetUniformLocation(model, "materialAmbient"), m.ambient.r, m.ambient.g, m.ambient.b);
    // These two locations are kept because their values change with every frame.
    const GLint worldView = glGetUniformLocation(model, "worldView"), normalMatrix = glGetUniformLocation(model, "normalMatrix");

    const GLuint backgroundTex = Upload(scene.background, false), envTex = Upload(scene.env, false),
                 modelTex = Upload(scene.tex, false), fontTex = Upload(scene.font, true), panelTex = Upload(scene.panel, true);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.model.size() * sizeof(ModelVertex)), scene.model.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    // Two bytes per index, matching GL_UNSIGNED_SHORT in the draw calls.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.modelIndices.size() * 2), scene.modelIndices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);  // the pre-transformed parts come from client memory
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Enabled once for good: the screen and model layouts both use exactly these three slots.
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);

    // Expects depth and culling state to be set by the caller. It leaves both buffers unbound and
    // texture unit 1 active, so the help window has to select unit 0 again before binding its
    // textures.
    auto drawModel = [&](int n) {
        glUseProgram(model);
        const D3DMATRIX wv = Multiply(scene.World(n), scene.view);
        glUniformMatrix4fv(worldView, 1, GL_FALSE, &wv._11);
        // The world matrix is a rotation: its upper 3 x 3 turns normals as it turns points.
        const float nm[9] = {wv._11, wv._12, wv._13, wv._21, wv._22, wv._23, wv._31, wv._32, wv._33};
        glUniformMatrix3fv(normalMatrix, 1, GL_FALSE, nm);
        // Unit 0 holds the environment map and unit 1 the model texture, as the samplers t0 and t1
        // were assigned.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, envTex);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, modelTex);
        // With a buffer bound, the pointer arguments below are byte offsets: the normal starts
        // after three floats at 12, the texture coordinates after six at 24.
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        const GLsizei stride = sizeof(ModelVertex);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(24));
        for (int s = 0; s < kStrips; ++s)
            glDrawElements(GL_TRIANGLE_STRIP, kStripIndices, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(s) * kStripIndices * 2));
        // Unbinding lets ScreenAttributes and the help window's index pointers refer to client
        // memory again.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    };

    auto render = [&](int n) {
        // glClear leaves depth alone while depth writes are masked off, so the mask is set first.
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
            // Waits until the work is done, so that the time measured covers the drawing and not
            // just its submission.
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
        // Drawing upside down also reverses the apparent winding: triangles clockwise on
        // Direct3D's screen are counter-clockwise here, which is GL's default front face. Removing
        // the flip would cull the wrong side.
        glCullFace(GL_BACK);
        drawModel(n);
        glDisable(GL_CULL_FACE);
        // The panel and letters lie at z = 0 and must cover the model whatever depth it wrote.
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
            // ES 2 has no base-vertex draw, so the attribute pointers move by 80 vertices for each
            // text line and the same first 120 indices serve all three.
            ScreenAttributes(scene.glyphs.data() + s * 80);
            glDrawElements(GL_TRIANGLES, 120, GL_UNSIGNED_SHORT, scene.glyphIndices.data());
        }
        glFinish();
    };

    // Frame 0 as a picture, for the comparison with the device's.
    render(0);
    // The picture has to be written before measuring, because later frames draw over it.
    if (work == GlWork::Frame && !bench::WriteFrame(picturePath, width, height)) return 1;
    const int code = bench::Report(bench::Measure(render, seconds));
    bench::CloseLlvmpipe(gl);
    return code;
}

#else

// Without EGL the child does nothing and reports failure through its exit code.
int GlChildMain(GlWork, int, uint32_t, uint32_t, double, const std::string&) { return 1; }

#endif

}  // namespace lit
