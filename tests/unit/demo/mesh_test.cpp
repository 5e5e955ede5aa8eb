// The compiled-in knot: its record, its grid, a closed surface without cracks, and a winding that
// Direct3D's default culling (of counter-clockwise triangles) keeps on the side facing the camera.

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "demo.h"
#include "model_mesh.h"

namespace {

constexpr int kColumns = 181, kRows = 15;
const ModelMesh& mesh = modelMesh;

D3DVECTOR Position(int i) { return {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]}; }
D3DVECTOR Normal(int i) { return {mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]}; }
D3DVECTOR Sub(D3DVECTOR a, D3DVECTOR b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DVECTOR Cross(D3DVECTOR a, D3DVECTOR b) {
    D3DVECTOR r;
    Vec3Cross(&r, &a, &b);
    return r;
}
float Dot(D3DVECTOR a, D3DVECTOR b) { return Vec3Dot(&a, &b); }

// The triangles of the strips, in Direct3D's strip order: every second one flipped back so that
// all keep the winding of the first.
std::vector<std::array<int, 3>> StripTriangles() {
    std::vector<std::array<int, 3>> triangles;
    size_t offset = 0;
    for (uint32_t s = 0; s < mesh.stripCount; ++s) {
        const uint16_t* strip = mesh.stripIndices + offset;
        for (int k = 0; k < mesh.stripLengths[s]; ++k) {
            if (k % 2 == 0)
                triangles.push_back({strip[k], strip[k + 1], strip[k + 2]});
            else
                triangles.push_back({strip[k + 1], strip[k], strip[k + 2]});
        }
        offset += mesh.stripLengths[s] + 2;
    }
    return triangles;
}

TEST(ModelMesh, RecordCountsAndIndices) {
    EXPECT_EQ(mesh.vertexCount, 2715u);
    EXPECT_EQ(mesh.triangleCount, 5040u);
    EXPECT_EQ(mesh.stripCount, 180u);
    ASSERT_NE(mesh.positions, nullptr);
    ASSERT_NE(mesh.texCoords, nullptr);
    ASSERT_NE(mesh.normals, nullptr);
    ASSERT_NE(mesh.triangleIndices, nullptr);
    ASSERT_NE(mesh.stripIndices, nullptr);
    ASSERT_NE(mesh.stripLengths, nullptr);
    for (const void* p : mesh.reservedArrays) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mesh.reservedPointer, nullptr);

    size_t stripIndexCount = 0;
    for (uint32_t s = 0; s < mesh.stripCount; ++s) {
        EXPECT_EQ(mesh.stripLengths[s], 28) << "strip " << s;
        stripIndexCount += mesh.stripLengths[s] + 2;
    }
    EXPECT_EQ(stripIndexCount, 5400u);
    for (size_t i = 0; i < stripIndexCount; ++i) ASSERT_LT(mesh.stripIndices[i], mesh.vertexCount);

    // The triangle list holds the strips' triangles with the same winding.
    const auto triangles = StripTriangles();
    ASSERT_EQ(triangles.size(), mesh.triangleCount);
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(mesh.triangleIndices[3 * t + k], triangles[t][k]) << "triangle " << t;
}

TEST(ModelMesh, GridOfTextureCoordinatesUnitNormalsAndExtents) {
    for (int i = 0; i < kColumns; ++i) {
        for (int j = 0; j < kRows; ++j) {
            const int v = i * kRows + j;
            EXPECT_NEAR(mesh.texCoords[2 * v], i / 6.0, 1e-5) << "column " << i;
            EXPECT_NEAR(mesh.texCoords[2 * v + 1], -2.0 + j / 7.0, 1e-6) << "row " << j;
        }
    }
    EXPECT_EQ(mesh.texCoords[2 * (kColumns * kRows - 1)], 30.0f);
    EXPECT_EQ(mesh.texCoords[1], -2.0f);
    EXPECT_EQ(mesh.texCoords[2 * (kRows - 1) + 1], 0.0f);

    float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        const D3DVECTOR n = Normal(v);
        EXPECT_NEAR(std::sqrt(Dot(n, n)), 1.0f, 1e-6f) << "vertex " << v;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::fmin(low[k], mesh.positions[3 * v + k]);
            high[k] = std::fmax(high[k], mesh.positions[3 * v + k]);
        }
    }
    const float box[3][2] = {{-105.1f, 86.7f}, {-99.7f, 99.6f}, {-70.2f, 70.2f}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(low[k], box[k][0]) << "axis " << k;
        EXPECT_LE(high[k], box[k][1]) << "axis " << k;
        // And it fills the box: the camera is set for an object about 200 units across.
        EXPECT_LT(low[k], box[k][0] * 0.9f) << "axis " << k;
        EXPECT_GT(high[k], box[k][1] * 0.9f) << "axis " << k;
    }
}

TEST(ModelMesh, SeamsRepeatPositionsAndNormalsExactly) {
    for (int j = 0; j < kRows; ++j) {
        const int first = j, last = (kColumns - 1) * kRows + j;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mesh.positions[3 * first + k], mesh.positions[3 * last + k]) << "row " << j;
            EXPECT_EQ(mesh.normals[3 * first + k], mesh.normals[3 * last + k]) << "row " << j;
        }
    }
    for (int i = 0; i < kColumns; ++i) {
        const int first = i * kRows, last = i * kRows + kRows - 1;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mesh.positions[3 * first + k], mesh.positions[3 * last + k]) << "column " << i;
            EXPECT_EQ(mesh.normals[3 * first + k], mesh.normals[3 * last + k]) << "column " << i;
        }
    }
}

TEST(ModelMesh, ClosedSurfaceWithOutwardWinding) {
    // Welding the seam copies, every edge belongs to exactly two triangles that run along it in
    // opposite directions: no crack, no hole, no triangle turned the wrong way.
    auto weld = [](int v) { return (v / kRows % (kColumns - 1)) * (kRows - 1) + v % kRows % (kRows - 1); };
    std::map<std::pair<int, int>, int> edges;
    const auto triangles = StripTriangles();
    for (const auto& t : triangles) {
        for (int k = 0; k < 3; ++k) ++edges[{weld(t[k]), weld(t[(k + 1) % 3])}];
    }
    for (const auto& [edge, count] : edges) {
        ASSERT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second;
        ASSERT_EQ(edges.count({edge.second, edge.first}), 1u) << "edge " << edge.first << "-" << edge.second;
    }
    EXPECT_EQ(edges.size(), 3u * triangles.size());

    // (b - a) x (c - a) is the normal of the side from which the triangle is clockwise in
    // Direct3D's left-handed space; it must point out, with the vertex normals.
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        const D3DVECTOR a = Position(tri[0]), b = Position(tri[1]), c = Position(tri[2]);
        const D3DVECTOR n = Cross(Sub(b, a), Sub(c, a));
        EXPECT_GT(std::sqrt(Dot(n, n)), 1.0f) << "degenerate triangle " << t;
        for (int k = 0; k < 3; ++k) EXPECT_GT(Dot(n, Normal(tri[k])), 0.0f) << "triangle " << t;
    }
}

TEST(ModelMesh, FacesTowardsTheCameraAreClockwiseOnScreen) {
    // The demo's camera and animation (the same angles RenderScene takes from the tick count).
    const D3DVECTOR eye = {0, 0, -360}, target = {0, 0, 0};
    const auto triangles = StripTriangles();
    for (float ticks : {0.0f, 1234.0f, 52000.0f, 987654.0f, 3.0e9f}) {
        D3DMATRIX world;
        Mat4Identity(&world);
        Mat4RotateXYZ(&world, ticks * 0.001f, 0.5f * std::sin(ticks * 0.001f), ticks * 0.001f);
        std::vector<D3DTLVERTEX> screen(mesh.vertexCount);
        TransformAndProject(&world, int(mesh.vertexCount), mesh.positions, screen.data(), 640, 480, &eye, &target, 0,
                            160.0f, 560.0f, 0.785398f, 0);

        int front = 0, back = 0;
        for (size_t t = 0; t < triangles.size(); ++t) {
            const auto& tri = triangles[t];
            // Which side of the surface the camera sees, from the vertex normals in world space.
            // Near the outline the smooth normals and the flat triangle may disagree; only
            // triangles seen clearly from one side count.
            int towards = 0, away = 0;
            for (int k = 0; k < 3; ++k) {
                const D3DVECTOR p = Position(tri[k]), n = Normal(tri[k]);
                const D3DVECTOR wp = {p.x * world._11 + p.y * world._21 + p.z * world._31,
                                      p.x * world._12 + p.y * world._22 + p.z * world._32,
                                      p.x * world._13 + p.y * world._23 + p.z * world._33};
                const D3DVECTOR wn = {n.x * world._11 + n.y * world._21 + n.z * world._31,
                                      n.x * world._12 + n.y * world._22 + n.z * world._32,
                                      n.x * world._13 + n.y * world._23 + n.z * world._33};
                const D3DVECTOR toEye = Sub(eye, wp);
                const float facing = Dot(wn, toEye) / std::sqrt(Dot(toEye, toEye));
                towards += facing > 0.1f;
                away += facing < -0.1f;
            }
            // Screen y grows downwards: a positive cross product is clockwise, which Direct3D's
            // default culling keeps.
            const D3DTLVERTEX &a = screen[tri[0]], &b = screen[tri[1]], &c = screen[tri[2]];
            const float area = (b.sx - a.sx) * (c.sy - a.sy) - (c.sx - a.sx) * (b.sy - a.sy);
            if (towards == 3) {
                EXPECT_GT(area, 0.0f) << "ticks " << ticks << " triangle " << t << " faces the camera";
                ++front;
            } else if (away == 3) {
                EXPECT_LT(area, 0.0f) << "ticks " << ticks << " triangle " << t << " faces away";
                ++back;
            }
        }
        // A closed tube shows about half of itself.
        EXPECT_GT(front, 1500) << "ticks " << ticks;
        EXPECT_GT(back, 1500) << "ticks " << ticks;
    }
}

}  // namespace
