// The fast vertex pipeline: plans built once per state, vertices processed in SIMD batches and
// kept between draws, primitives clipped only where they cross a plane.
//
// Processed vertices live in one array indexed like the draw's vertices (records of the output
// layout, with their clip-space and world positions and clip codes beside them), each stamped
// with the epoch it was processed in. A draw processes only the vertices its indices reach that
// do not carry the current stamp; the epoch moves on when the state, the vertex data (the cache
// tag) or the vertex count changes, so the strips of one mesh drawn one after another process
// every shared vertex once. Nothing is allocated once the arrays have grown to the largest draw.
//
// A draw whose vertices lie inside every plane goes to the rasterizer as it was given, indices
// and all, over the processed array. Otherwise its primitives are put together in order, those
// inside every plane copied as they are and the others clipped against every plane in turn as
// the reference pipeline does, into one list.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vertex/fast/fast.h"

namespace varnel::vertex::fast {

namespace {

bool EnvFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

template <class T>
void Grow(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// -- Plans --

void PrepareLight(const D3DLIGHT7& light, const D3DMATRIX& view, PreparedLight* p) {
    p->type = light.dltType;
    const D3DVECTOR& dir = light.dvDirection;
    const D3DVECTOR& pos = light.dvPosition;
    if (light.dltType == D3DLIGHT_DIRECTIONAL) {
        const Vec4 d = TransformRow({dir.x, dir.y, dir.z, 0.0f}, view);
        float x = -d.x, y = -d.y, z = -d.z;
        Normalize3(&x, &y, &z);
        p->toLight[0] = x, p->toLight[1] = y, p->toLight[2] = z;
    } else {
        const Vec4 c = TransformRow({pos.x, pos.y, pos.z, 1.0f}, view);
        p->position[0] = c.x, p->position[1] = c.y, p->position[2] = c.z;
        p->range = light.dvRange;
        p->att0 = light.dvAttenuation0, p->att1 = light.dvAttenuation1, p->att2 = light.dvAttenuation2;
        if (light.dltType == D3DLIGHT_SPOT) {
            const Vec4 d = TransformRow({dir.x, dir.y, dir.z, 0.0f}, view);
            float x = d.x, y = d.y, z = d.z;
            Normalize3(&x, &y, &z);
            p->spotAxis[0] = x, p->spotAxis[1] = y, p->spotAxis[2] = z;
            p->cosTheta = std::cos(light.dvTheta * 0.5f);
            p->cosPhi = std::cos(light.dvPhi * 0.5f);
            p->falloff = light.dvFalloff;
        }
    }
    const D3DCOLORVALUE* colors[3] = {&light.dcvDiffuse, &light.dcvSpecular, &light.dcvAmbient};
    float* out[3] = {p->diffuse, p->specular, p->ambient};
    for (int i = 0; i < 3; ++i) out[i][0] = colors[i]->r, out[i][1] = colors[i]->g, out[i][2] = colors[i]->b;
}

void CopyColor(const D3DCOLORVALUE& c, float out[4]) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; }

// The compact layout of a draw's output: position, colours, then each set's u, v (and r).
raster::VertexLayout DrawLayout(const Plan& p) {
    raster::VertexLayout l;
    uint32_t offset = 16;
    l.diffuse = static_cast<uint16_t>(offset);
    offset += 4;
    l.specular = static_cast<uint16_t>(offset);
    offset += 4;
    l.texCount = static_cast<uint8_t>(p.texSets);
    for (int s = 0; s < p.texSets; ++s) {
        const bool r = p.tex[s].comps >= 3;
        l.tex[s] = static_cast<uint16_t>(offset);
        l.texFloats[s] = r ? 3 : 2;
        l.texR[s] = r ? static_cast<uint16_t>(offset + 8) : raster::VertexLayout::kAbsent;
        offset += r ? 12 : 8;
    }
    l.stride = offset;
    return l;
}

// `dest` null: a draw's plan; else ProcessVertices' into that request's destination.
void BuildPlan(const State& st, DWORD fvf, bool lighting, const ProcessRequest* dest, Plan* p) {
    const raster::State& rast = *st.raster;
    const uint32_t* rs = rast.renderState;
    p->format = DecodeFormat(fvf);
    p->weights = BlendWeights(st, p->format);
    p->lighting = lighting;
    p->specularOn = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
    p->localViewer = rs[D3DRENDERSTATE_LOCALVIEWER] != 0;
    p->normalize = rs[D3DRENDERSTATE_NORMALIZENORMALS] != 0;
    p->sources = MakeColorSources(rast, p->format);
    p->fog = MakeFog(rast);
    if (dest) {
        const Format out = DecodeFormat(dest->destFvf);
        p->texSets = static_cast<int>(out.texCount);
        for (int s = 0; s < p->texSets; ++s) p->tex[s] = ProcessPlan(rast, s, p->format);
    } else {
        p->texSets = ActiveStages(rast);
        for (int s = 0; s < p->texSets; ++s) {
            p->tex[s] = StagePlan(rast, s, p->format);
            p->tex[s].comps = std::min<uint8_t>(p->tex[s].comps, 3);  // u, v and r reach the rasterizer
        }
    }
    p->needNormal = lighting;
    for (int s = 0; s < p->texSets; ++s)
        if (p->tex[s].source == TexSource::Normal || p->tex[s].source == TexSource::Reflection) p->needNormal = true;

    for (int k = 0; k < kMaxBlendMatrices; ++k) p->world[k] = st.world[k];
    p->view = st.view;
    p->projection = st.projection;
    for (uint32_t k = 0; k <= p->weights; ++k) p->normal[k] = NormalMatrix(Multiply(st.world[k], st.view));
    for (int s = 0; s < p->texSets; ++s) p->texMatrix[s] = st.texture[p->tex[s].stage];
    p->lights.resize(lighting ? st.lightCount : 0);
    for (size_t l = 0; l < p->lights.size(); ++l) PrepareLight(st.lights[l], st.view, &p->lights[l]);
    CopyColor(st.material.diffuse, p->materialDiffuse);
    CopyColor(st.material.ambient, p->materialAmbient);
    CopyColor(st.material.specular, p->materialSpecular);
    CopyColor(st.material.emissive, p->materialEmissive);
    p->power = st.material.power;
    const uint32_t ga = rs[D3DRENDERSTATE_AMBIENT];
    p->globalAmbient[0] = Channel(ga, 16), p->globalAmbient[1] = Channel(ga, 8), p->globalAmbient[2] = Channel(ga, 0);
    p->planes = MakeClipPlanes(CaptureClipSetup(st));
    p->map = MakeScreenMap(rast.viewport);

    if (!dest) {
        p->layout = DrawLayout(*p);
        p->writeDiffuse = p->writeSpecular = true;
        for (int s = 0; s < p->texSets; ++s) {
            p->writeTex[s] = true;
            p->texFloats[s] = p->layout.texFloats[s];
        }
        return;
    }
    raster::LayoutFromFVF(dest->destFvf, &p->layout);
    p->layout.stride = dest->destStride;
    const bool fog = p->fog.mode != D3DFOG_NONE;
    p->writeDiffuse = p->layout.diffuse != raster::VertexLayout::kAbsent && (lighting || dest->copyData);
    p->writeSpecular = p->layout.specular != raster::VertexLayout::kAbsent && (lighting || dest->copyData || fog);
    for (int s = 0; s < p->texSets; ++s) {
        const bool computed = p->tex[s].source != TexSource::Set || p->tex[s].count != 0;
        p->writeTex[s] = computed || dest->copyData;
        p->texFloats[s] = p->layout.texFloats[s];
    }
}

// -- Gathering and writing batches --

// Reads vertex `index` of the source into lane `lane`.
void Gather(const Plan& p, const Source& src, uint32_t index, int lane, Batch& b) {
    float pos[3 + 5];
    std::memcpy(pos, src.position.data + size_t{src.position.stride} * index, 4 * (3 + p.weights));
    b.px[lane] = pos[0], b.py[lane] = pos[1], b.pz[lane] = pos[2];
    for (uint32_t k = 0; k < p.weights; ++k) b.weight[k][lane] = pos[3 + k];
    if (p.needNormal && p.format.normal) {
        float n[3];
        std::memcpy(n, src.normal.data + size_t{src.normal.stride} * index, 12);
        b.nx[lane] = n[0], b.ny[lane] = n[1], b.nz[lane] = n[2];
    }
    uint32_t c = 0xFFFFFFFFu;
    if (p.format.diffuse) std::memcpy(&c, src.diffuse.data + size_t{src.diffuse.stride} * index, 4);
    b.diffuseIn[lane] = c;
    c = 0;
    if (p.format.specular) std::memcpy(&c, src.specular.data + size_t{src.specular.stride} * index, 4);
    b.specularIn[lane] = c;
    for (int s = 0; s < p.texSets; ++s) {
        const TexPlan& t = p.tex[s];
        if (t.source != TexSource::Set) continue;
        float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (t.set < p.format.texCount) std::memcpy(in, src.tex[t.set].data + size_t{src.tex[t.set].stride} * index, 4 * t.inFloats);
        for (int k = 0; k < t.inFloats; ++k) b.texIn[s][k][lane] = in[k];
    }
}

// Writes lane `lane` as record `rec` of the plan's layout.
void WriteRecord(const Plan& p, const Batch& b, int lane, uint8_t* rec) {
    const float screen[4] = {b.screen[0][lane], b.screen[1][lane], b.screen[2][lane], b.screen[3][lane]};
    std::memcpy(rec, screen, 16);
    const raster::VertexLayout& l = p.layout;
    if (p.writeDiffuse) std::memcpy(rec + l.diffuse, &b.diffuse[lane], 4);
    if (p.writeSpecular) std::memcpy(rec + l.specular, &b.specular[lane], 4);
    for (int s = 0; s < p.texSets; ++s) {
        if (!p.writeTex[s]) continue;
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < p.tex[s].comps && k < 4; ++k) v[k] = b.tex[s][k][lane];
        std::memcpy(rec + l.tex[s], v, 4 * size_t{p.texFloats[s]});
    }
}

void WriteClip(const Batch& b, int lane, float* clip, float* world, uint64_t* code) {
    for (int k = 0; k < 4; ++k) clip[k] = b.clip[k][lane];
    for (int k = 0; k < 3; ++k) world[k] = b.world[k][lane];
    *code = uint64_t{b.sideCodes[lane]} | uint64_t{b.userCodes[lane]} << kUserPlaneShift;
}

// -- Clipping --

// The vertices being clipped: records of a layout with their clip data.
struct ClipSource {
    const uint8_t* records = nullptr;
    raster::VertexLayout layout;
    const float* clip = nullptr;
    const float* world = nullptr;
    const uint64_t* codes = nullptr;
};

// Puts primitives together, clips those that cross a plane and collects the result as one list
// of records of the source's layout.
class Clipper {
public:
    static constexpr int kMaxCorners = 64;  // more means corrupt input: the primitive is dropped
    static constexpr int kSlots = 256;      // new vertices of one primitive

    void Begin(const ClipSource& src, const ClipPlanes& planes, const ScreenMap& map, bool flat) {
        src_ = src;
        planes_ = &planes;
        map_ = map;
        flat_ = flat;
        stride_ = src.layout.stride;
        Grow(slotRecords_, size_t{kSlots} * stride_);
        out_.clear();
        count_ = 0;
    }

    void Point(uint32_t a) {
        if (src_.codes[a] == 0) Emit(Original(a));
    }

    void Line(uint32_t a, uint32_t b) {
        if ((src_.codes[a] | src_.codes[b]) == 0) {
            Emit(Original(a));
            Emit(Original(b));
            return;
        }
        used_ = 0;
        Corner ends[2] = {Original(a), Original(b)};
        bool cut0 = false;
        for (int p = 0; p < planes_->Count(); ++p) {
            const float d0 = Distance(ends[0], p), d1 = Distance(ends[1], p);
            const bool in0 = d0 >= 0.0f, in1 = d1 >= 0.0f;
            if (!in0 && !in1) return;
            if (!in0) {
                if (!Intersect(ends[1], ends[0], d1, d0, &ends[0])) return;
                cut0 = true;
            } else if (!in1) {
                if (!Intersect(ends[0], ends[1], d0, d1, &ends[1])) return;
            }
        }
        if (cut0 && flat_ && !TakeColors(&ends[0], a)) return;
        Emit(ends[0]);
        Emit(ends[1]);
    }

    // a is the provoking vertex.
    void Triangle(uint32_t a, uint32_t b, uint32_t c) {
        if ((src_.codes[a] | src_.codes[b] | src_.codes[c]) == 0) {
            Emit(Original(a));
            Emit(Original(b));
            Emit(Original(c));
            return;
        }
        used_ = 0;
        Corner* poly = polyA_;
        Corner* next = polyB_;
        int n = 3;
        poly[0] = Original(a), poly[0].origin = 0;
        poly[1] = Original(b), poly[1].origin = 1;
        poly[2] = Original(c), poly[2].origin = 2;
        for (int p = 0; p < planes_->Count() && n >= 3; ++p) {
            int m = 0;
            for (int i = 0; i < n; ++i) {
                const Corner& x = poly[i];
                const Corner& y = poly[i + 1 == n ? 0 : i + 1];
                const float dx = Distance(x, p), dy = Distance(y, p);
                const bool inx = dx >= 0.0f, iny = dy >= 0.0f;
                if (m + 2 > kMaxCorners) return;
                if (inx) next[m++] = x;
                if (inx != iny) {
                    Corner v;
                    if (!(inx ? Intersect(x, y, dx, dy, &v) : Intersect(y, x, dy, dx, &v))) return;
                    next[m++] = v;
                }
            }
            std::swap(poly, next);
            n = m;
        }
        if (n < 3) return;
        int first = 0;
        while (first < n && poly[first].origin != 0) ++first;
        if (first == n) {
            first = 0;
            if (flat_ && !TakeColors(&poly[0], a)) return;
        }
        for (int k = 1; k + 1 < n; ++k) {
            Emit(poly[first]);
            Emit(poly[(first + k) % n]);
            Emit(poly[(first + k + 1) % n]);
        }
    }

    const uint8_t* Records() const { return out_.data(); }
    uint32_t Count() const { return count_; }

private:
    struct Corner {
        const uint8_t* record;
        const float* clip;
        const float* world;
        int origin;  // the primitive's corner it is, -1 for a new vertex
    };

    Corner Original(uint32_t i) const {
        return {src_.records + size_t{stride_} * i, src_.clip + 4 * size_t{i}, src_.world + 3 * size_t{i}, -1};
    }

    float Distance(const Corner& c, int p) const { return PlaneDistance(*planes_, p, c.clip, c.world); }

    bool NewSlot(Corner* c) {
        if (used_ == kSlots) return false;
        const int k = used_++;
        c->record = slotRecords_.data() + size_t{stride_} * k;
        c->clip = slotClip_[k];
        c->world = slotWorld_[k];
        c->origin = -1;
        return true;
    }

    // The crossing of the edge from `in` to `out` as a new vertex (which may replace either).
    bool Intersect(const Corner in, const Corner out, float din, float dout, Corner* v) {
        if (!NewSlot(v)) return false;
        const int k = used_ - 1;
        const float t = CrossingParameter(din, dout);
        float* clip = slotClip_[k];
        float* world = slotWorld_[k];
        for (int i = 0; i < 4; ++i) clip[i] = Lerp(in.clip[i], out.clip[i], t);
        for (int i = 0; i < 3; ++i) world[i] = Lerp(in.world[i], out.world[i], t);
        uint8_t* rec = slotRecords_.data() + size_t{stride_} * k;
        std::memcpy(rec, in.record, stride_);  // the parts nothing reads keep the inside end's bytes
        float screen[4];
        ToScreen(map_, clip, screen);
        std::memcpy(rec, screen, 16);
        const raster::VertexLayout& l = src_.layout;
        for (uint16_t offset : {l.diffuse, l.specular}) {
            if (offset == raster::VertexLayout::kAbsent) continue;
            uint32_t a, b;
            std::memcpy(&a, in.record + offset, 4);
            std::memcpy(&b, out.record + offset, 4);
            const uint32_t c = LerpColor(a, b, t);
            std::memcpy(rec + offset, &c, 4);
        }
        for (int s = 0; s < l.texCount; ++s) {
            for (int i = 0; i < l.texFloats[s]; ++i) {
                float a, b;
                std::memcpy(&a, in.record + l.tex[s] + 4 * i, 4);
                std::memcpy(&b, out.record + l.tex[s] + 4 * i, 4);
                const float c = Lerp(a, b, t);
                std::memcpy(rec + l.tex[s] + 4 * i, &c, 4);
            }
        }
        return true;
    }

    // Under flat shading, a corner that stands in for the provoking vertex takes its colours.
    bool TakeColors(Corner* c, uint32_t provoking) {
        Corner copy;
        if (!NewSlot(&copy)) return false;
        uint8_t* rec = const_cast<uint8_t*>(copy.record);
        std::memcpy(rec, c->record, stride_);
        std::memcpy(const_cast<float*>(copy.clip), c->clip, 16);
        std::memcpy(const_cast<float*>(copy.world), c->world, 12);
        const uint8_t* from = src_.records + size_t{stride_} * provoking;
        for (uint16_t offset : {src_.layout.diffuse, src_.layout.specular})
            if (offset != raster::VertexLayout::kAbsent) std::memcpy(rec + offset, from + offset, 4);
        copy.origin = c->origin;
        *c = copy;
        return true;
    }

    void Emit(const Corner& c) {
        const size_t at = out_.size();
        out_.resize(at + stride_);
        std::memcpy(out_.data() + at, c.record, stride_);
        ++count_;
    }

    ClipSource src_;
    const ClipPlanes* planes_ = nullptr;
    ScreenMap map_{};
    bool flat_ = false;
    uint32_t stride_ = 0;
    int used_ = 0;
    std::vector<uint8_t> slotRecords_;
    float slotClip_[kSlots][4];
    float slotWorld_[kSlots][3];
    Corner polyA_[kMaxCorners], polyB_[kMaxCorners];
    std::vector<uint8_t> out_;  // capacity kept from draw to draw
    uint32_t count_ = 0;
};

// Hands every primitive of a draw to the clipper, in order, each triangle starting with its
// provoking vertex.
template <class At>
raster::Primitive Assemble(raster::Primitive primitive, uint32_t n, At at, Clipper& c) {
    switch (primitive) {
        case raster::Primitive::PointList:
            for (uint32_t k = 0; k < n; ++k) c.Point(at(k));
            return raster::Primitive::PointList;
        case raster::Primitive::LineList:
            for (uint32_t k = 0; k + 1 < n; k += 2) c.Line(at(k), at(k + 1));
            return raster::Primitive::LineList;
        case raster::Primitive::LineStrip:
            for (uint32_t k = 0; k + 1 < n; ++k) c.Line(at(k), at(k + 1));
            return raster::Primitive::LineList;
        case raster::Primitive::TriangleList:
            for (uint32_t k = 0; k + 2 < n; k += 3) c.Triangle(at(k), at(k + 1), at(k + 2));
            break;
        case raster::Primitive::TriangleStrip:
            for (uint32_t k = 0; k + 2 < n; ++k) {
                if (k & 1) {
                    c.Triangle(at(k), at(k + 2), at(k + 1));
                } else {
                    c.Triangle(at(k), at(k + 1), at(k + 2));
                }
            }
            break;
        case raster::Primitive::TriangleFan:
            for (uint32_t k = 1; k + 1 < n; ++k) c.Triangle(at(k), at(k + 1), at(0));
            break;
    }
    return raster::Primitive::TriangleList;
}

// -- The pipeline --

class FastPipeline final : public Pipeline {
public:
    FastPipeline() {
        const char* target = ChooseBatchRoutine(&routine_, std::getenv("VARNEL_VERTEX_SIMD"), EnvFlag("VARNEL_VERTEX_NOSIMD"));
        name_ = std::string("fast (") + target + ")";
        batch_ = std::make_unique<Batch>();  // value-initialised: zeros in every lane
    }

    const char* Name() const override { return name_.c_str(); }

    void Draw(const State& state, const vertex::Draw& d, raster::Rasterizer& out) override {
        if (d.vertexCount == 0) return;
        // The plan and the cache follow the state, the format and lighting.
        const bool samePlan = drawPlanValid_ && drawSerial_ == state.serial && drawFvf_ == d.source.fvf &&
                              drawLighting_ == d.lighting;
        if (!samePlan) {
            BuildPlan(state, d.source.fvf, d.lighting, nullptr, &drawPlan_);
            drawPlanValid_ = true;
            drawSerial_ = state.serial;
            drawFvf_ = d.source.fvf;
            drawLighting_ = d.lighting;
        }
        const Plan& plan = drawPlan_;
        const uint32_t n = d.vertexCount;
        const bool keep = samePlan && d.cache.buffer != 0 && d.cache == cacheTag_ && n == cacheCount_;
        if (!keep) NextEpoch(n);
        cacheTag_ = d.cache;
        cacheCount_ = n;
        const uint32_t stride = plan.layout.stride;
        Grow(records_, size_t{n} * stride);
        Grow(clip_, 4 * size_t{n});
        Grow(world_, 3 * size_t{n});
        Grow(codes_, n);

        // The vertices the draw reaches that are not processed yet.
        pending_.clear();
        if (pending_.capacity() < n) pending_.reserve(n);
        uint64_t any = 0;
        if (d.indices) {
            for (uint32_t k = 0; k < d.indexCount; ++k) {
                const uint16_t i = d.indices[k];
                if (stamps_[i] != epoch_) {
                    stamps_[i] = epoch_;
                    pending_.push_back(i);
                }
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                if (stamps_[i] != epoch_) {
                    stamps_[i] = epoch_;
                    pending_.push_back(static_cast<uint16_t>(i));
                }
            }
        }
        for (size_t at = 0; at < pending_.size(); at += kBatch) {
            Batch& b = *batch_;
            b.count = static_cast<int>(std::min<size_t>(kBatch, pending_.size() - at));
            for (int j = 0; j < b.count; ++j) Gather(plan, d.source, pending_[at + j], j, b);
            routine_(plan, b);
            for (int j = 0; j < b.count; ++j) {
                const uint32_t i = pending_[at + j];
                WriteRecord(plan, b, j, records_.data() + size_t{stride} * i);
                WriteClip(b, j, &clip_[4 * size_t{i}], &world_[3 * size_t{i}], &codes_[i]);
            }
        }
        if (d.clipping) {
            if (d.indices) {
                for (uint32_t k = 0; k < d.indexCount; ++k) any |= codes_[d.indices[k]];
            } else {
                for (uint32_t i = 0; i < n; ++i) any |= codes_[i];
            }
        }

        if (any == 0) {
            raster::DrawCall call;
            call.primitive = d.primitive;
            call.vertices = records_.data();
            call.layout = plan.layout;
            call.vertexCount = n;
            call.indices = d.indices;
            call.indexCount = d.indices ? d.indexCount : 0;
            call.state = d.rasterState;
            out.Draw(call);
            return;
        }
        ClipSource src{records_.data(), plan.layout, clip_.data(), world_.data(), codes_.data()};
        ClipAndDraw(src, plan.planes, plan.map, d.primitive, n, d.indices, d.indexCount, d.rasterState, out);
    }

    void DrawProcessed(const State&, const ProcessedDraw& d, raster::Rasterizer& out) override {
        uint64_t any = 0;
        if (d.indices) {
            for (uint32_t k = 0; k < d.indexCount; ++k) any |= d.clip.codes[d.indices[k]];
        } else {
            for (uint32_t i = 0; i < d.vertexCount; ++i) any |= d.clip.codes[i];
        }
        if (any == 0) {
            raster::DrawCall call;
            call.primitive = d.primitive;
            call.vertices = d.vertices;
            call.layout = d.layout;
            call.vertexCount = d.vertexCount;
            call.indices = d.indices;
            call.indexCount = d.indices ? d.indexCount : 0;
            call.state = d.rasterState;
            out.Draw(call);
            return;
        }
        processedPlanes_ = MakeClipPlanes(*d.setup);
        ClipSource src{static_cast<const uint8_t*>(d.vertices), d.layout, d.clip.clip, d.clip.world, d.clip.codes};
        ClipAndDraw(src, processedPlanes_, MakeScreenMap(d.setup->viewport), d.primitive, d.vertexCount, d.indices,
                    d.indexCount, d.rasterState, out);
    }

    void Process(const State& state, const ProcessRequest& r) override {
        BuildPlan(state, r.source.fvf, r.lighting, &r, &processPlan_);
        const Plan& plan = processPlan_;
        for (uint32_t at = 0; at < r.count; at += kBatch) {
            Batch& b = *batch_;
            b.count = static_cast<int>(std::min<uint32_t>(kBatch, r.count - at));
            for (int j = 0; j < b.count; ++j) Gather(plan, r.source, at + static_cast<uint32_t>(j), j, b);
            routine_(plan, b);
            for (int j = 0; j < b.count; ++j) {
                const size_t i = at + static_cast<uint32_t>(j);
                WriteRecord(plan, b, j, r.dest + size_t{r.destStride} * i);
                if (r.clip) WriteClip(b, j, r.clip + 4 * i, r.world + 3 * i, r.codes + i);
            }
        }
    }

private:
    void NextEpoch(uint32_t n) {
        if (stamps_.size() < n) stamps_.resize(n, 0);
        if (++epoch_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            epoch_ = 1;
        }
    }

    void ClipAndDraw(const ClipSource& src, const ClipPlanes& planes, const ScreenMap& map, raster::Primitive primitive,
                     uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, const raster::State* rasterState,
                     raster::Rasterizer& out) {
        const bool flat = rasterState->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
        clipper_.Begin(src, planes, map, flat);
        const uint32_t n = indices ? indexCount : vertexCount;
        const raster::Primitive kind =
            indices ? Assemble(primitive, n, [&](uint32_t k) { return uint32_t{indices[k]}; }, clipper_)
                    : Assemble(primitive, n, [](uint32_t k) { return k; }, clipper_);
        if (clipper_.Count() == 0) return;
        raster::DrawCall call;
        call.primitive = kind;
        call.vertices = clipper_.Records();
        call.layout = src.layout;
        call.vertexCount = clipper_.Count();
        call.state = rasterState;
        out.Draw(call);
    }

    BatchRoutine routine_ = nullptr;
    std::string name_;
    std::unique_ptr<Batch> batch_;

    Plan drawPlan_;
    bool drawPlanValid_ = false;
    uint64_t drawSerial_ = 0;
    DWORD drawFvf_ = 0;
    bool drawLighting_ = false;
    Plan processPlan_;
    ClipPlanes processedPlanes_{};

    // Processed vertices of the last draws, by the draw's vertex index.
    std::vector<uint8_t> records_;
    std::vector<float> clip_, world_;
    std::vector<uint64_t> codes_;
    std::vector<uint32_t> stamps_;
    uint32_t epoch_ = 0;
    CacheTag cacheTag_;
    uint32_t cacheCount_ = 0;
    std::vector<uint16_t> pending_;

    Clipper clipper_;
};

}  // namespace

std::unique_ptr<Pipeline> CreateFastPipeline() { return std::make_unique<FastPipeline>(); }

}  // namespace varnel::vertex::fast

namespace varnel::vertex {
std::unique_ptr<Pipeline> CreateFastPipeline() { return fast::CreateFastPipeline(); }
}  // namespace varnel::vertex
