// The frame benchmark's workload on OpenGL ES 2 through EGL, rendered off screen by Mesa's
// llvmpipe (surfaceless platform, software rendering forced). Same vertices, same textures
// (565 and 4444 uploads), same state sequence, one glFinish per frame.
#include "gl_frame.h"

#include <string>
#include <vector>

#include "bench.h"
#include "frame_scene.h"
#include "gles.h"

namespace frame {

// The arguments travel as decimal text in the order GlChildMain takes them, without the picture
// path. to_string keeps six decimals, so half a second is passed as 0.500000.
Rate RunGlChild(int threads, uint32_t width, uint32_t height, int bpp, double seconds, std::vector<uint32_t>* picture) {
    return bench::RunChild("frame_bench",
                           {std::to_string(threads), std::to_string(width), std::to_string(height), std::to_string(bpp),
                            std::to_string(seconds)},
                           width, height, picture);
}

#if VARNEL_BENCH_EGL

namespace {

// The vertices arrive already projected, so the shader undoes the division: it multiplies the
// normalized position by w = 1 / rhw, and GL's own divide gives the same position back while the
// coordinates are still interpolated in perspective. At width 640, x = 0 becomes 0.5 / 640 * 2 - 1
// = -0.9984, the centre of the first column. Depth 0 to 1 is stretched to GL's -1 to 1. rhw must
// not be zero.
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

// The array index is the program number that render selects. All three declare the same varyings
// and samplers, so they link with the one vertex shader; where t1 is unused its location may be
// -1, which glUniform1i ignores.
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

// Attributes addresses these four inputs by number, 0 to 3 in this order, so a change to the list
// must be matched there and in the loop that enables the arrays.
GLuint Program(const char* fs) { return bench::Program(kVertexShader, fs, {"pos", "color", "uv0", "uv1"}); }

GLuint Upload(const Picture& p, bool alpha) { return bench::Upload(p.width, p.height, p.argb, alpha); }

// With no array buffer bound, base is an address in client memory. With one bound it is a byte
// offset, so null means the buffer's start.
void Attributes(const TLVertex2* base) {
    const auto* p = reinterpret_cast<const char*>(base);
    const GLsizei stride = sizeof(TLVertex2);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, p);
    // Normalizing turns bytes 0 to 255 into 0 to 1. The offset is 16, after four floats; the next
    // one is 24 because the specular colour at 20 is skipped.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, p + 16);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, p + 24);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, p + 32);
}

}  // namespace

int GlChildMain(int threads, uint32_t width, uint32_t height, int bpp, double seconds, const std::string& picturePath) {
    bench::Llvmpipe gl;
    if (!bench::OpenLlvmpipe(threads, width, height, bpp == 16, &gl)) return 1;

    Scene scene(width, height);
    GLuint programs[3];
    for (int i = 0; i < 3; ++i) {
        programs[i] = Program(kFragmentShaders[i]);
        if (!programs[i]) return 1;
        // glUniform calls write to the program in use, so it is selected first. The values stay
        // with the program, and render need not set them again.
        glUseProgram(programs[i]);
        glUniform2f(glGetUniformLocation(programs[i], "size"), static_cast<float>(width), static_cast<float>(height));
        glUniform1i(glGetUniformLocation(programs[i], "t0"), 0);
        glUniform1i(glGetUniformLocation(programs[i], "t1"), 1);
    }
    // Only the font and the panel keep alpha, because the text shader multiplies it into the
    // result that is blended.
    const GLuint background = Upload(scene.background, false), env = Upload(scene.env, false),
                 tex = Upload(scene.tex, false), font = Upload(scene.font, true), panel = Upload(scene.panel, true);
    // buffers[0] takes the tube's vertices anew in each frame; buffers[1] holds its indices,
    // uploaded once here at two bytes each.
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.tubeIndices.size() * 2), scene.tubeIndices.data(),
                 GL_STATIC_DRAW);
    for (GLuint a = 0; a < 4; ++a) glEnableVertexAttribArray(a);
    // The same faces as Direct3D's default culling, which removes triangles that are
    // counter-clockwise on the screen; the picture comparison checks it.
    glFrontFace(GL_CCW);
    // Drawing upside down reverses the winding: a triangle that is clockwise on the Direct3D
    // screen is counter-clockwise in GL, hence a front face, and is kept.
    glCullFace(GL_BACK);

    // Each call sets again the state it depends on, because the previous frame ends with blending
    // on, culling off and the depth test at GL_ALWAYS.
    auto render = [&](int n) {
        scene.Animate(n);
        glDepthMask(GL_TRUE);
        // Colour needs no clearing because the background covers the whole target. Its depth of 1
        // equals the cleared value and passes GL_LEQUAL.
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
        // Unit 0 is still active from the background, so the environment map goes there and the
        // texture goes to unit 1.
        glBindTexture(GL_TEXTURE_2D, env);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, tex);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.tube.size() * sizeof(TLVertex2)), scene.tube.data(),
                     GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        Attributes(nullptr);
        // Each strip starts 30 two-byte indices after the one before: strip 2 begins at byte 120
        // of the index buffer.
        for (int s = 0; s < kStrips; ++s) {
            glDrawElements(GL_TRIANGLE_STRIP, kStripIndices, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(s * kStripIndices * 2)));
        }
        // Panel and glyphs, blended, always in front.
        glDisable(GL_CULL_FACE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Unbinding both buffers makes the pointers below client addresses; with a buffer bound,
        // GL would read them as offsets into it.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(programs[2]);
        // The tube left unit 1 active, so unit 0 is chosen again before the panel's texture is
        // bound.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, panel);
        Attributes(scene.panelVertices.data());
        glDrawElements(GL_TRIANGLES, 54, GL_UNSIGNED_SHORT, scene.panelIndices.data());
        glBindTexture(GL_TEXTURE_2D, font);
        // Twenty glyphs of four vertices make 80 vertices a string. Moving the base instead of the
        // indices lets every string use the same first 120 indices.
        for (int s = 0; s < 3; ++s) {
            Attributes(scene.glyphs.data() + s * 80);
            glDrawElements(GL_TRIANGLES, 120, GL_UNSIGNED_SHORT, scene.glyphIndices.data());
        }
        // Waiting for the drawing to end puts its whole cost inside the measured call.
        glFinish();
    };
    // Frame 0 as a picture, for the comparison with the rasterizer's.
    render(0);
    // The picture is taken before the measurement, whose later frames would draw over it.
    if (!bench::WriteFrame(picturePath, width, height)) return 1;
    const int code = bench::Report(bench::Measure(render, seconds));
    bench::CloseLlvmpipe(gl);
    return code;
}

#else

// Without EGL the child returns the same exit code as when llvmpipe cannot be opened.
int GlChildMain(int, uint32_t, uint32_t, int, double, const std::string&) { return 1; }

#endif

}  // namespace frame
