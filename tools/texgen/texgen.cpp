// texgen: paints the demo's pictures (assets/demo), deterministically.
//
//   texgen OUTDIR                    writes marble.bmp, environment.bmp, background.bmp, icon.bmp
//   texgen --png OUTDIR              the same pictures as PNG files, for looking at them
//   texgen --preview FILE.png [--ticks T] [--size WxH]
//                                    the demo's frame at tick count T, drawn by our own small
//                                    rasterizer from these pictures and the knot mesh
//   texgen --icon SIZE FILE.png      the icon at SIZE x SIZE pixels (the desktop entry's icons)
//
// The three textures are 256 x 256, 24 bits; the icon is 32 x 32, 32 bits with alpha.
//
// One procedural world stands behind two of the pictures: a sky that darkens towards the zenith,
// clouds, a sun high behind the viewer, a warm glow low ahead (where the demo's light comes
// from), hazy hills on the horizon and fields on the ground. The background shows it ahead of the camera; the environment map is the
// same world as reflected by a mirror ball in front of the camera, in the layout the demo's
// sphere-map coordinates read: the texel at (tu, tv) belongs to the view-space normal
// (2 tu - 1, 2 tv - 1, -z). Since tv grows with the normal's y while picture rows run downwards,
// the sky lies in the lower half of the stored picture and the ground in the upper half.

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo.h"
#include "model_mesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// -- Small vector maths --
struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Normalized(Vec a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }
Vec Mix(Vec a, Vec b, double t) { return a + t * (b - a); }
double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
double Smooth(double e0, double e1, double v) {
    const double t = Clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Colours are linear-ish 0..1 triples in a Vec (x red, y green, z blue).
Vec Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// -- Picture --
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first, 4 bytes a pixel: red, green, blue, alpha
    Picture(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4, 255) {}
    void Set(int x, int y, Vec c, double alpha = 1.0) {
        uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = uint8_t(std::lround(Clamp(c.x, 0, 1) * 255));
        p[1] = uint8_t(std::lround(Clamp(c.y, 0, 1) * 255));
        p[2] = uint8_t(std::lround(Clamp(c.z, 0, 1) * 255));
        p[3] = uint8_t(std::lround(Clamp(alpha, 0, 1) * 255));
    }
    // Bilinear sample at texture coordinates, wrapping, with texel centres at (i + 0.5) / size.
    Vec Sample(double u, double v, bool wrap) const {
        const double fx = u * width - 0.5, fy = v * height - 0.5;
        const double x0 = std::floor(fx), y0 = std::floor(fy);
        const double ax = fx - x0, ay = fy - y0;
        auto texel = [&](int x, int y) {
            if (wrap) {
                x = ((x % width) + width) % width;
                y = ((y % height) + height) % height;
            } else {
                x = x < 0 ? 0 : x >= width ? width - 1 : x;
                y = y < 0 ? 0 : y >= height ? height - 1 : y;
            }
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            return Vec{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
        };
        const int ix = int(x0), iy = int(y0);
        return Mix(Mix(texel(ix, iy), texel(ix + 1, iy), ax), Mix(texel(ix, iy + 1), texel(ix + 1, iy + 1), ax), ay);
    }
};

bool WriteBmp(const Picture& picture, const std::string& path, bool withAlpha) {
    const int bytesPerPixel = withAlpha ? 4 : 3;
    const int stride = (picture.width * bytesPerPixel + 3) & ~3;
    const uint32_t imageSize = uint32_t(stride) * picture.height;
    std::vector<uint8_t> file(54 + imageSize, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = uint8_t(v);
        file[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(picture.width));
    put32(22, uint32_t(picture.height));  // positive: rows stored bottom-up
    put16(26, 1);
    put16(28, uint32_t(bytesPerPixel * 8));
    put32(34, imageSize);
    put32(38, 2835);  // 72 dots per inch
    put32(42, 2835);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = &file[54 + size_t(picture.height - 1 - y) * stride];
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = &picture.rgba[(size_t(y) * picture.width + x) * 4];
            row[x * bytesPerPixel] = p[2];
            row[x * bytesPerPixel + 1] = p[1];
            row[x * bytesPerPixel + 2] = p[0];
            if (withAlpha) row[x * bytesPerPixel + 3] = p[3];
        }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && ok;
}

bool WritePng(const Picture& picture, const std::string& path) {
    QImage image(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
    return image.save(QString::fromStdString(path), "PNG");
}

// -- Noise: hashed gradients on a lattice that repeats, so that the pictures tile --
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Gradient noise in -1..1 (roughly), repeating every `period` lattice cells in x and y.
double Noise(double x, double y, int period, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    auto corner = [&](int cx, int cy, double dx, double dy) {
        const uint32_t h = Hash(uint32_t(((cx % period) + period) % period), uint32_t(((cy % period) + period) % period), seed);
        const double angle = (h & 0xFFFF) * (2 * kPi / 65536.0);
        return std::cos(angle) * dx + std::sin(angle) * dy;
    };
    const double dx = x - fx, dy = y - fy;
    const double n00 = corner(ix, iy, dx, dy), n10 = corner(ix + 1, iy, dx - 1, dy);
    const double n01 = corner(ix, iy + 1, dx, dy - 1), n11 = corner(ix + 1, iy + 1, dx - 1, dy - 1);
    const double u = Fade(dx), v = Fade(dy);
    return 1.4 * ((n00 + u * (n10 - n00)) + v * ((n01 + u * (n11 - n01)) - (n00 + u * (n10 - n00))));
}

// Octaves of noise over the unit square, repeating at its edges.
double Fbm(double u, double v, int baseCells, int octaves, double gain, uint32_t seed) {
    double sum = 0, amplitude = 1, norm = 0;
    int cells = baseCells;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * Noise(u * cells, v * cells, cells, seed + uint32_t(o) * 101u);
        norm += amplitude;
        amplitude *= gain;
        cells *= 2;
    }
    return sum / norm;
}

// -- The surface texture: veined marble that tiles --
Vec Marble(double u, double v) {
    // Veins follow a slanted wave (whole numbers of waves across the square, so that it tiles),
    // bent by turbulence; a second, fainter set crosses them.
    const double turbulence = Fbm(u, v, 3, 6, 0.5, 7);
    const double wave = std::fabs(std::sin(kPi * (u + v) + 4.0 * turbulence));
    const double vein = std::pow(1.0 - wave, 4.0);
    const double faint = std::pow(1.0 - std::fabs(std::sin(kPi * (2 * u - v) + 3.0 * Fbm(u, v, 4, 5, 0.5, 13))), 10.0);
    const double cloud = 0.5 + 0.5 * Fbm(u, v, 4, 5, 0.5, 23);  // soft mottling
    const double grain = Fbm(u, v, 64, 2, 0.5, 41);
    Vec stone = Mix(Rgb(226, 220, 208), Rgb(248, 245, 238), cloud);
    stone = stone + (0.02 * grain) * Vec{1, 1, 1};
    stone = Mix(stone, Rgb(150, 156, 150), 0.5 * faint);
    return Mix(stone, Rgb(104, 112, 112), 0.8 * vein);
}

// -- The world around the model --
// View space of the demo's camera: x right, y up, z ahead. The sun stands high behind the
// viewer's left shoulder, so that the mirror ball shows it and the model catches its highlight;
// the demo's own diffuse light comes from ahead, as the glow low in the sky there.
const Vec kSun = Normalized({-0.45, 0.55, -0.7});
const Vec kGlow = Normalized({0.0, 0.12, 1.0});

double HillHeight(double azimuth) {
    // Elevation of the horizon's hills (radians) around the full circle.
    const double turn = azimuth / (2 * kPi);
    const double ridge = 0.5 + 0.5 * Fbm(turn, 0.37, 5, 5, 0.5, 77);
    return 0.02 + 0.09 * ridge * ridge;
}

Vec World(Vec dir) {
    dir = Normalized(dir);
    const double elevation = std::asin(Clamp(dir.y, -1, 1));
    const double azimuth = std::atan2(dir.x, dir.z);
    const Vec haze = Rgb(212, 210, 200);

    Vec colour;
    const double hill = HillHeight(azimuth);
    if (elevation >= hill) {
        // Sky: pale haze at the horizon, deep blue above.
        const double h = Clamp(elevation / (kPi / 2), 0, 1);
        colour = Mix(haze, Rgb(124, 166, 220), Smooth(0.0, 0.18, h));
        colour = Mix(colour, Rgb(30, 66, 150), Smooth(0.15, 1.0, h));
        // Clouds on a flat layer above, thinning towards the horizon.
        const double k = 1.0 / (dir.y + 0.05);
        const double cloud = Smooth(0.05, 0.5, Fbm(dir.x * k * 0.06 + 0.5, dir.z * k * 0.12 + 0.5, 4, 5, 0.55, 5)) *
                             Smooth(0.03, 0.25, elevation);
        colour = Mix(colour, Rgb(250, 248, 244), 0.8 * cloud);
    } else if (elevation > 0.0) {
        // Hills: blue-green in the distance, hazier at their foot.
        const double up = elevation / hill;
        colour = Mix(Mix(Rgb(104, 126, 124), haze, 0.45), Rgb(84, 108, 110), up);
    } else {
        // Ground: fields on a plane below the camera, fading into the haze.
        const double t = 1.0 / std::max(1e-4, -dir.y);
        const double gx = dir.x * t * 1.6, gz = dir.z * t * 1.6;
        const double row = std::floor(gz * 0.5);
        const double field = std::floor(gx * 0.4 + 0.37 * row) + 97 * row;
        const double pick = (Hash(uint32_t(int64_t(field) + 100000), 17, 3) & 0xFF) / 255.0;
        Vec crop = Mix(Rgb(78, 122, 48), Rgb(176, 160, 78), pick);
        if (pick > 0.82) crop = Rgb(132, 98, 64);  // ploughed
        const double furrow = 0.5 + 0.5 * std::sin((pick > 0.5 ? gx : gz) * 14.0);
        crop = (0.86 + 0.14 * furrow) * crop;
        const double distance = 1.0 - std::exp(-t * 0.045);
        colour = Mix(crop, haze, Smooth(0.0, 1.0, distance));
    }

    // The low glow ahead, and the sun: a white disc with a warm halo.
    const double glowAngle = std::acos(Clamp(Dot(dir, kGlow), -1, 1));
    colour = colour + (0.22 * std::exp(-glowAngle / 0.3)) * Rgb(255, 214, 160);
    const double angle = std::acos(Clamp(Dot(dir, kSun), -1, 1));
    colour = colour + (0.8 * std::exp(-angle / 0.06) + 0.3 * std::exp(-angle / 0.3)) * Rgb(255, 236, 200);
    if (angle < 0.07) colour = Rgb(255, 253, 245);
    return colour;
}

// The environment map: texel (tu, tv) holds what a mirror ball with the view-space normal
// (2 tu - 1, 2 tv - 1, -z) reflects towards the camera.
Vec EnvironmentTexel(double tu, double tv) {
    double nx = 2 * tu - 1, ny = 2 * tv - 1;
    double r2 = nx * nx + ny * ny;
    // Outside the disc no normal looks up the map, but filtering reaches a little way past its
    // edge: continue the rim outwards.
    if (r2 > 0.999) {
        const double k = std::sqrt(0.999 / r2);
        nx *= k;
        ny *= k;
        r2 = 0.999;
    }
    const Vec n = {nx, ny, -std::sqrt(1 - r2)};
    const Vec view = {0, 0, 1};
    const Vec reflected = view - (2 * Dot(view, n)) * n;
    return World(reflected);
}

// The background: the world ahead through a 60-degree lens, on a 4:3 screen, with the corners
// darkened so that the model in the middle stands out.
Vec BackgroundTexel(double u, double v) {
    const double tanHalfX = std::tan(30.0 * kPi / 180.0), tanHalfY = tanHalfX * 0.75;
    const double sx = 2 * u - 1, sy = 1 - 2 * v;
    Vec colour = World({sx * tanHalfX, sy * tanHalfY + 0.13, 1});
    const double vignette = 1.0 - 0.35 * Smooth(0.35, 1.45, std::sqrt(sx * sx + sy * sy));
    return vignette * colour;
}

// Paints a picture with 4 x 4 samples a pixel.
template <typename F>
Picture Paint(int size, F shade) {
    Picture picture(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Vec sum = {0, 0, 0};
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    sum = sum + shade((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
            picture.Set(x, y, (1.0 / 16) * sum);
        }
    }
    return picture;
}

// -- A small rasterizer for the preview and the icon --
// It draws the demo's frame as the device would: the background stretched over the target, then
// the knot's triangles, clockwise ones only, with perspective-correct coordinates, a depth test,
// (environment + diffuse) x texture per pixel.
struct Frame {
    int width, height;
    std::vector<Vec> colour;
    std::vector<double> depth;
    std::vector<double> coverage;  // for the icon's alpha
};

struct ShadedVertex {
    double x, y, z, rhw;
    Vec diffuse;
    double u0, v0, u1, v1;
};

void DrawTriangle(Frame& frame, const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c,
                  const Picture& environment, const Picture& texture) {
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area <= 0) return;  // counter-clockwise on the screen (y down): culled
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(frame.width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(frame.height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double px = x, py = y;  // pixel centres on integer coordinates
            const double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
            const double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
            const double wc = 1 - wa - wb;
            if (wa < 0 || wb < 0 || wc < 0) continue;
            const double z = wa * a.z + wb * b.z + wc * c.z;
            const size_t at = size_t(y) * frame.width + x;
            if (z >= frame.depth[at]) continue;
            const double w = wa * a.rhw + wb * b.rhw + wc * c.rhw;
            auto attr = [&](double va, double vb, double vc) {
                return (wa * va * a.rhw + wb * vb * b.rhw + wc * vc * c.rhw) / w;
            };
            const Vec diffuse = {attr(a.diffuse.x, b.diffuse.x, c.diffuse.x), attr(a.diffuse.y, b.diffuse.y, c.diffuse.y),
                                 attr(a.diffuse.z, b.diffuse.z, c.diffuse.z)};
            Vec env = environment.Sample(attr(a.u0, b.u0, c.u0), attr(a.v0, b.v0, c.v0), true);
            env = env + diffuse;
            env = {std::min(env.x, 1.0), std::min(env.y, 1.0), std::min(env.z, 1.0)};
            const Vec tex = texture.Sample(attr(a.u1, b.u1, c.u1), attr(a.v1, b.v1, c.v1), true);
            frame.colour[at] = {env.x * tex.x, env.y * tex.y, env.z * tex.z};
            frame.depth[at] = z;
            frame.coverage[at] = 1;
        }
    }
}

void DrawKnot(Frame& frame, double ticks, float fov, const Picture& environment, const Picture& texture) {
    const ModelMesh& mesh = modelMesh;
    const D3DVECTOR eye = {0, 0, -360}, target = {0, 0, 0}, light = {0, -0.4f, -1.0f};
    D3DMATRIX world;
    Mat4Identity(&world);
    const float t = float(ticks);
    Mat4RotateXYZ(&world, t * 0.001f, 0.5f * std::sin(t * 0.001f), t * 0.001f);
    std::vector<D3DTLVERTEX> work(mesh.vertexCount);
    TransformAndProject(&world, int(mesh.vertexCount), mesh.positions, work.data(), frame.width, frame.height, &eye,
                        &target, 0, 160.0f, 560.0f, fov, 0);
    ComputeDiffuseLight(&world, int(mesh.vertexCount), mesh.normals, work.data(), &light, 0x00F7AD4D);
    ComputeEnvMapUV(&world, int(mesh.vertexCount), mesh.normals, work.data(), &eye, &target, 0);

    std::vector<ShadedVertex> shaded(mesh.vertexCount);
    for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
        const D3DTLVERTEX& w = work[i];
        shaded[i] = {w.sx, w.sy, w.sz, w.rhw,
                     Vec{((w.color >> 16) & 0xFF) / 255.0, ((w.color >> 8) & 0xFF) / 255.0, (w.color & 0xFF) / 255.0},
                     w.tu, w.tv, mesh.texCoords[2 * i], mesh.texCoords[2 * i + 1]};
    }
    size_t offset = 0;
    for (uint32_t s = 0; s < mesh.stripCount; ++s) {
        const uint16_t* strip = mesh.stripIndices + offset;
        for (int k = 0; k < mesh.stripLengths[s]; ++k) {
            const ShadedVertex& p = shaded[strip[k]];
            const ShadedVertex& q = shaded[strip[k + 1]];
            const ShadedVertex& r = shaded[strip[k + 2]];
            if (k % 2 == 0)
                DrawTriangle(frame, p, q, r, environment, texture);
            else
                DrawTriangle(frame, q, p, r, environment, texture);
        }
        offset += mesh.stripLengths[s] + 2;
    }
}

Picture RenderPreview(int width, int height, double ticks, const Picture& texture, const Picture& environment,
                      const Picture& background) {
    Frame frame{width, height, std::vector<Vec>(size_t(width) * height), std::vector<double>(size_t(width) * height, 1.0),
                std::vector<double>(size_t(width) * height, 0.0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.colour[size_t(y) * width + x] = background.Sample((x + 0.5) / width, (y + 0.5) / height, false);
    DrawKnot(frame, ticks, 0.785398f, environment, texture);
    Picture out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.Set(x, y, frame.colour[size_t(y) * width + x]);
    return out;
}

// The icon: the knot alone, drawn 8 times larger and reduced 8 x 8 to size x size (32 for the
// program's own icon), its outline in the alpha.
Picture RenderIcon(const Picture& texture, const Picture& environment, int size) {
    const int big = size * 8;
    Frame frame{big, big, std::vector<Vec>(size_t(big) * big), std::vector<double>(size_t(big) * big, 1.0),
                std::vector<double>(size_t(big) * big, 0.0)};
    DrawKnot(frame, 400.0, 0.62f, environment, texture);  // closer than the demo's view
    Picture icon(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Vec sum = {0, 0, 0};
            double alpha = 0;
            for (int sy = 0; sy < 8; ++sy) {
                for (int sx = 0; sx < 8; ++sx) {
                    const size_t at = size_t(y * 8 + sy) * big + (x * 8 + sx);
                    sum = sum + frame.coverage[at] * frame.colour[at];
                    alpha += frame.coverage[at];
                }
            }
            icon.Set(x, y, alpha > 0 ? (1.0 / alpha) * sum : Vec{0, 0, 0}, alpha / 64);
        }
    }
    return icon;
}

struct Pictures {
    Picture texture = Paint(256, Marble);
    Picture environment = Paint(256, EnvironmentTexel);
    Picture background = Paint(256, BackgroundTexel);
};

int Usage() {
    std::fprintf(stderr,
                 "usage: texgen OUTDIR\n"
                 "       texgen --png OUTDIR\n"
                 "       texgen --preview FILE.png [--ticks T] [--size WxH]\n"
                 "       texgen --icon SIZE FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string first = argv[1];
    if (first == "--preview") {
        if (argc < 3) return Usage();
        double ticks = 0;
        int width = 640, height = 480;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--ticks") == 0)
                ticks = std::atof(argv[i + 1]);
            else if (std::strcmp(argv[i], "--size") != 0 || std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2 ||
                     width < 16 || height < 16 || width > 4096 || height > 4096)
                return Usage();
        }
        const Pictures pictures;
        if (!WritePng(RenderPreview(width, height, ticks, pictures.texture, pictures.environment, pictures.background),
                      argv[2])) {
            std::fprintf(stderr, "texgen: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }

    if (first == "--icon") {
        // The program's icon at a desktop's sizes (16 to 256 pixels), with its alpha.
        const int size = argc == 4 ? std::atoi(argv[2]) : 0;
        if (size < 16 || size > 256) return Usage();
        const Pictures pictures;
        if (!WritePng(RenderIcon(pictures.texture, pictures.environment, size), argv[3])) {
            std::fprintf(stderr, "texgen: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }

    const bool png = first == "--png";
    if (png && argc != 3) return Usage();
    if (!png && argc != 2) return Usage();
    const std::string dir = png ? argv[2] : argv[1];
    const Pictures pictures;
    const Picture icon = RenderIcon(pictures.texture, pictures.environment, 32);
    const struct {
        const Picture* picture;
        const char* name;
        bool alpha;
    } outputs[] = {{&pictures.texture, "marble", false},
                   {&pictures.environment, "environment", false},
                   {&pictures.background, "background", false},
                   {&icon, "icon", true}};
    for (const auto& o : outputs) {
        const std::string path = dir + "/" + o.name + (png ? ".png" : ".bmp");
        const bool ok = png ? WritePng(*o.picture, path) : WriteBmp(*o.picture, path, o.alpha);
        if (!ok) {
            std::fprintf(stderr, "texgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
