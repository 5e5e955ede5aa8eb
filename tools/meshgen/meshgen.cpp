// meshgen: writes the demo's model, a closed tube around a trefoil knot, as a C++ source file
// that defines the constant mesh record `modelMesh` (assets/demo/model_mesh.h).
//
//   meshgen OUTPUT.cpp
//
// The mesh is a grid of 181 columns along the knot by 15 rows around the tube. The last column
// repeats the first and the last row repeats the first, with the same positions and normals, so
// that the texture coordinates can run on across the seams (u 0 to 30 in steps of 1/6 along the
// knot, v -2 to 0 in steps of 1/7 around it) without a crack. Each of the 180 strips runs once
// around the tube between two neighbouring columns: 28 triangles, 30 indices. The triangles face
// outwards and are clockwise on the screen when seen from outside, which is what Direct3D's
// default culling of counter-clockwise triangles keeps.
//
// Deterministic: the same program writes the same file, byte for byte.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// -- Shape --
// The centre line: a (2, 3) torus knot lying in the x-y plane with one lobe towards -x, and
// stretched in z so that the crossings stand well apart. Unit-free; scaled to fit kBox below.
constexpr double kRingRadius = 2.0;    // radius of the torus the knot winds around
constexpr double kLobeRadius = 1.0;    // how far the knot swings in and out of the ring
constexpr double kHeight = 1.8;        // how far it swings above and below the plane
constexpr double kTubeRadius = 0.5;    // radius of the tube around the centre line

// Every position lies inside this box (object units). The camera frames about 200 units.
constexpr double kBox[3][2] = {{-105.1, 86.7}, {-99.7, 99.6}, {-70.2, 70.2}};

constexpr int kColumns = 181;  // along the knot, the last repeating the first
constexpr int kRows = 15;      // around the tube, the last repeating the first
constexpr int kSegments = kColumns - 1;
constexpr int kSides = kRows - 1;
constexpr double kUStep = 1.0 / 6.0;
constexpr double kVStart = -2.0;
constexpr double kVStep = 1.0 / 7.0;
constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Normalized(Vec a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }

Vec Centre(double t) {
    const double r = kRingRadius + kLobeRadius * std::cos(3 * t);
    return {-r * std::cos(2 * t), r * std::sin(2 * t), kHeight * std::sin(3 * t)};
}

Vec Tangent(double t) {
    const double r = kRingRadius + kLobeRadius * std::cos(3 * t);
    const double dr = -3 * kLobeRadius * std::sin(3 * t);
    return Normalized({-dr * std::cos(2 * t) + 2 * r * std::sin(2 * t), dr * std::sin(2 * t) + 2 * r * std::cos(2 * t),
                       3 * kHeight * std::cos(3 * t)});
}

// Rotates v about the unit axis by angle (Rodrigues).
Vec Rotate(Vec v, Vec axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return c * v + s * Cross(axis, v) + ((1 - c) * Dot(axis, v)) * axis;
}

// The smallest rotation that takes unit vector `from` to unit vector `to`, applied to v.
Vec Transport(Vec v, Vec from, Vec to) {
    const Vec axis = Cross(from, to);
    const double s = std::sqrt(Dot(axis, axis));
    if (s < 1e-15) return v;
    return Rotate(v, (1.0 / s) * axis, std::atan2(s, Dot(from, to)));
}

struct Mesh {
    std::vector<float> positions, texCoords, normals;
    std::vector<uint16_t> strips, triangles, stripLengths;
    double centroid[3] = {};
};

Mesh Build() {
    // Columns at equal arc length, so that the texture keeps its proportions along the knot.
    const int fine = kSegments * 256;
    std::vector<double> arc(fine + 1, 0.0);
    for (int k = 1; k <= fine; ++k) {
        const Vec d = Centre(2 * kPi * k / fine) - Centre(2 * kPi * (k - 1) / fine);
        arc[k] = arc[k - 1] + std::sqrt(Dot(d, d));
    }
    std::vector<double> param(kColumns);
    for (int i = 0, k = 0; i < kSegments; ++i) {
        const double s = arc[fine] * i / kSegments;
        while (arc[k + 1] < s) ++k;
        const double f = (s - arc[k]) / (arc[k + 1] - arc[k]);
        param[i] = 2 * kPi * (k + f) / fine;
    }
    param[kSegments] = 2 * kPi;

    // A frame that turns as little as possible along the knot (parallel transport in small
    // steps), then untwisted evenly so that it closes on itself at the seam.
    std::vector<Vec> centre(kColumns), tangent(kColumns), normal(kColumns);
    for (int i = 0; i < kColumns; ++i) {
        centre[i] = Centre(param[i]);
        tangent[i] = Tangent(param[i]);
    }
    normal[0] = Normalized(Cross(tangent[0], {0, 0, 1}));
    for (int i = 1; i < kColumns; ++i) {
        Vec n = normal[i - 1];
        Vec t = tangent[i - 1];
        for (int k = 1; k <= 16; ++k) {
            const Vec next = Tangent(param[i - 1] + (param[i] - param[i - 1]) * k / 16);
            n = Transport(n, t, next);
            t = next;
        }
        normal[i] = Normalized(n - Dot(n, tangent[i]) * tangent[i]);
    }
    const double twist = std::atan2(Dot(Cross(normal[kSegments], normal[0]), tangent[0]), Dot(normal[kSegments], normal[0]));
    for (int i = 0; i < kColumns; ++i) normal[i] = Rotate(normal[i], tangent[i], twist * i / kSegments);

    // Rings of the tube, in unit-free coordinates; the seam column and row repeat the first.
    std::vector<Vec> position(kColumns * kRows), direction(kColumns * kRows);
    for (int i = 0; i < kColumns; ++i) {
        const int column = i == kSegments ? 0 : i;
        const Vec b = Cross(tangent[column], normal[column]);
        for (int j = 0; j < kRows; ++j) {
            const double angle = 2 * kPi * (j == kSides ? 0 : j) / kSides;
            const Vec d = std::cos(angle) * normal[column] + std::sin(angle) * b;
            direction[i * kRows + j] = d;
            position[i * kRows + j] = centre[column] + kTubeRadius * d;
        }
    }

    // The largest scale that keeps every vertex inside the box.
    double scale = 1e300;
    for (const Vec& p : position) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (c[k] < 0) scale = std::fmin(scale, kBox[k][0] / c[k]);
            if (c[k] > 0) scale = std::fmin(scale, kBox[k][1] / c[k]);
        }
    }
    scale = std::floor(scale * 1000.0) / 1000.0;  // a round figure, just inside

    Mesh mesh;
    for (int i = 0; i < kColumns; ++i) {
        for (int j = 0; j < kRows; ++j) {
            const Vec p = scale * position[i * kRows + j];
            const Vec n = Normalized(direction[i * kRows + j]);
            mesh.positions.insert(mesh.positions.end(), {float(p.x), float(p.y), float(p.z)});
            mesh.normals.insert(mesh.normals.end(), {float(n.x), float(n.y), float(n.z)});
            mesh.texCoords.insert(mesh.texCoords.end(), {float(i * kUStep), float(kVStart + j * kVStep)});
            mesh.centroid[0] += p.x;
            mesh.centroid[1] += p.y;
            mesh.centroid[2] += p.z;
        }
    }
    for (double& c : mesh.centroid) c /= kColumns * kRows;

    // Strips. The first triangle of a strip decides the winding of all of them (a strip flips
    // every second triangle back). It must be clockwise seen from outside: its geometric normal,
    // (b - a) x (c - a) in Direct3D's left-handed space, points out of the tube.
    auto index = [](int column, int row) { return uint16_t(column * kRows + row); };
    const Vec a = position[index(0, 0)], b = position[index(1, 0)], c = position[index(0, 1)];
    const bool columnFirst = Dot(Cross(b - a, c - a), direction[index(0, 0)]) > 0;
    for (int s = 0; s < kSegments; ++s) {
        std::vector<uint16_t> strip;
        for (int j = 0; j < kRows; ++j) {
            if (columnFirst)
                strip.insert(strip.end(), {index(s, j), index(s + 1, j)});
            else
                strip.insert(strip.end(), {index(s + 1, j), index(s, j)});
        }
        for (size_t k = 0; k + 2 < strip.size(); ++k) {
            if (k % 2 == 0)
                mesh.triangles.insert(mesh.triangles.end(), {strip[k], strip[k + 1], strip[k + 2]});
            else
                mesh.triangles.insert(mesh.triangles.end(), {strip[k + 1], strip[k], strip[k + 2]});
        }
        mesh.strips.insert(mesh.strips.end(), strip.begin(), strip.end());
        mesh.stripLengths.push_back(uint16_t(strip.size() - 2));
    }
    return mesh;
}

// -- Output --
std::string Float(float f) {
    // Rounding noise around zero (1e-15 where a coordinate is 0 in exact arithmetic) is written
    // as 0; nothing in the mesh is that small on purpose.
    if (std::fabs(f) < 1e-6f) f = 0.0f;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(f));
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    if (s == "-0.0") s = "0.0";
    return s + "f";
}

template <typename T, typename F>
void WriteArray(FILE* out, const char* type, const char* name, const std::vector<T>& values, int perLine, F format) {
    std::fprintf(out, "const %s %s[%zu] = {\n", type, name, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::fprintf(out, "%s%s,", i % perLine == 0 ? "    " : " ", format(values[i]).c_str());
        if (i % perLine == size_t(perLine - 1) || i + 1 == values.size()) std::fputc('\n', out);
    }
    std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: meshgen OUTPUT.cpp\n");
        return 2;
    }
    const Mesh mesh = Build();
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto number = [](uint16_t v) { return std::to_string(v); };
    std::fprintf(out,
                 "// Generated by tools/meshgen: a closed tube around a trefoil knot. Do not edit; run the\n"
                 "// generator instead.\n"
                 "#include \"model_mesh.h\"\n\nnamespace {\n\n");
    WriteArray(out, "float", "positions", mesh.positions, 3, Float);
    WriteArray(out, "float", "texCoords", mesh.texCoords, 2, Float);
    WriteArray(out, "float", "normals", mesh.normals, 3, Float);
    WriteArray(out, "uint16_t", "triangleIndices", mesh.triangles, 3, number);
    WriteArray(out, "uint16_t", "stripIndices", mesh.strips, 30, number);
    WriteArray(out, "uint16_t", "stripLengths", mesh.stripLengths, 20, number);
    std::fprintf(out, "}  // namespace\n\n");
    std::fprintf(out,
                 "extern const ModelMesh modelMesh = {\n"
                 "    %zu, %zu, %zu, 0,\n"
                 "    {%s, %s, %s, 0.0f},\n"
                 "    positions, texCoords, normals,\n"
                 "    {nullptr, nullptr, nullptr},\n"
                 "    triangleIndices, stripIndices, stripLengths,\n"
                 "    nullptr,\n"
                 "};\n",
                 mesh.positions.size() / 3, mesh.triangles.size() / 3, mesh.stripLengths.size(),
                 Float(float(mesh.centroid[0])).c_str(), Float(float(mesh.centroid[1])).c_str(),
                 Float(float(mesh.centroid[2])).c_str());
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
