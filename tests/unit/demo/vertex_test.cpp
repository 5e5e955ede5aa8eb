// The CPU vertex pipeline: projection, lighting and sphere-map coordinates with the demo's camera.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "debug_capture.h"
#include "demo.h"

namespace {

constexpr float kPi = 3.14159265f;
const D3DVECTOR kEye = {0, 0, -360};
const D3DVECTOR kTarget = {0, 0, 0};
constexpr float kNear = 160.0f, kFar = 560.0f, kFov = 0.785398f;

// Every field set to a value no routine would write, to see which fields a routine touches.
D3DTLVERTEX Untouched() {
    D3DTLVERTEX v;
    v.sx = v.sy = v.sz = v.rhw = -777.0f;
    v.color = v.specular = 0xDEADBEEF;
    v.tu = v.tv = -555.0f;
    return v;
}

D3DMATRIX Identity() {
    D3DMATRIX m;
    Mat4Identity(&m);
    return m;
}

void Project(const D3DMATRIX& world, const std::vector<float>& positions, std::vector<D3DTLVERTEX>& out, int width,
             int height) {
    out.assign(positions.size() / 3, Untouched());
    TransformAndProject(&world, int(out.size()), positions.data(), out.data(), width, height, &kEye, &kTarget, 0,
                        kNear, kFar, kFov, 0);
}

TEST(TransformAndProject, OriginLandsInTheCentreWithDepthFromTheNearDistance) {
    // An odd width or height centres on the integer half.
    struct Case {
        int width, height;
        float cx, cy;
    } cases[] = {{640, 480, 320, 240}, {641, 480, 320, 240}, {1024, 767, 512, 383}};
    for (const Case& c : cases) {
        std::vector<D3DTLVERTEX> out;
        Project(Identity(), {0, 0, 0}, out, c.width, c.height);
        EXPECT_FLOAT_EQ(out[0].sx, c.cx) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(out[0].sy, c.cy);
        EXPECT_FLOAT_EQ(out[0].rhw, 160.0f / 360.0f);
        EXPECT_FLOAT_EQ(out[0].sz, (560.0f / 400.0f) * (1.0f - 160.0f / 360.0f));
        // Only the position fields are written.
        EXPECT_EQ(out[0].color, 0xDEADBEEFu);
        EXPECT_EQ(out[0].specular, 0xDEADBEEFu);
        EXPECT_EQ(out[0].tu, -555.0f);
        EXPECT_EQ(out[0].tv, -555.0f);
    }
}

TEST(TransformAndProject, NearFarAndTheEdgesOfTheView) {
    const float halfFovX = std::tan(kFov / 2), halfFovY = std::tan(kFov * 480.0f / 640.0f / 2);
    std::vector<float> positions = {
        0,   0,   -200,                // on the near plane
        0,   0,   200,                 // on the far plane
        360 * halfFovX, 0, 0,          // right edge, at the target's distance
        0,   360 * halfFovY, 0,        // top edge
        -200 * halfFovX, 0, -160,      // left edge, half way to the near plane
        50,  -30, 100,                 // somewhere inside
    };
    std::vector<D3DTLVERTEX> out;
    Project(Identity(), positions, out, 640, 480);
    EXPECT_NEAR(out[0].rhw, 1.0f, 1e-6f);
    EXPECT_NEAR(out[0].sz, 0.0f, 1e-6f);
    EXPECT_NEAR(out[1].rhw, 160.0f / 560.0f, 1e-6f);
    EXPECT_NEAR(out[1].sz, 1.0f, 1e-6f);
    EXPECT_NEAR(out[2].sx, 640.0f, 1e-3f);
    EXPECT_NEAR(out[2].sy, 240.0f, 1e-3f);
    EXPECT_NEAR(out[3].sx, 320.0f, 1e-3f);
    EXPECT_NEAR(out[3].sy, 0.0f, 1e-3f);  // screen y grows downwards
    EXPECT_NEAR(out[4].sx, 0.0f, 1e-3f);
    // Inside: the usual perspective division.
    EXPECT_NEAR(out[5].sx, 320.0f * (1 + 50 / (460 * halfFovX)), 1e-3f);
    EXPECT_NEAR(out[5].sy, 240.0f * (1 + 30 / (460 * halfFovY)), 1e-3f);
    EXPECT_NEAR(out[5].rhw, 160.0f / 460.0f, 1e-6f);
}

TEST(TransformAndProject, WorldMatrixAndExplicitVerticalFov) {
    // The world moves the origin 100 units towards the right; a vertical field of view given
    // explicitly replaces the one from the aspect ratio.
    D3DMATRIX world = Identity();
    world._41 = 100;
    std::vector<D3DTLVERTEX> out(2, Untouched());
    const float positions[6] = {0, 0, 0, 0, 50, 0};
    TransformAndProject(&world, 2, positions, out.data(), 800, 600, &kEye, &kTarget, 0, kNear, kFar, kFov, kPi / 2);
    EXPECT_NEAR(out[0].sx, 400.0f * (1 + 100 / (360 * std::tan(kFov / 2))), 1e-3f);
    EXPECT_NEAR(out[1].sy, 300.0f * (1 - 50 / 360.0f), 1e-3f);
}

TEST(VertexRoutines, CountZeroWritesNothing) {
    D3DTLVERTEX v = Untouched();
    const float data[3] = {0, 0, 1};
    const D3DMATRIX world = Identity();
    const D3DVECTOR light = {0, 0, 1};
    TransformAndProject(&world, 0, data, &v, 640, 480, &kEye, &kTarget, 0, kNear, kFar, kFov, 0);
    ComputeDiffuseLight(&world, 0, data, &v, &light, 0xFFFFFFFF);
    ComputeEnvMapUV(&world, 0, data, &v, &kEye, &kTarget, 0);
    const D3DTLVERTEX expected = Untouched();
    EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0);
}

TEST(ComputeDiffuseLight, CosineOfTheAngleToTheLightScalesEachChannel) {
    // The light travels along -z, so it comes from +z.
    const D3DVECTOR light = {0, 0, -3};
    const float s = std::sqrt(0.5f);
    const std::vector<float> normals = {
        0, 0, 1,   // facing the light
        1, 0, 0,   // at right angles
        0, 0, -1,  // turned away
        s, 0, s,   // 45 degrees
    };
    struct Case {
        D3DCOLOR colour;
        D3DCOLOR expected[4];
    } cases[] = {
        {0x00F7AD4D, {0x00F7AD4D, 0x00000000, 0x00000000, 0x00AE7A36}},
        {0x80FF0000, {0x80FF0000, 0x80000000, 0x80000000, 0x80B40000}},
        // Grey colours take a shortcut in some implementations; the result is the same.
        {0xFF808080, {0xFF808080, 0xFF000000, 0xFF000000, 0xFF5A5A5A}},
    };
    const D3DMATRIX world = Identity();
    for (const Case& c : cases) {
        std::vector<D3DTLVERTEX> out(4, Untouched());
        ComputeDiffuseLight(&world, 4, normals.data(), out.data(), &light, c.colour);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[i].color, c.expected[i]) << std::hex << c.colour << " normal " << i;
            EXPECT_EQ(out[i].sx, -777.0f);
            EXPECT_EQ(out[i].tu, -555.0f);
            EXPECT_EQ(out[i].specular, 0xDEADBEEFu);
        }
    }
}

TEST(ComputeDiffuseLight, LightIsTakenIntoObjectSpace) {
    // The world turns the object a quarter about y, so that its -x side faces world +z, where
    // the light comes from.
    D3DMATRIX world = Identity();
    Mat4RotateXYZ(&world, 0, kPi / 2, 0);
    world._41 = 500;  // translation has no effect on a directional light
    const D3DVECTOR light = {0, 0, -1};
    const float normals[6] = {-1, 0, 0, 1, 0, 0};
    D3DTLVERTEX out[2] = {Untouched(), Untouched()};
    ComputeDiffuseLight(&world, 2, normals, out, &light, 0x00FFFFFF);
    EXPECT_EQ(out[0].color, 0x00FFFFFFu);
    EXPECT_EQ(out[1].color, 0x00000000u);
}

TEST(ComputeDiffuseLight, OverlongOrInvalidNormalsStayWithinTheirChannels) {
    const D3DVECTOR light = {0, 0, -1};
    const float normals[6] = {0, 0, 1.5f, 0, 0, NAN};
    D3DTLVERTEX out[2] = {Untouched(), Untouched()};
    const D3DMATRIX world = Identity();
    ComputeDiffuseLight(&world, 2, normals, out, &light, 0x40C08040);
    EXPECT_EQ(out[0].color, 0x40FFC060u);
    EXPECT_EQ(out[1].color, 0x40000000u);
}

TEST(ComputeDiffuseLight, SingularWorldIsReportedAndGivesBlack) {
    D3DMATRIX world = {};  // all zero
    const D3DVECTOR light = {0, 0, -1};
    const float normals[3] = {0, 0, 1};
    D3DTLVERTEX out = Untouched();
    DebugCapture capture;
    ComputeDiffuseLight(&world, 1, normals, &out, &light, 0x7FFFFFFF);
    EXPECT_EQ(capture.Text(), "Matrix has no inverse : singular matrix\n");
    EXPECT_EQ(out.color, 0x7F000000u);
}

TEST(ComputeEnvMapUV, ViewSpaceNormalPicksTheTexel) {
    const float s = std::sqrt(0.5f);
    const std::vector<float> normals = {
        0, 0, -1,  // straight at the viewer: the centre
        0, 1, 0,   // up: tv grows with the view-space y
        1, 0, 0,   // right
        -s, -s, 0, // down and left
    };
    const float expected[4][2] = {{0.5f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {0.5f - s / 2, 0.5f - s / 2}};
    D3DMATRIX world = Identity();
    world._41 = 40;  // positions do not matter, nor does the translation
    world._43 = -90;
    std::vector<D3DTLVERTEX> out(4, Untouched());
    ComputeEnvMapUV(&world, 4, normals.data(), out.data(), &kEye, &kTarget, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[i].tu, expected[i][0], 1e-6f) << "normal " << i;
        EXPECT_NEAR(out[i].tv, expected[i][1], 1e-6f) << "normal " << i;
        EXPECT_EQ(out[i].sx, -777.0f);
        EXPECT_EQ(out[i].color, 0xDEADBEEFu);
    }

    // Turning the object turns its normals: object +x turned a quarter about y faces the viewer.
    Mat4Identity(&world);
    Mat4RotateXYZ(&world, 0, kPi / 2, 0);
    ComputeEnvMapUV(&world, 1, normals.data() + 6, out.data(), &kEye, &kTarget, 0);
    EXPECT_NEAR(out[0].tu, 0.5f, 1e-6f);
    EXPECT_NEAR(out[0].tv, 0.5f, 1e-6f);
}

}  // namespace
