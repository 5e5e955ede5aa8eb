// The fast vertex pipeline: plans built once per state, vertices processed in SIMD batches and
// kept between draws, primitives clipped only where they cross a plane.
//
// Processed vertices live in slots, in the order they were processed: records of the output
// layout, with their clip-space and world positions and clip codes beside them in columns. Each
// vertex of the draw's data is stamped with the epoch in which it got its slot. A draw processes
// only the vertices its indices reach that do not carry the current stamp, and hands the
// rasterizer its indices translated to slots; the epoch moves on (and the slots start again)
// when the state, the vertex data (the cache tag) or the vertex count changes, so the strips of
// one mesh drawn one after another process every shared vertex once. Nothing is allocated once
// the arrays have grown to the largest draw.
//
// A draw whose vertices lie inside every plane goes to the rasterizer as it was given, over the
// slots. Otherwise its primitives are put together in order, those inside every plane copied as
// they are and the others clipped against every plane in turn as the reference pipeline does,
// into one list.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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
    p->fog = MakeFog(st);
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
        p->fields = kFieldTex;
        for (int s = 0; s < p->texSets; ++s) {
            p->writeTex[s] = true;
            p->texFloats[s] = p->layout.texFloats[s];
            p->texField[s] = p->fields;
            p->fields += p->texFloats[s];
        }
        p->contiguous = true;
        return;
    }
    raster::LayoutFromFVF(dest->destFvf, &p->layout);
    p->layout.stride = dest->destStride;
    const bool fog = p->fog.mode != D3DFOG_NONE;
    p->writeDiffuse = p->layout.diffuse != raster::VertexLayout::kAbsent && (lighting || dest->copyData);
    p->writeSpecular = p->layout.specular != raster::VertexLayout::kAbsent && (lighting || dest->copyData || fog);
    p->fields = kFieldTex;
    for (int s = 0; s < p->texSets; ++s) {
        const bool computed = p->tex[s].source != TexSource::Set || p->tex[s].count != 0;
        p->writeTex[s] = computed || dest->copyData;
        p->texFloats[s] = p->layout.texFloats[s];
        p->texField[s] = p->fields;
        p->fields += p->texFloats[s];
    }
    p->contiguous = false;
}

// -- Writing batches --

// A draw's records: the batch's first N fields, one after another, vertex by vertex.
template <int N>
void WriteContiguous(const Batch& b, int count, uint8_t* first, uint32_t stride) {
    for (int j = 0; j < count; ++j, first += stride) {
        uint32_t rec[N];
        for (int f = 0; f < N; ++f) rec[f] = b.field[f][j];
        std::memcpy(first, rec, sizeof(rec));
    }
}

template <int... N>
constexpr auto MakeContiguousWriters(std::integer_sequence<int, N...>) {
    return std::array<void (*)(const Batch&, int, uint8_t*, uint32_t), sizeof...(N)>{&WriteContiguous<N>...};
}
constexpr auto kContiguousWriters = MakeContiguousWriters(std::make_integer_sequence<int, kMaxFields + 1>());

// Writes the batch's vertices 0 .. count - 1 as the records at `first`, `stride` bytes apart.
void WriteRecords(const Plan& p, const Batch& b, int count, uint8_t* first, uint32_t stride) {
    if (p.contiguous) {
        kContiguousWriters[static_cast<size_t>(p.fields)](b, count, first, stride);
        return;
    }
    // A destination of ProcessVertices: each field where its layout puts it, if it is written.
    auto column = [&](int field, uint32_t offset) {
        uint8_t* rec = first + offset;
        for (int j = 0; j < count; ++j, rec += stride) std::memcpy(rec, &b.field[field][j], 4);
    };
    for (int k = 0; k < 4; ++k) column(kFieldScreen + k, 4u * k);
    const raster::VertexLayout& l = p.layout;
    if (p.writeDiffuse) column(kFieldDiffuse, l.diffuse);
    if (p.writeSpecular) column(kFieldSpecular, l.specular);
    for (int s = 0; s < p.texSets; ++s)
        if (p.writeTex[s])
            for (int k = 0; k < p.texFloats[s]; ++k) column(p.texField[s] + k, l.tex[s] + 4u * k);
}

// -- Clipping --

// The vertices being clipped: records of a layout with their clip data, element i for record i.
struct ClipSource {
    const uint8_t* records = nullptr;
    raster::VertexLayout layout;
    ClipData clip;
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
        if (!Outside(a)) Emit(Original(a));
    }

    void Line(uint32_t a, uint32_t b) {
        if (!Outside(a) && !Outside(b)) {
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
        if (!Outside(a) && !Outside(b) && !Outside(c)) {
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
        float clip[4];
        float world[3];
        int origin;  // the primitive's corner it is, -1 for a new vertex
    };

    bool Outside(uint32_t i) const { return (src_.clip.sides[i] | src_.clip.user[i]) != 0; }

    Corner Original(uint32_t i) const {
        Corner c;
        c.record = src_.records + size_t{stride_} * i;
        for (int k = 0; k < 4; ++k) c.clip[k] = src_.clip.clip[k][i];
        for (int k = 0; k < 3; ++k) c.world[k] = src_.clip.world[k] ? src_.clip.world[k][i] : 0.0f;
        c.origin = -1;
        return c;
    }

    float Distance(const Corner& c, int p) const { return PlaneDistance(*planes_, p, c.clip, c.world); }

    uint8_t* NewRecord() { return used_ == kSlots ? nullptr : slotRecords_.data() + size_t{stride_} * used_++; }

    // The crossing of the edge from `in` to `out` as a new vertex (which may replace either).
    bool Intersect(const Corner in, const Corner out, float din, float dout, Corner* v) {
        uint8_t* rec = NewRecord();
        if (!rec) return false;
        const float t = CrossingParameter(din, dout);
        for (int i = 0; i < 4; ++i) v->clip[i] = Lerp(in.clip[i], out.clip[i], t);
        for (int i = 0; i < 3; ++i) v->world[i] = Lerp(in.world[i], out.world[i], t);
        v->record = rec;
        v->origin = -1;
        std::memcpy(rec, in.record, stride_);  // the parts nothing reads keep the inside end's bytes
        float screen[4];
        ToScreen(map_, v->clip, screen);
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
        uint8_t* rec = NewRecord();
        if (!rec) return false;
        std::memcpy(rec, c->record, stride_);
        const uint8_t* from = src_.records + size_t{stride_} * provoking;
        for (uint16_t offset : {src_.layout.diffuse, src_.layout.specular})
            if (offset != raster::VertexLayout::kAbsent) std::memcpy(rec + offset, from + offset, 4);
        c->record = rec;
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
        batch_ = std::make_unique<Batch>();  // value-initialised: zeros in every column
        std::fill(std::begin(batchIndices_), std::end(batchIndices_), 0u);
    }

    const char* Name() const override { return name_.c_str(); }

    void Draw(const State& state, const vertex::Draw& d, raster::Rasterizer& out) override {
        if (d.vertexCount == 0) return;
        // The plan and the kept vertices follow the state, the format and lighting.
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
        // Vertices of a draw without indices take the slots of their own numbers.
        const bool keep = samePlan && d.indices && d.cache.buffer != 0 && d.cache == cacheTag_ && n == cacheCount_;
        if (!keep) NextEpoch(n);
        // A draw without indices leaves no stamps behind: nothing of it can be kept.
        cacheTag_ = d.indices ? d.cache : CacheTag{};
        cacheCount_ = n;
        Grow(records_, size_t{n} * plan.layout.stride);
        for (auto* column : {&clipX_, &clipY_, &clipZ_, &clipW_, &worldX_, &worldY_, &worldZ_}) Grow(*column, n);
        Grow(sides_, n);
        Grow(user_, n);

        // The vertices the draw reaches that have no slot yet get the next ones, in order.
        pending_.clear();
        if (pending_.capacity() < n) pending_.reserve(n);
        const uint16_t* indices = nullptr;
        if (d.indices) {
            Grow(slotIndices_, d.indexCount);
            for (uint32_t k = 0; k < d.indexCount; ++k) {
                const uint16_t i = d.indices[k];
                if (stamps_[i] != epoch_) {
                    stamps_[i] = epoch_;
                    slotOf_[i] = static_cast<uint16_t>(nextSlot_++);
                    pending_.push_back(i);
                }
                slotIndices_[k] = slotOf_[i];
            }
            indices = slotIndices_.data();
        } else {
            for (uint32_t i = 0; i < n; ++i) pending_.push_back(static_cast<uint16_t>(i));
            nextSlot_ = n;
        }
        const uint32_t firstSlot = nextSlot_ - static_cast<uint32_t>(pending_.size());
        ProcessPending(plan, d.source, firstSlot);

        uint32_t any = 0;
        if (d.clipping) {
            if (indices) {
                for (uint32_t k = 0; k < d.indexCount; ++k) any |= sides_[indices[k]] | user_[indices[k]];
            } else {
                for (uint32_t i = 0; i < n; ++i) any |= sides_[i] | user_[i];
            }
        }
        const uint32_t slots = nextSlot_;
        if (any == 0) {
            raster::DrawCall call;
            call.primitive = d.primitive;
            call.vertices = records_.data();
            call.layout = plan.layout;
            call.vertexCount = slots;
            call.indices = indices;
            call.indexCount = indices ? d.indexCount : 0;
            call.state = d.rasterState;
            out.Draw(call);
            return;
        }
        ClipSource src;
        src.records = records_.data();
        src.layout = plan.layout;
        src.clip = {{clipX_.data(), clipY_.data(), clipZ_.data(), clipW_.data()},
                    {worldX_.data(), worldY_.data(), worldZ_.data()},
                    sides_.data(),
                    user_.data()};
        ClipAndDraw(src, plan.planes, plan.map, d.primitive, slots, indices, d.indexCount, d.rasterState, out);
    }

    void DrawProcessed(const State&, const ProcessedDraw& d, raster::Rasterizer& out) override {
        uint32_t any = 0;
        if (d.indices) {
            for (uint32_t k = 0; k < d.indexCount; ++k) any |= d.clip.sides[d.indices[k]] | d.clip.user[d.indices[k]];
        } else {
            for (uint32_t i = 0; i < d.vertexCount; ++i) any |= d.clip.sides[i] | d.clip.user[i];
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
        ClipSource src;
        src.records = static_cast<const uint8_t*>(d.vertices);
        src.layout = d.layout;
        src.clip = d.clip;
        ClipAndDraw(src, processedPlanes_, MakeScreenMap(d.setup->viewport), d.primitive, d.vertexCount, d.indices,
                    d.indexCount, d.rasterState, out);
    }

    void Process(const State& state, const ProcessRequest& r) override {
        BuildPlan(state, r.source.fvf, r.lighting, &r, &processPlan_);
        const Plan& plan = processPlan_;
        // Without clip data to keep, the batch routine still needs somewhere to put it.
        Grow(clipX_, kBatch), Grow(clipY_, kBatch), Grow(clipZ_, kBatch), Grow(clipW_, kBatch);
        Grow(sides_, kBatch), Grow(user_, kBatch);
        for (uint32_t at = 0; at < r.count; at += kBatch) {
            const int count = static_cast<int>(std::min<uint32_t>(kBatch, r.count - at));
            for (int j = 0; j < count; ++j) batchIndices_[j] = at + static_cast<uint32_t>(j);
            ClearBatchTail(count);
            BatchClip clip;
            if (r.keepClip) {
                for (int k = 0; k < 4; ++k) clip.clip[k] = r.clip[k] + at;
                for (int k = 0; k < 3; ++k) clip.world[k] = r.world[k] + at;
                clip.sides = r.sides + at;
                clip.user = r.user + at;
            } else {
                clip.clip[0] = clipX_.data(), clip.clip[1] = clipY_.data(), clip.clip[2] = clipZ_.data();
                clip.clip[3] = clipW_.data();
                clip.sides = sides_.data(), clip.user = user_.data();
            }
            routine_(plan, BatchInput{batchIndices_, count, &r.source}, clip, *batch_);
            WriteRecords(plan, *batch_, count, r.dest + size_t{r.destStride} * at, r.destStride);
        }
        drawPlanValid_ = false;  // the columns of kept vertices may have been written over
    }

private:
    // The lanes after the batch's vertices read vertex 0 (up to the widest vector).
    void ClearBatchTail(int count) {
        for (int j = count; j < kBatch && j < count + 16; ++j) batchIndices_[j] = 0;
    }

    void NextEpoch(uint32_t n) {
        if (stamps_.size() < n) {
            stamps_.resize(n, 0);
            slotOf_.resize(n, 0);
        }
        if (++epoch_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            epoch_ = 1;
        }
        nextSlot_ = 0;
    }

    // Processes the pending vertices into the slots from `firstSlot` on.
    void ProcessPending(const Plan& plan, const Source& source, uint32_t firstSlot) {
        const bool world = plan.planes.userCount > 0;
        for (size_t at = 0; at < pending_.size(); at += kBatch) {
            const int count = static_cast<int>(std::min<size_t>(kBatch, pending_.size() - at));
            for (int j = 0; j < count; ++j) batchIndices_[j] = pending_[at + static_cast<size_t>(j)];
            ClearBatchTail(count);
            const size_t slot = firstSlot + at;
            BatchClip clip;
            clip.clip[0] = clipX_.data() + slot, clip.clip[1] = clipY_.data() + slot;
            clip.clip[2] = clipZ_.data() + slot, clip.clip[3] = clipW_.data() + slot;
            // World positions serve the user planes only.
            if (world) clip.world[0] = worldX_.data() + slot, clip.world[1] = worldY_.data() + slot;
            if (world) clip.world[2] = worldZ_.data() + slot;
            clip.sides = sides_.data() + slot;
            clip.user = user_.data() + slot;
            routine_(plan, BatchInput{batchIndices_, count, &source}, clip, *batch_);
            WriteRecords(plan, *batch_, count, records_.data() + slot * plan.layout.stride, plan.layout.stride);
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
    uint32_t batchIndices_[kBatch];

    Plan drawPlan_;
    bool drawPlanValid_ = false;
    uint64_t drawSerial_ = 0;
    DWORD drawFvf_ = 0;
    bool drawLighting_ = false;
    Plan processPlan_;
    ClipPlanes processedPlanes_{};

    // Processed vertices by slot: records, clip data in columns.
    std::vector<uint8_t> records_;
    std::vector<float> clipX_, clipY_, clipZ_, clipW_, worldX_, worldY_, worldZ_;
    std::vector<uint32_t> sides_, user_;
    // By the draw's vertex number: the epoch of its slot, and the slot.
    std::vector<uint32_t> stamps_;
    std::vector<uint16_t> slotOf_;
    uint32_t epoch_ = 0;
    uint32_t nextSlot_ = 0;
    CacheTag cacheTag_;
    uint32_t cacheCount_ = 0;
    std::vector<uint16_t> pending_;
    std::vector<uint16_t> slotIndices_;  // the draw's indices translated to slots

    Clipper clipper_;
};

}  // namespace

std::unique_ptr<Pipeline> CreateFastPipeline() { return std::make_unique<FastPipeline>(); }

}  // namespace varnel::vertex::fast

namespace varnel::vertex {
std::unique_ptr<Pipeline> CreateFastPipeline() { return fast::CreateFastPipeline(); }
}  // namespace varnel::vertex
