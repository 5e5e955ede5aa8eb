// The reference vertex pipeline: plain scalar code that follows the equations of vertex.h one
// vertex at a time, with nothing kept between draws. Every vertex of a draw is processed, every
// primitive is assembled into its own triangle, line or point and clipped against every plane in
// turn, and the result goes to the rasterizer as a list of canonical vertices. It serves the
// reference device and is the oracle of the fast pipeline's tests.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vertex/common.h"

namespace varnel::vertex {

namespace {

// -- One processed vertex --

struct Vtx {
    // Distance takes this together with the world position for the plane tests. Intersect
    // interpolates both, so a corner made by one plane can be tested against the next.
    float clip[4] = {};
    float world[3] = {};
    uint32_t diffuse = 0xFFFFFFFFu, specular = 0;
    float tex[raster::kMaxTexCoords][4] = {};  // each output set: u, v, r (and q for ProcessVertices)
    bool hasScreen = false;  // a processed vertex keeps the screen position it was given
    float screen[4] = {};
};

// Element i starts at stride * i, widened to size_t so that a large product does not wrap at 32
// bits; k then counts floats within it. With stride 32, i 2 and k 1 the read is at byte 68. The
// memcpy lets the data have any alignment.
float ReadFloat(const Stream& s, uint32_t i, uint32_t k) {
    float f;
    std::memcpy(&f, s.data + size_t{s.stride} * i + 4 * k, 4);
    return f;
}

uint32_t ReadColor(const Stream& s, uint32_t i) {
    uint32_t c;
    std::memcpy(&c, s.data + size_t{s.stride} * i, 4);
    return c;
}

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

Rgba FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }
// The shifts match PackArgb: alpha in the top byte, then red, green and blue.
Rgba FromArgb(uint32_t c) { return {Channel(c, 16), Channel(c, 8), Channel(c, 0), Channel(c, 24)}; }

// Alpha comes first here, whereas Rgba holds it last.
uint32_t PackArgb(float a, float r, float g, float b) {
    return ToByte(a) << 24 | ToByte(r) << 16 | ToByte(g) << 8 | ToByte(b);
}

// A material colour from its source: 0 the material's, 1 the vertex's diffuse, 2 its specular.
Rgba SourceColor(uint32_t source, const D3DCOLORVALUE& material, uint32_t diffuse, uint32_t specular) {
    // Any source other than 1 or 2 falls through to the material.
    if (source == 1) return FromArgb(diffuse);
    if (source == 2) return FromArgb(specular);
    return FromValue(material);
}

// -- The vertex equations --

struct VertexSetup {
    const State* state;
    const Source* source;
    Format format;
    // One matrix more than this count is used, so it must stay below kMaxBlendMatrices.
    uint32_t weights;  // blend weights used
    bool lighting;
    // Borrowed from the caller's array, which must outlive the setup. The index of a plan is also
    // its output set in Vtx::tex, so planCount may not exceed kMaxTexCoords.
    const TexPlan* plans;
    int planCount;
};

// The order of the steps matters: lighting, fog and generated texture coordinates reuse the camera
// position and normal worked out first, and fog overwrites an alpha that the colour step wrote.
Vtx ProcessVertex(const VertexSetup& vs, uint32_t i) {
    const State& st = *vs.state;
    const Source& src = *vs.source;
    const uint32_t* rs = st.raster->renderState;
    Vtx v;

    // Position: blended world matrices, then view and projection.
    const float x = ReadFloat(src.position, i, 0), y = ReadFloat(src.position, i, 1), z = ReadFloat(src.position, i, 2);
    float b[kMaxBlendMatrices] = {1.0f, 0.0f, 0.0f, 0.0f};
    if (vs.weights > 0) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < vs.weights; ++k) {
            // The weights lie directly behind x, y and z, hence float 3 + k of the position
            // stream.
            b[k] = ReadFloat(src.position, i, 3 + k);
            sum += b[k];
        }
        // The last weight is not stored but makes the sum one: stored weights 0.5 and 0.3 give
        // b[2] = 0.2.
        b[vs.weights] = 1.0f - sum;
    }
    Vec4 world{0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k <= vs.weights; ++k) {
        const Vec4 t = TransformRow({x, y, z, 1.0f}, st.world[k]);
        // Without weights the single transformed position is taken as it is, and b plays no part.
        if (vs.weights == 0) {
            world = t;
        } else {
            world = {world.x + b[k] * t.x, world.y + b[k] * t.y, world.z + b[k] * t.z, world.w + b[k] * t.w};
        }
    }
    const Vec4 camera = TransformRow(world, st.view);
    const Vec4 clip = TransformRow(camera, st.projection);
    v.clip[0] = clip.x, v.clip[1] = clip.y, v.clip[2] = clip.z, v.clip[3] = clip.w;
    v.world[0] = world.x, v.world[1] = world.y, v.world[2] = world.z;

    // Normal in camera space.
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    // Without a normal in the format this stays zero, so nl below is 0 and lights add only their
    // ambient part.
    if (vs.format.normal) {
        const float n[3] = {ReadFloat(src.normal, i, 0), ReadFloat(src.normal, i, 1), ReadFloat(src.normal, i, 2)};
        for (uint32_t k = 0; k <= vs.weights; ++k) {
            // Each blend matrix gets its own normal matrix, from world times view, and the results
            // are blended with the same weights as the position.
            const Mat3 m = NormalMatrix(Multiply(st.world[k], st.view));
            const float tx = n[0] * m.m[0][0] + n[1] * m.m[1][0] + n[2] * m.m[2][0];
            const float ty = n[0] * m.m[0][1] + n[1] * m.m[1][1] + n[2] * m.m[2][1];
            const float tz = n[0] * m.m[0][2] + n[1] * m.m[1][2] + n[2] * m.m[2][2];
            if (vs.weights == 0) {
                nx = tx, ny = ty, nz = tz;
            } else {
                nx += b[k] * tx, ny += b[k] * ty, nz += b[k] * tz;
            }
        }
        // Normalizing comes after the blend, because a weighted sum of unit normals can be shorter
        // than one. With the state off, the length of the normal carries through into the light
        // terms.
        if (rs[D3DRENDERSTATE_NORMALIZENORMALS]) Normalize3(&nx, &ny, &nz);
    }
    const bool localViewer = rs[D3DRENDERSTATE_LOCALVIEWER] != 0;

    // Colours.
    const uint32_t inDiffuse = vs.format.diffuse ? ReadColor(src.diffuse, i) : 0xFFFFFFFFu;
    const uint32_t inSpecular = vs.format.specular ? ReadColor(src.specular, i) : 0u;
    if (!vs.lighting) {
        v.diffuse = inDiffuse;
        v.specular = inSpecular;
    } else {
        const bool specularOn = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
        Rgb ambient, diffuse, specular;
        for (uint32_t l = 0; l < st.lightCount; ++l) {
            const D3DLIGHT7& light = st.lights[l];
            float lx, ly, lz, scale = 1.0f;
            if (light.dltType == D3DLIGHT_DIRECTIONAL) {
                // A w of 0 keeps the view's translation out of a direction; the positions below
                // use 1 to include it.
                const Vec4 d = TransformRow({light.dvDirection.x, light.dvDirection.y, light.dvDirection.z, 0.0f}, st.view);
                // Negated because l points from the vertex towards the light.
                lx = -d.x, ly = -d.y, lz = -d.z;
                Normalize3(&lx, &ly, &lz);
            } else {
                const Vec4 p = TransformRow({light.dvPosition.x, light.dvPosition.y, light.dvPosition.z, 1.0f}, st.view);
                lx = p.x - camera.x, ly = p.y - camera.y, lz = p.z - camera.z;
                const float d2 = Dot3(lx, ly, lz, lx, ly, lz);
                const float d = std::sqrt(d2);
                // Past its range a light adds nothing, not even ambient; exactly at the range it
                // still counts.
                if (d > light.dvRange) continue;
                // A light exactly at the vertex has no direction. Using 0 leaves l a zero vector
                // instead of dividing by zero, so only its ambient part is added.
                const float inv = d > 0.0f ? 1.0f / d : 0.0f;
                lx *= inv, ly *= inv, lz *= inv;
                // Attenuation factors 1, 0 and 0.25 at distance 2 give 1 / (1 + 0.25 * 4) = 0.5.
                // Directional lights keep a scale of 1.
                scale = 1.0f / (light.dvAttenuation0 + light.dvAttenuation1 * d + light.dvAttenuation2 * d2);
                if (light.dltType == D3DLIGHT_SPOT) {
                    const Vec4 sd =
                        TransformRow({light.dvDirection.x, light.dvDirection.y, light.dvDirection.z, 0.0f}, st.view);
                    float sx = sd.x, sy = sd.y, sz = sd.z;
                    Normalize3(&sx, &sy, &sz);
                    // The cosine of the angle between the spot's axis and the ray from light to
                    // vertex, 1 on the axis. The minus is there because l runs the other way,
                    // towards the light.
                    const float rho = -Dot3(lx, ly, lz, sx, sy, sz);
                    // Theta and phi are full cone angles, so half of each is measured from the
                    // axis.
                    const float cosTheta = std::cos(light.dvTheta * 0.5f), cosPhi = std::cos(light.dvPhi * 0.5f);
                    float spot;
                    if (rho > cosTheta) {
                        spot = 1.0f;
                    } else if (rho <= cosPhi) {
                        spot = 0.0f;
                    } else {
                        // Here rho lies above cosPhi and not above cosTheta, so the divisor is
                        // positive and the fraction is at most 1. With cosTheta 0.9, cosPhi 0.5
                        // and rho 0.7 it is 0.5, which the falloff exponent then bends.
                        spot = std::pow((rho - cosPhi) / (cosTheta - cosPhi), light.dvFalloff);
                    }
                    scale = scale * spot;
                }
            }
            // Added before the facing test, so a surface turned away from the light still receives
            // its ambient, scaled by attenuation and spot.
            ambient.r += scale * light.dcvAmbient.r;
            ambient.g += scale * light.dcvAmbient.g;
            ambient.b += scale * light.dcvAmbient.b;
            const float nl = Dot3(nx, ny, nz, lx, ly, lz);
            // Written as a negated comparison so that a NaN is skipped as well. Leaving here also
            // skips specular for surfaces facing away.
            if (!(nl > 0.0f)) continue;
            const float k = nl * scale;
            diffuse.r += k * light.dcvDiffuse.r;
            diffuse.g += k * light.dcvDiffuse.g;
            diffuse.b += k * light.dcvDiffuse.b;
            if (!specularOn) continue;
            // The direction towards the eye. The eye is the origin of camera space and looks along
            // +z, so a distant viewer is the constant (0, 0, -1), while a local viewer needs the
            // negated vertex position.
            float ex = 0.0f, ey = 0.0f, ez = -1.0f;
            if (localViewer) {
                ex = -camera.x, ey = -camera.y, ez = -camera.z;
                Normalize3(&ex, &ey, &ez);
            }
            // The half vector between the directions to the light and to the eye; its cosine with
            // the normal is raised to the material's power.
            float hx = lx + ex, hy = ly + ey, hz = lz + ez;
            Normalize3(&hx, &hy, &hz);
            const float nh = Dot3(nx, ny, nz, hx, hy, hz);
            if (!(nh > 0.0f)) continue;
            const float ks = std::pow(nh, st.material.power) * scale;
            specular.r += ks * light.dcvSpecular.r;
            specular.g += ks * light.dcvSpecular.g;
            specular.b += ks * light.dcvSpecular.b;
        }
        const ColorSources cs = MakeColorSources(*st.raster, vs.format);
        const D3DMATERIAL7& m = st.material;
        const Rgba cd = SourceColor(cs.diffuse, m.diffuse, inDiffuse, inSpecular);
        const Rgba ca = SourceColor(cs.ambient, m.ambient, inDiffuse, inSpecular);
        const Rgba cs_ = SourceColor(cs.specular, m.specular, inDiffuse, inSpecular);
        const Rgba ce = SourceColor(cs.emissive, m.emissive, inDiffuse, inSpecular);
        const uint32_t ga = rs[D3DRENDERSTATE_AMBIENT];
        const float gr = Channel(ga, 16), gg = Channel(ga, 8), gb = Channel(ga, 0);
        // Alpha comes from the diffuse source alone; no light changes it. For one channel with
        // emissive 0.1, ambient source 0.5, global and light ambient 0.2 each, diffuse source 0.5
        // and light sum 0.6, the result is 0.1 + 0.5 * 0.4 + 0.5 * 0.6 = 0.6.
        v.diffuse = PackArgb(cd.a, ce.r + ca.r * (gr + ambient.r) + cd.r * diffuse.r,
                             ce.g + ca.g * (gg + ambient.g) + cd.g * diffuse.g,
                             ce.b + ca.b * (gb + ambient.b) + cd.b * diffuse.b);
        // The alpha is full either way, and stays so unless fog replaces it below.
        v.specular = specularOn ? PackArgb(1.0f, cs_.r * specular.r, cs_.g * specular.g, cs_.b * specular.b) : 0xFF000000u;
    }

    // Fog in the specular alpha.
    const Fog fog = MakeFog(st);
    if (fog.mode != D3DFOG_NONE) {
        // Range fog measures the straight distance from the eye, otherwise the depth along the
        // view axis is used.
        const float d = fog.range ? std::sqrt(Dot3(camera.x, camera.y, camera.z, camera.x, camera.y, camera.z)) : camera.z;
        // Only the top byte is replaced: specular 0xFF102030 with a fog byte of 0x80 becomes
        // 0x80102030.
        v.specular = (v.specular & 0x00FFFFFFu) | ToByte(FogFactor(fog, d)) << 24;
    }

    // Texture coordinates, one output set per plan.
    for (int s = 0; s < vs.planCount; ++s) {
        const TexPlan& plan = vs.plans[s];
        float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        switch (plan.source) {
            case TexSource::Set:
                // A set the vertex does not have reads as zeros, as do components beyond inFloats.
                if (plan.set < vs.format.texCount)
                    for (uint32_t k = 0; k < plan.inFloats; ++k) in[k] = ReadFloat(src.tex[plan.set], i, k);
                break;
            case TexSource::Normal: in[0] = nx, in[1] = ny, in[2] = nz; break;
            case TexSource::Position: in[0] = camera.x, in[1] = camera.y, in[2] = camera.z; break;
            case TexSource::Reflection: {
                // This vector runs from the eye to the vertex, opposite to the one used for
                // specular.
                float ex = 0.0f, ey = 0.0f, ez = 1.0f;
                if (localViewer) {
                    ex = camera.x, ey = camera.y, ez = camera.z;
                    Normalize3(&ex, &ey, &ez);
                }
                // Mirrors e about the normal as e - 2(n.e)n. With n (0, 0, -1) and e (0, 0, 1), k
                // is -2 and the result is (0, 0, -1), straight back to the eye.
                const float k = 2.0f * Dot3(nx, ny, nz, ex, ey, ez);
                in[0] = ex - k * nx, in[1] = ey - k * ny, in[2] = ez - k * nz;
                break;
            }
        }
        // The result lands in slot s, while the texture state is picked by the plan's own stage.
        ApplyTexPlan(plan, st.texture[plan.stage], in, v.tex[s]);
    }
    return v;
}

// -- Clipping --

float Distance(const ClipPlanes& planes, int p, const Vtx& v) { return PlaneDistance(planes, p, v.clip, v.world); }

// The point where the edge from `in` (distance din >= 0) to `out` (dout < 0) meets the plane.
Vtx Intersect(const Vtx& in, const Vtx& out, float din, float dout) {
    // The parameter runs from the inside vertex to the outside one. Callers keep that order
    // whichever way they walk the edge, so two triangles sharing an edge cut it at the same point.
    const float t = CrossingParameter(din, dout);
    // hasScreen stays false in the new vertex, so Output projects its clip position even if both
    // ends carried a screen position.
    Vtx v;
    for (int k = 0; k < 4; ++k) v.clip[k] = Lerp(in.clip[k], out.clip[k], t);
    for (int k = 0; k < 3; ++k) v.world[k] = Lerp(in.world[k], out.world[k], t);
    v.diffuse = LerpColor(in.diffuse, out.diffuse, t);
    v.specular = LerpColor(in.specular, out.specular, t);
    for (int s = 0; s < raster::kMaxTexCoords; ++s)
        for (int k = 0; k < 4; ++k) v.tex[s][k] = Lerp(in.tex[s][k], out.tex[s][k], t);
    return v;
}

// A polygon corner: the vertex and which corner of the primitive it was (-1 for a new one).
struct Corner {
    Vtx v;
    int origin;
};

// Walks the edges in order, keeping inside corners and adding a new one at each crossing, so the
// winding survives. If only b of a, b, c is outside, the result is a, ab, bc, c. A polygon wholly
// outside comes back empty.
std::vector<Corner> ClipPolygon(const std::vector<Corner>& poly, const ClipPlanes& planes, int p) {
    std::vector<Corner> out;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const Corner& a = poly[i];
        const Corner& b = poly[(i + 1) % n];
        const float da = Distance(planes, p, a.v), db = Distance(planes, p, b.v);
        // A corner exactly on the plane counts as inside.
        const bool ina = da >= 0.0f, inb = db >= 0.0f;
        if (ina) out.push_back(a);
        if (ina != inb) out.push_back({ina ? Intersect(a.v, b.v, da, db) : Intersect(b.v, a.v, db, da), -1});
    }
    return out;
}

// -- The pipeline --

class ReferencePipeline final : public Pipeline {
public:
    const char* Name() const override { return "reference"; }

    void Draw(const State& state, const vertex::Draw& d, raster::Rasterizer& out) override {
        const Format format = DecodeFormat(d.source.fvf);
        TexPlan plans[kMaxStages];
        const int stages = ActiveStages(*state.raster);
        for (int s = 0; s < stages; ++s) {
            plans[s] = StagePlan(*state.raster, s, format);
            plans[s].comps = std::min<uint8_t>(plans[s].comps, 3);  // u, v and r reach the rasterizer
        }
        // The setup points at the local plans and at the draw's source, so it is good only within
        // this call.
        const VertexSetup vs{&state, &d.source, format, BlendWeights(state, format), d.lighting, plans, stages};
        // Every vertex is processed, used or not, so the draw's indices apply to this array
        // unchanged.
        std::vector<Vtx> vertices(d.vertexCount);
        for (uint32_t i = 0; i < d.vertexCount; ++i) vertices[i] = ProcessVertex(vs, i);
        const ClipSetup setup = CaptureClipSetup(state);
        Assemble(d.primitive, vertices, d.indices, d.indexCount, d.clipping, setup, d.rasterState, out);
    }

    // Takes the viewport and planes from the setup stored with the draw, not from the state passed
    // in, and clips unconditionally.
    void DrawProcessed(const State&, const ProcessedDraw& d, raster::Rasterizer& out) override {
        std::vector<Vtx> vertices(d.vertexCount);
        for (uint32_t i = 0; i < d.vertexCount; ++i) {
            const raster::Vertex r = raster::FetchVertex(d.vertices, d.layout, i);
            Vtx& v = vertices[i];
            // The clip and world data are held as one array per component, indexed by vertex;
            // Process writes its own in the same arrangement.
            for (int k = 0; k < 4; ++k) v.clip[k] = d.clip.clip[k][i];
            for (int k = 0; k < 3; ++k) v.world[k] = d.clip.world[k][i];
            v.diffuse = r.diffuse;
            v.specular = r.specular;
            for (int s = 0; s < raster::kMaxTexCoords; ++s) {
                v.tex[s][0] = r.tex[s][0];
                v.tex[s][1] = r.tex[s][1];
                // The third coordinate is kept apart from u and v in a raster vertex. q is left at
                // 0.
                v.tex[s][2] = r.texR[s];
            }
            v.hasScreen = true;
            v.screen[0] = r.x, v.screen[1] = r.y, v.screen[2] = r.z, v.screen[3] = r.rhw;
        }
        Assemble(d.primitive, vertices, d.indices, d.indexCount, true, *d.setup, d.rasterState, out);
    }

    void Process(const State& state, const ProcessRequest& r) override {
        const Format format = DecodeFormat(r.source.fvf);
        const Format dest = DecodeFormat(r.destFvf);
        raster::VertexLayout layout;
        raster::LayoutFromFVF(r.destFvf, &layout);
        TexPlan plans[raster::kMaxTexCoords];
        // Plans here follow the texture sets of the destination format, not the active stages as
        // in Draw.
        for (uint32_t s = 0; s < dest.texCount; ++s) plans[s] = ProcessPlan(*state.raster, static_cast<int>(s), format);
        const VertexSetup vs{&state, &r.source, format, BlendWeights(state, format), r.lighting, plans,
                             static_cast<int>(dest.texCount)};
        const ScreenMap map = MakeScreenMap(state.raster->viewport);
        const ClipPlanes planes = MakeClipPlanes(CaptureClipSetup(state));
        const bool fog = MakeFog(state).mode != D3DFOG_NONE;
        for (uint32_t i = 0; i < r.count; ++i) {
            const Vtx v = ProcessVertex(vs, i);
            uint8_t* rec = r.dest + size_t{r.destStride} * i;
            float screen[4];
            ToScreen(map, v.clip, screen);
            // The four screen floats, x, y, z and rhw, open the record.
            std::memcpy(rec, screen, 16);
            // When neither lighting nor copying is asked for, the destination's diffuse bytes are
            // left as they were.
            if (layout.diffuse != raster::VertexLayout::kAbsent && (r.lighting || r.copyData))
                std::memcpy(rec + layout.diffuse, &v.diffuse, 4);
            // Fog alone also forces the write, since its factor travels in the specular alpha.
            if (layout.specular != raster::VertexLayout::kAbsent && (r.lighting || r.copyData || fog))
                std::memcpy(rec + layout.specular, &v.specular, 4);
            for (uint32_t s = 0; s < dest.texCount; ++s) {
                // A set that would merely be passed through with a count of 0 is left untouched
                // unless copying was requested; generated coordinates are written regardless.
                if (!r.copyData && plans[s].source == TexSource::Set && plans[s].count == 0) continue;
                float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                // Components the plan does not produce are written as 0: with comps 2 and three
                // destination floats the record gets u, v, 0.
                for (int k = 0; k < plans[s].comps && k < 4; ++k) values[k] = v.tex[s][k];
                std::memcpy(rec + layout.tex[s], values, 4 * dest.texFloats[s]);
            }
            if (r.keepClip) {
                for (int k = 0; k < 4; ++k) r.clip[k][i] = v.clip[k];
                for (int k = 0; k < 3; ++k) r.world[k][i] = v.world[k];
                // Collects a bit for each plane the vertex is outside of; zero in both masks means
                // it passed them all.
                uint32_t sides = 0, user = 0;
                for (int p = 0; p < planes.Count(); ++p) {
                    if (Distance(planes, p, v) >= 0.0f) continue;
                    sides |= SideBit(p);
                    user |= UserBit(planes, p);
                }
                r.sides[i] = sides;
                r.user[i] = user;
            }
        }
    }

private:
    // Puts the primitives of a draw together in order, clips them and hands the rasterizer one
    // list of canonical vertices.
    void Assemble(raster::Primitive primitive, const std::vector<Vtx>& v, const uint16_t* indices, uint32_t indexCount,
                  bool clipping, const ClipSetup& setup, const raster::State* rasterState, raster::Rasterizer& out) {
        // Point, Line, Triangle and Output read these members, so they must be set before the
        // first primitive is assembled.
        map_ = MakeScreenMap(setup.viewport);
        planes_ = MakeClipPlanes(setup);
        clipping_ = clipping;
        flat_ = rasterState->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
        result_.clear();
        // Without indices the vertices are taken in order, each once.
        const uint32_t n = indices ? indexCount : static_cast<uint32_t>(v.size());
        auto at = [&](uint32_t k) -> const Vtx& { return v[indices ? indices[k] : k]; };
        // Strips and fans are unrolled, so the rasterizer receives only lists.
        raster::Primitive kind = raster::Primitive::TriangleList;
        switch (primitive) {
            case raster::Primitive::PointList:
                kind = raster::Primitive::PointList;
                for (uint32_t k = 0; k < n; ++k) Point(at(k));
                break;
            case raster::Primitive::LineList:
                kind = raster::Primitive::LineList;
                // Testing k + 1 < n drops an odd last vertex and, unlike n - 1 on an unsigned
                // count, does not wrap when n is 0.
                for (uint32_t k = 0; k + 1 < n; k += 2) Line(at(k), at(k + 1));
                break;
            case raster::Primitive::LineStrip:
                kind = raster::Primitive::LineList;
                for (uint32_t k = 0; k + 1 < n; ++k) Line(at(k), at(k + 1));
                break;
            case raster::Primitive::TriangleList:
                for (uint32_t k = 0; k + 2 < n; k += 3) Triangle(at(k), at(k + 1), at(k + 2));
                break;
            case raster::Primitive::TriangleStrip:
                for (uint32_t k = 0; k + 2 < n; ++k) {
                    if (k & 1) {
                        // Odd triangles swap their last two corners to keep the winding, with
                        // vertex k still first as the provoking one. Vertices 0 to 3 give (0, 1,
                        // 2) and (1, 3, 2).
                        Triangle(at(k), at(k + 2), at(k + 1));
                    } else {
                        Triangle(at(k), at(k + 1), at(k + 2));
                    }
                }
                break;
            case raster::Primitive::TriangleFan:
                // The hub goes last so that vertex k provokes: vertices 0 to 3 give (1, 2, 0) and
                // (2, 3, 0).
                for (uint32_t k = 1; k + 1 < n; ++k) Triangle(at(k), at(k + 1), at(0));
                break;
        }
        if (result_.empty()) return;
        raster::DrawCall call;
        call.primitive = kind;
        // Points into result_, which must not change until Draw returns.
        call.vertices = result_.data();
        call.layout = raster::CanonicalLayout();
        call.vertexCount = static_cast<uint32_t>(result_.size());
        call.state = rasterState;
        out.Draw(call);
    }

    raster::Vertex Output(const Vtx& v) const {
        raster::Vertex r;
        float screen[4];
        // A given position is used unchanged instead of being projected again.
        if (v.hasScreen) {
            std::memcpy(screen, v.screen, sizeof(screen));
        } else {
            ToScreen(map_, v.clip, screen);
        }
        r.x = screen[0], r.y = screen[1], r.z = screen[2], r.rhw = screen[3];
        r.diffuse = v.diffuse;
        r.specular = v.specular;
        for (int s = 0; s < raster::kMaxTexCoords; ++s) {
            r.tex[s][0] = v.tex[s][0];
            r.tex[s][1] = v.tex[s][1];
            r.texR[s] = v.tex[s][2];
        }
        return r;
    }

    // A point is kept or dropped whole by its position. The negated test also drops one whose
    // distance is NaN.
    void Point(const Vtx& a) {
        if (clipping_)
            for (int p = 0; p < planes_.Count(); ++p)
                if (!(Distance(planes_, p, a) >= 0.0f)) return;
        result_.push_back(Output(a));
    }

    void Line(const Vtx& a, const Vtx& b) {
        Vtx ends[2] = {a, b};
        bool cut0 = false;
        if (clipping_) {
            for (int p = 0; p < planes_.Count(); ++p) {
                const float d0 = Distance(planes_, p, ends[0]), d1 = Distance(planes_, p, ends[1]);
                const bool in0 = d0 >= 0.0f, in1 = d1 >= 0.0f;
                // Both ends beyond the same plane leave nothing. Otherwise at most one end is
                // replaced, and later planes test the shortened line.
                if (!in0 && !in1) return;
                if (!in0) {
                    ends[0] = Intersect(ends[1], ends[0], d1, d0);
                    cut0 = true;
                } else if (!in1) {
                    ends[1] = Intersect(ends[0], ends[1], d0, d1);
                }
            }
        }
        // Flat shading takes the colour of the first vertex, but a cut start holds a blend of both
        // ends, so the original colours are put back.
        if (cut0 && flat_) {
            ends[0].diffuse = a.diffuse;
            ends[0].specular = a.specular;
        }
        result_.push_back(Output(ends[0]));
        result_.push_back(Output(ends[1]));
    }

    // a is the provoking vertex.
    void Triangle(const Vtx& a, const Vtx& b, const Vtx& c) {
        std::vector<Corner> poly = {{a, 0}, {b, 1}, {c, 2}};
        if (clipping_) {
            // Each plane clips what the previous one left, and the loop stops once too few corners
            // remain.
            for (int p = 0; p < planes_.Count() && poly.size() >= 3; ++p) poly = ClipPolygon(poly, planes_, p);
            if (poly.size() < 3) return;
        }
        // Start the fan at the provoking vertex, or give its colours to the first corner.
        size_t first = 0;
        while (first < poly.size() && poly[first].origin != 0) ++first;
        // The provoking corner was clipped away. Any corner can then start the fan, but under flat
        // shading it must carry the provoking colours.
        if (first == poly.size()) {
            first = 0;
            if (flat_) {
                poly[0].v.diffuse = a.diffuse;
                poly[0].v.specular = a.specular;
            }
        }
        // Rotating rather than swapping keeps the cyclic order, and with it the winding.
        std::rotate(poly.begin(), poly.begin() + static_cast<ptrdiff_t>(first), poly.end());
        // Every fan triangle begins with poly[0], so each has the same provoking vertex. Five
        // corners become three triangles.
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            result_.push_back(Output(poly[0].v));
            result_.push_back(Output(poly[k].v));
            result_.push_back(Output(poly[k + 1].v));
        }
    }

    ScreenMap map_{};
    ClipPlanes planes_{};
    bool clipping_ = true;
    bool flat_ = false;
    // Emptied at the start of each Assemble; only its storage is reused.
    std::vector<raster::Vertex> result_;
};

}  // namespace

std::unique_ptr<Pipeline> CreateReferencePipeline() { return std::make_unique<ReferencePipeline>(); }

}  // namespace varnel::vertex
