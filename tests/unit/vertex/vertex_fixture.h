// Shared pieces of the vertex pipeline's tests: a rasterizer that records what it is given as
// primitives of canonical vertices, and a scene (the pipeline's state with a rasterizer state
// of defaults and identity matrices) to set up by hand or at random.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "vertex/vertex.h"

namespace vt {

using namespace varnel;

inline D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

inline D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._41 = x, m._42 = y, m._43 = z;
    return m;
}

inline D3DMATRIX Scaling(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._11 = x, m._22 = y, m._33 = z;
    return m;
}

// The usual left-handed perspective: camera space z in near..far maps to 0..1, w = z.
inline D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf) {
    const float h = 1.0f / std::tan(fovY * 0.5f), w = h / aspect, q = zf / (zf - zn);
    D3DMATRIX m{};
    m._11 = w, m._22 = h, m._33 = q, m._34 = 1.0f, m._43 = -q * zn;
    return m;
}

inline D3DCOLORVALUE Color(float r, float g, float b, float a = 1.0f) {
    D3DCOLORVALUE c;
    c.r = r, c.g = g, c.b = b, c.a = a;
    return c;
}

inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// One primitive as the rasterizer would assemble it: a triangle starting with its provoking
// vertex (strip triangle k: (k, k+1, k+2), or (k, k+2, k+1) when k is odd; fan triangle k:
// (k+1, k+2, 0)), a line or a point.
struct Prim {
    int corners = 3;
    raster::Vertex v[3];
};

// A rasterizer that draws nothing and keeps every primitive it is given, in order.
class Recorder final : public raster::Rasterizer {
public:
    const char* Name() const override { return "recorder"; }
    void SetTargets(const raster::ColorTarget&, const raster::DepthTarget*) override {}
    void BeginScene() override {}
    void EndScene() override {}
    void Clear(const raster::ClearCall&) override {}
    void Flush() override {}
    void FlushIfInvolved(uint64_t) override {}

    void Draw(const raster::DrawCall& d) override {
        ++draws;
        lastState = d.state;
        const uint32_t n = d.indices ? d.indexCount : d.vertexCount;
        auto at = [&](uint32_t k) { return raster::FetchVertex(d.vertices, d.layout, d.indices ? d.indices[k] : k); };
        auto add = [&](std::initializer_list<uint32_t> ks) {
            Prim p;
            p.corners = static_cast<int>(ks.size());
            int i = 0;
            for (uint32_t k : ks) p.v[i++] = at(k);
            prims.push_back(p);
        };
        switch (d.primitive) {
            case raster::Primitive::PointList:
                for (uint32_t k = 0; k < n; ++k) add({k});
                break;
            case raster::Primitive::LineList:
                for (uint32_t k = 0; k + 1 < n; k += 2) add({k, k + 1});
                break;
            case raster::Primitive::LineStrip:
                for (uint32_t k = 0; k + 1 < n; ++k) add({k, k + 1});
                break;
            case raster::Primitive::TriangleList:
                for (uint32_t k = 0; k + 2 < n; k += 3) add({k, k + 1, k + 2});
                break;
            case raster::Primitive::TriangleStrip:
                for (uint32_t k = 0; k + 2 < n; ++k) {
                    if (k & 1) {
                        add({k, k + 2, k + 1});
                    } else {
                        add({k, k + 1, k + 2});
                    }
                }
                break;
            case raster::Primitive::TriangleFan:
                for (uint32_t k = 1; k + 1 < n; ++k) add({k, k + 1, 0});
                break;
        }
    }

    std::vector<Prim> prims;
    int draws = 0;
    const raster::State* lastState = nullptr;
};

// The pipeline's state with everything it points at.
struct Scene {
    raster::State rs;
    vertex::State st;
    std::vector<D3DLIGHT7> lights;
    raster::State pipelineRs;  // what the rasterizer is given

    explicit Scene(uint32_t width = 64, uint32_t height = 64) {
        raster::SetDefaultState(&rs, true);
        rs.viewport = {0, 0, width, height, 0.0f, 1.0f};
        for (D3DMATRIX& m : st.world) m = Identity();
        st.view = st.projection = Identity();
        for (D3DMATRIX& m : st.texture) m = Identity();
        st.userPlaneCount = 6;
        st.blendMatrices = 4;
        Sync();
    }
    // After any change: points the state at its parts and moves the serial on (serials are
    // unique across scenes, as a device's are, so that no pipeline mistakes one for another).
    const vertex::State& Sync() {
        static uint64_t serials = 0;
        st.raster = &rs;
        st.lights = lights.data();
        st.lightCount = static_cast<uint32_t>(lights.size());
        st.serial = ++serials;
        vertex::RasterStateForPipeline(rs, &pipelineRs);
        pipelineRs.serial = st.serial;
        return st;
    }
};

inline std::string Describe(const raster::Vertex& v) {
    std::ostringstream o;
    o.precision(9);
    o << "(" << v.x << ", " << v.y << ", " << v.z << ", rhw " << v.rhw << ") diffuse " << std::hex << v.diffuse
      << " specular " << v.specular << std::dec;
    for (int s = 0; s < 3; ++s) o << " t" << s << " (" << v.tex[s][0] << ", " << v.tex[s][1] << ", " << v.texR[s] << ")";
    return o.str();
}

// Whether two vertices are the same bit for bit (a zero of either sign counts as the same).
inline bool Same(const raster::Vertex& a, const raster::Vertex& b) {
    auto eq = [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (!eq(a.x, b.x) || !eq(a.y, b.y) || !eq(a.z, b.z) || !eq(a.rhw, b.rhw)) return false;
    if (a.diffuse != b.diffuse || a.specular != b.specular) return false;
    for (int s = 0; s < raster::kMaxTexCoords; ++s)
        if (!eq(a.tex[s][0], b.tex[s][0]) || !eq(a.tex[s][1], b.tex[s][1]) || !eq(a.texR[s], b.texR[s])) return false;
    return true;
}

}  // namespace vt
