// The fast rasterizer: records draws, sets triangles up and bins them into tiles, and at Flush
// renders the tiles on worker threads (or inline). See fast.h for the pipeline.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/fast/fast.h"
#include "raster/shading.h"

namespace varnel::raster::fast {

namespace {

bool EnvFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// floor(a / b) and ceil(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }


// The planes of attributes first .. first + 3 (x rhw), as MakePlane makes each: the same
// operations lane by lane.
typedef float Float4 __attribute__((vector_size(16)));
[[gnu::always_inline]] inline void AttrPlanes4(const PlaneOrigin& o, const SetupTriangle& t, int first, Plane* out) {
    const float x1 = t.v[1].x - o.x0, y1 = t.v[1].y - o.y0;
    const float x2 = t.v[2].x - o.x0, y2 = t.v[2].y - o.y0;
    Float4 a[3];
    for (int i = 0; i < 3; ++i) std::memcpy(&a[i], &t.v[i].a[first], sizeof(Float4));
    const Float4 v0 = a[0] * t.v[0].rhw, v1 = a[1] * t.v[1].rhw, v2 = a[2] * t.v[2].rhw;
    const Float4 d1 = v1 - v0, d2 = v2 - v0;
    const Float4 dx = (d1 * y2 - d2 * y1) * o.invArea;
    const Float4 dy = (d2 * x1 - d1 * x2) * o.invArea;
    static_assert(sizeof(Plane) == 3 * sizeof(float), "planes are packed");
#if defined(__SSE2__)
    // The twelve floats of the four planes in order, as three vectors.
    const __m128 v = reinterpret_cast<const __m128&>(v0), x = reinterpret_cast<const __m128&>(dx),
                 y = reinterpret_cast<const __m128&>(dy);
    const __m128 vx01 = _mm_unpacklo_ps(v, x), vx23 = _mm_unpackhi_ps(v, x);    // v0 x0 v1 x1, v2 x2 v3 x3
    const __m128 y0v1 = _mm_shuffle_ps(y, vx01, _MM_SHUFFLE(3, 2, 0, 0));       // y0 y0 v1 x1
    const __m128 x1y1 = _mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 1, 1, 1));          // x1 x1 y1 y1
    const __m128 y2v3 = _mm_shuffle_ps(y, vx23, _MM_SHUFFLE(3, 2, 2, 2));       // y2 y2 v3 x3
    const __m128 x3y3 = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 3, 3, 3));          // x3 x3 y3 y3
    float* f = reinterpret_cast<float*>(out);
    _mm_storeu_ps(f, _mm_shuffle_ps(vx01, y0v1, _MM_SHUFFLE(2, 0, 1, 0)));      // v0 x0 y0 v1
    _mm_storeu_ps(f + 4, _mm_shuffle_ps(x1y1, vx23, _MM_SHUFFLE(1, 0, 2, 0)));  // x1 y1 v2 x2
    _mm_storeu_ps(f + 8, _mm_shuffle_ps(y2v3, x3y3, _MM_SHUFFLE(2, 1, 2, 0)));  // y2 v3 x3 y3
#else
    for (int i = 0; i < 4; ++i) out[i] = Plane{v0[i], dx[i], dy[i]};
#endif
}

enum : uint32_t { kCmdTriangle = 0, kCmdClear = 1, kCmdLine = 2 };
constexpr uint32_t kCmdShift = 30;
constexpr uint32_t kIndexMask = (1u << kCmdShift) - 1;

// -- Worker threads --

// Runs job(i) for i in [0, count) on the workers, with or without the calling thread: Start
// hands the indices to the workers and returns at once; Finish has the calling thread take the
// indices left and returns when every one is done. One run at a time.
//
// Each thread has a home range, its share of the indices in order (the calling thread the first):
// it takes its own from the front, and once they are gone helps the others from the back of
// theirs. A tile thus goes to the same thread from one run to the next, and its pixels stay in
// that core's cache: handing tiles to whichever thread comes first made every tile move from
// core to core, which cost more than a third of the frame on two cores.
//
// A thread that runs out of work watches for the next run for a while (kSpin) before it sleeps,
// when every thread can have a core of its own: runs follow each other within a frame, and
// waking a sleeping thread costs a system call, and often the waker's own processor for a while
// (the scheduler may run the woken thread in its place).
class ThreadPool {
public:
    explicit ThreadPool(int extra)
        : ranges_(static_cast<size_t>(extra) + 1),
          spin_(static_cast<unsigned>(extra) + 1 <= std::max(1u, std::thread::hardware_concurrency())) {
        for (int i = 0; i < extra; ++i) workers_.emplace_back([this, i] { Loop(i + 1); });
    }
    ~ThreadPool() {
        Finish();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    bool HasWorkers() const { return !workers_.empty(); }
    // `job` must live until Finish returns.
    void Start(int count, const std::function<void(int)>* job) {
        const int n = static_cast<int>(ranges_.size());
        for (int k = 0; k < n; ++k) {
            Range& r = ranges_[static_cast<size_t>(k)];
            r.begin = static_cast<int>(int64_t{count} * k / n);
            r.size = static_cast<int>(int64_t{count} * (k + 1) / n) - r.begin;
            r.taken.store(0, std::memory_order_relaxed);
        }
        job_ = job;
        running_ = true;
        if (workers_.empty()) return;
        busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
        bool sleeping;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            sleeping = sleepers_ > 0;
        }
        if (sleeping) wake_.notify_all();
    }
    // True when nothing was started, or when the workers have done every index of the run and
    // the calling thread took none; never waits. (A worker leaves a run only when no index is
    // left to take, so the last one to leave leaves none behind.)
    bool Idle() const { return !running_ || busy_.load(std::memory_order_acquire) == 0; }
    void Finish() {
        if (!running_) return;
        Work(*job_, 0);
        if (!workers_.empty() && !SpinUntil([this] { return busy_.load(std::memory_order_acquire) == 0; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
        }
        job_ = nullptr;
        running_ = false;
    }

private:
    // How long a thread out of work watches before it sleeps.
    static constexpr std::chrono::microseconds kSpin{200};

    // A thread's share of the indices: `taken` counts those taken from the front (low half)
    // and from the back (high half).
    struct alignas(64) Range {
        std::atomic<uint64_t> taken{0};
        int begin = 0, size = 0;
    };

    // The next index of range r, from its front or its back; false when none is left.
    static bool Take(Range& r, bool fromBack, int* index) {
        uint64_t t = r.taken.load(std::memory_order_relaxed);
        for (;;) {
            const uint64_t front = t & 0xFFFFFFFFu, back = t >> 32;
            if (front + back >= static_cast<uint64_t>(r.size)) return false;
            const uint64_t next = fromBack ? t + (uint64_t{1} << 32) : t + 1;
            if (r.taken.compare_exchange_weak(t, next, std::memory_order_relaxed)) {
                *index = fromBack ? r.begin + r.size - 1 - static_cast<int>(back) : r.begin + static_cast<int>(front);
                return true;
            }
        }
    }

    // Watches `ready` for up to kSpin (not at all when the threads share processors); true once
    // it holds.
    template <typename Ready>
    bool SpinUntil(Ready ready) const {
        if (ready()) return true;
        if (!spin_) return false;
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (int i = 1;; ++i) {
            if (ready()) return true;
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
            Relax();
        }
    }
    static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void Work(const std::function<void(int)>& fn, int self) {
        const size_t n = ranges_.size();
        for (size_t k = 0; k < n; ++k) {
            Range& r = ranges_[(static_cast<size_t>(self) + k) % n];
            for (int i; Take(r, k != 0, &i);) fn(i);
        }
    }
    void Loop(int self) {
        uint64_t seen = 0;
        for (;;) {
            auto started = [&] {
                return stop_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
            };
            if (!SpinUntil(started)) {
                std::unique_lock<std::mutex> lock(mutex_);
                ++sleepers_;
                wake_.wait(lock, started);
                --sleepers_;
            }
            if (stop_.load(std::memory_order_acquire)) return;
            seen = generation_.load(std::memory_order_acquire);
            Work(*job_, self);
            if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    std::vector<std::thread> workers_;
    std::vector<Range> ranges_;  // the calling thread's first, then each worker's
    const bool spin_;            // every thread can have a processor of its own
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int sleepers_ = 0;  // workers waiting on wake_ (under mutex_)
    // The run: written by Start before generation_ moves on, read by the workers after.
    const std::function<void(int)>* job_ = nullptr;
    bool running_ = false;  // the calling thread's view: a run was started and not finished
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> busy_{0};  // workers still in the run
    std::atomic<bool> stop_{false};
};

// How much one scene recorded, to size the segments (see Segment::Reset).
struct SceneSize {
    size_t draws = 0, tris = 0, planes = 0, lines = 0, clears = 0, snapshots = 0;
    std::vector<size_t> bins;  // per tile
    void Add(const SceneSize& o) {
        draws += o.draws, tris += o.tris, planes += o.planes, lines += o.lines, clears += o.clears;
        snapshots += o.snapshots;
        if (bins.size() < o.bins.size()) bins.resize(o.bins.size());
        for (size_t i = 0; i < o.bins.size(); ++i) bins[i] += o.bins[i];
    }
    void Clear() {  // keeps the memory of `bins`
        draws = tris = planes = lines = clears = snapshots = 0;
        std::fill(bins.begin(), bins.end(), size_t{0});
    }
    void Max(const SceneSize& o) {
        draws = std::max(draws, o.draws), tris = std::max(tris, o.tris), planes = std::max(planes, o.planes);
        lines = std::max(lines, o.lines), clears = std::max(clears, o.clears), snapshots = std::max(snapshots, o.snapshots);
        if (bins.size() < o.bins.size()) bins.resize(o.bins.size());
        for (size_t i = 0; i < o.bins.size(); ++i) bins[i] = std::max(bins[i], o.bins[i]);
    }
};

// Segments submitted while a scene is recorded, at most (each costs a wake of the workers).
constexpr int kMaxCuts = 16;

// What one stretch of recording produced: the draws, their triangles, lines and clears, and the
// commands binned for each tile. Self-contained: its commands refer to its own records.
struct Segment {
    std::vector<std::vector<uint32_t>> bins;
    std::vector<DrawRecord> draws;
    std::vector<TriRecord> tris;
    std::vector<float> planes;
    std::vector<LineRecord> lines;
    std::vector<ClearRecord> clears;
    std::vector<std::unique_ptr<State>> snapshots;
    size_t snapshotsUsed = 0;
    size_t commands = 0;
    int64_t pixels = 0;  // an estimate of the pixels its commands cover
    // Adds what it holds to `used`, empties it and makes room for a whole scene as large as
    // `room`: however a scene is cut into segments, none grows once the largest scene was seen,
    // so that no frame allocates once warm.
    void Reset(SceneSize* used, const SceneSize& room) {
        if (commands || snapshotsUsed) {
            used->draws += draws.size(), used->tris += tris.size(), used->planes += planes.size();
            used->lines += lines.size(), used->clears += clears.size(), used->snapshots += snapshotsUsed;
            if (used->bins.size() < bins.size()) used->bins.resize(bins.size());
            for (size_t i = 0; i < bins.size(); ++i) used->bins[i] += bins[i].size();
        }
        draws.clear();
        tris.clear();
        planes.clear();
        lines.clear();
        clears.clear();
        for (auto& b : bins) b.clear();
        draws.reserve(room.draws), tris.reserve(room.tris), planes.reserve(room.planes);
        lines.reserve(room.lines), clears.reserve(room.clears);
        for (size_t i = 0; i < bins.size() && i < room.bins.size(); ++i) bins[i].reserve(room.bins[i]);
        // A segment's first draw takes a snapshot of its own: a scene holds up to kMaxCuts more
        // than it would uncut, so the room counted in any scene, plus twice that, is never
        // outgrown (and is made once, not whenever a scene is cut once more).
        if (snapshots.size() < room.snapshots + kMaxCuts) {
            while (snapshots.size() < room.snapshots + 2 * kMaxCuts) snapshots.push_back(std::make_unique<State>());
        }
        snapshotsUsed = 0;
        commands = 0;
        pixels = 0;
    }
};

// -- The rasterizer --

class FastRasterizer final : public Rasterizer, private PrimitiveSink {
public:
    explicit FastRasterizer(int threads) {
        threads = RenderingThreads(threads);
        forceGeneric_ = EnvFlag("VARNEL_RASTER_GENERIC");
        mark_ = EnvFlag("VARNEL_RASTER_MARK");
        scalar_ = EnvFlag("VARNEL_RASTER_NOSIMD");
        walk_ = routines_.Walk(scalar_);
        maskFill32_ = routines_.Kernels(scalar_).maskFill32;
        maskFill16_ = routines_.Kernels(scalar_).maskFill16;
        // The calling thread renders too: n threads are the caller and n - 1 workers.
        pool_ = std::make_unique<ThreadPool>(std::max(0, threads - 1));
        tileJob_ = [this](int tile) { RunTile(*run_, tile); };
    }
    ~FastRasterizer() override {
        Flush();
        pool_.reset();
    }

    const char* Name() const override { return "fast"; }

    void SetTargets(const ColorTarget& color, const DepthTarget* depth) override {
        Flush();
        t_.color = color;
        t_.hasDepth = depth && depth->bits;
        t_.depth = t_.hasDepth ? *depth : DepthTarget{};
        tilesX_ = static_cast<int>((color.width + kTileSize - 1) >> kTileShift);
        tilesY_ = static_cast<int>((color.height + kTileSize - 1) >> kTileShift);
        const size_t tiles = static_cast<size_t>(tilesX_ * tilesY_);
        for (Segment& seg : segments_) {
            if (seg.bins.size() < tiles) seg.bins.resize(tiles);
        }
        if (tileDepth_.size() < tiles) tileDepth_.resize(tiles);
    }

    void BeginScene() override {}
    void EndScene() override { Flush(); }

    void Clear(const ClearCall& c) override {
        if (!t_.color.bits) return;
        int x0, y0, x1, y1;
        Clip(c.viewport, &x0, &y0, &x1, &y1);
        const Rect whole{x0, y0, x1, y1};
        const uint32_t n = c.rectCount && c.rects ? c.rectCount : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const Rect& r = c.rectCount && c.rects ? c.rects[i] : whole;
            ClearRecord rec;
            rec.call = c;
            rec.call.rects = nullptr;
            rec.x0 = std::max(r.x1, x0), rec.x1 = std::min(r.x2, x1);
            rec.y0 = std::max(r.y1, y0), rec.y1 = std::min(r.y2, y1);
            if (rec.x0 >= rec.x1 || rec.y0 >= rec.y1) continue;
            const uint32_t index = static_cast<uint32_t>(rec_->clears.size());
            rec_->clears.push_back(rec);
            rec_->pixels += int64_t{rec.x1 - rec.x0} * (rec.y1 - rec.y0);
            BinRect(rec.x0, rec.y0, rec.x1 - 1, rec.y1 - 1, kCmdClear << kCmdShift | index);
        }
    }

    void Draw(const DrawCall& d) override {
        if (!d.state || !t_.color.bits) return;
        DrawRecord rec;
        rec.state = Snapshot(*d.state);
        rec.stages = ActiveStages(*rec.state);
        const bool colorKey = rec.state->renderState[D3DRENDERSTATE_COLORKEYENABLE] != 0;
        for (int i = 0; i < rec.stages; ++i) {
            rec.texSet[i] = rec.state->stage[i][D3DTSS_TEXCOORDINDEX] & 0xFFFFu;
            const Texture* tex = rec.state->texture[i];
            if (!SampleableTexture(tex)) continue;
            bool needsFlush = false;
            rec.tex[i] = cache_.Get(*tex, colorKey, batch_, &needsFlush);
            if (needsFlush) {
                // The texture changed under recorded draws: render them, then refresh. The state
                // snapshot survives the flush (it is copied again).
                const State copy = *rec.state;
                Flush();
                rec.state = Snapshot(copy);
                rec.tex[i] = cache_.Get(*tex, colorKey, batch_, &needsFlush);
                for (int j = 0; j < i; ++j) {
                    if (SampleableTexture(rec.state->texture[j])) {
                        rec.tex[j] = cache_.Get(*rec.state->texture[j], colorKey, batch_, &needsFlush);
                    }
                }
            }
        }
        Clip(rec.state->viewport, &rec.clipX0, &rec.clipY0, &rec.clipX1, &rec.clipY1);
        if (rec.clipX0 >= rec.clipX1 || rec.clipY0 >= rec.clipY1) return;
        fe_ = MakeFrontEndState(*rec.state);
        rec.attrMask = fe_.attrMask;
        rec.planeCount = 10;
        for (int s = 0; s < kMaxTexCoords; ++s) {
            const bool used = (rec.attrMask & (3u << (kAttrTex + 2 * s))) != 0;
            rec.texPlane[s] = used ? static_cast<uint8_t>(rec.planeCount) : uint8_t{0xFF};
            rec.planeCount += used ? ((rec.attrMask & (1u << (kAttrTexR + s))) ? 3 : 2) : 0;
        }
        GroupTexPlanes(rec);
        rec.mark = mark_;
        routines_.Choose(&rec, t_, forceGeneric_, scalar_);
        current_ = static_cast<uint32_t>(rec_->draws.size());
        rec_->draws.push_back(rec);
        AssemblePrimitives(d, fe_, *this);
        SubmitIfWorkersIdle();
    }

    // Everything recorded is rendered when Flush returns. The calling thread renders too.
    void Flush() override {
        pool_->Finish();  // what the workers have comes first
        if (rec_->commands) {
            Submit();
            pool_->Finish();
        }
        ResetScene();
    }

    void RunOnThreads(int count, const std::function<void(int)>& job) override {
        Flush();
        if (count <= 0) return;
        pool_->Start(count, &job);
        pool_->Finish();
    }

    void FlushIfInvolved(uint64_t id) override {
        if ((rec_->commands || inFlight_) && (id == t_.color.id || (t_.hasDepth && id == t_.depth.id))) Flush();
    }

private:
    // -- Recording --

    const State* Snapshot(const State& s) {
        Segment& g = *rec_;
        if (g.snapshotsUsed > 0 && s.serial != 0 && g.snapshots[g.snapshotsUsed - 1]->serial == s.serial) {
            return g.snapshots[g.snapshotsUsed - 1].get();
        }
        if (g.snapshotsUsed == g.snapshots.size()) g.snapshots.push_back(std::make_unique<State>());
        State* out = g.snapshots[g.snapshotsUsed++].get();
        *out = s;
        return out;
    }

    // -- Handing work to the threads --
    //
    // The ownership rule: the recording thread owns the segment it records (rec_). Submit
    // hands it to the workers, which own it (run_) until the pool has finished it; a segment is
    // submitted only once the previous one is finished, so every tile runs its commands in the
    // order they were recorded, and what a tile knows of its depth passes from one segment to
    // the next. Flush (EndScene, and the device before a Lock, Blt, Flip, GetDC, capture or
    // change of targets) submits what is recorded and waits for all of it, the calling thread
    // rendering too. With worker threads, a segment goes to them during recording as soon as
    // they are idle and it holds enough work, so that tiles render while the frame is recorded.

    void Submit() {
        std::swap(rec_, run_);
        rec_->Reset(&sceneSize_, largestScene_);
        inFlight_ = true;
        pool_->Start(tilesX_ * tilesY_, &tileJob_);
    }

    void SubmitIfWorkersIdle() {
        // Enough to be worth waking a worker for (a wake costs some microseconds).
        constexpr int64_t kWorthPixels = 16 * 1024;
        // Each segment visits its tiles again. While the targets stay in the cores' caches that
        // costs little and the workers gain the recording time; on larger targets every visit
        // reloads the tiles from memory, and one pass at the end is faster (measured on the
        // demo's frame with two threads: 3% faster with cuts at 1024x768, 2% slower at
        // 1280x1024 and 8% slower at 1600x1200).
        constexpr int64_t kMostPixelsForCuts = 1024 * 1024;
        if (!pool_->HasWorkers() || rec_->pixels < kWorthPixels || cuts_ == kMaxCuts || !pool_->Idle()) return;
        if (int64_t{t_.color.width} * t_.color.height > kMostPixelsForCuts) return;
        pool_->Finish();  // returns at once: the workers are done
        ++cuts_;
        Submit();
    }

    void ResetScene() {
        rec_->Reset(&sceneSize_, largestScene_);
        run_->Reset(&sceneSize_, largestScene_);
        largestScene_.Max(sceneSize_);
        sceneSize_.Clear();
        inFlight_ = false;
        cuts_ = 0;
        for (TileDepth& d : tileDepth_) d = TileDepth{};
        ++batch_;
        if ((batch_ & 63) == 0) cache_.Trim(batch_);
    }

    void Clip(const Viewport& vp, int* x0, int* y0, int* x1, int* y1) const {
        *x0 = static_cast<int>(std::min<uint32_t>(vp.x, t_.color.width));
        *y0 = static_cast<int>(std::min<uint32_t>(vp.y, t_.color.height));
        uint64_t ex = uint64_t{vp.x} + vp.width, ey = uint64_t{vp.y} + vp.height;
        ex = std::min<uint64_t>(ex, t_.color.width);
        ey = std::min<uint64_t>(ey, t_.color.height);
        if (t_.hasDepth) {
            ex = std::min<uint64_t>(ex, t_.depth.width);
            ey = std::min<uint64_t>(ey, t_.depth.height);
        }
        *x1 = static_cast<int>(ex);
        *y1 = static_cast<int>(ey);
    }

    void BinRect(int x0, int y0, int x1, int y1, uint32_t cmd) {
        for (int ty = y0 >> kTileShift; ty <= (y1 >> kTileShift); ++ty) {
            for (int tx = x0 >> kTileShift; tx <= (x1 >> kTileShift); ++tx) {
                rec_->bins[static_cast<size_t>(ty * tilesX_ + tx)].push_back(cmd);
                ++rec_->commands;
            }
        }
    }

    // The planes of the coordinate sets a draw loads, in groups that Triangle makes alike: two
    // sets whose planes follow each other four at a time, a set alone as its u and v (and r,
    // for a cube map).
    void GroupTexPlanes(const DrawRecord& d) {
        texGroups_ = 0;
        for (int k = 0; k < fe_.texLoads; ++k) {
            const int s = fe_.texLoad[k];
            const bool cube = (d.attrMask & (1u << (kAttrTexR + s))) != 0;
            TexPlanes& p = texGroup_[texGroups_++];
            p.attr = static_cast<uint8_t>(kAttrTex + 2 * s);
            p.plane = d.texPlane[s];
            p.cubeAttr = static_cast<uint8_t>(kAttrTexR + s);
            if (!cube && k + 1 < fe_.texLoads && fe_.texLoad[k + 1] == s + 1 &&
                !(d.attrMask & (1u << (kAttrTexR + s + 1))) && d.texPlane[s + 1] == d.texPlane[s] + 2) {
                p.count = 4;
                ++k;
            } else {
                p.count = cube ? 3 : 2;
            }
        }
    }

    static int CeilSub(int32_t v) { return static_cast<int>((int64_t{v} + kSubOne - 1) >> kSubBits); }
    static int FloorSub(int32_t v) { return static_cast<int>(int64_t{v} >> kSubBits); }

    void Triangle(const SetupTriangle& t) override {
        Segment& g = *rec_;
        const DrawRecord& d = g.draws[current_];
        TriRecord r;
        r.draw = current_;
        // The pixel bounds, and the same clipped.
        const int32_t bx0 = CeilSub(std::min({t.X[0], t.X[1], t.X[2]})), by0 = CeilSub(std::min({t.Y[0], t.Y[1], t.Y[2]}));
        const int32_t bx1 = FloorSub(std::max({t.X[0], t.X[1], t.X[2]})), by1 = FloorSub(std::max({t.Y[0], t.Y[1], t.Y[2]}));
        r.minX = std::max(d.clipX0, bx0);
        r.maxX = std::min(d.clipX1 - 1, bx1);
        r.minY = std::max(d.clipY0, by0);
        r.maxY = std::min(d.clipY1 - 1, by1);
        if (r.minX > r.maxX || r.minY > r.maxY) return;
        MakeEdges(t, r.e);
        // Small triangles: 32-bit edge functions from the pixel at the bounds' corner.
        r.small = bx1 - bx0 <= 64 && by1 - by0 <= 64;
        if (r.small) {
            r.sx = bx0, r.sy = by0;
            for (int i = 0; i < 3; ++i) {
                r.eA[i] = static_cast<int32_t>(r.e[i].A << kSubBits);
                r.eB[i] = static_cast<int32_t>(r.e[i].B << kSubBits);
                r.eC[i] = static_cast<int32_t>(r.e[i].A * (int64_t{bx0} << kSubBits) + r.e[i].B * (int64_t{by0} << kSubBits) +
                                               r.e[i].C);
            }
        }
        r.origin = MakeOrigin(t);
        std::memcpy(r.flat, t.flat, sizeof(r.flat));
        // Planes: z, w, the eight colour channels, then the texture sets in use.
        r.planes = static_cast<uint32_t>(g.planes.size());
        std::memcpy(r.texPlane, d.texPlane, sizeof(r.texPlane));
        g.planes.resize(g.planes.size() + 3 * static_cast<size_t>(d.planeCount));
        auto* out = reinterpret_cast<Plane*>(&g.planes[r.planes]);
        out[0] = MakePlane(r.origin, t, t.v[0].z, t.v[1].z, t.v[2].z);
        out[1] = MakePlane(r.origin, t, t.v[0].rhw, t.v[1].rhw, t.v[2].rhw);
        // The colours (four planes at a time), then the coordinate sets the draw loads, as
        // Draw grouped them.
        for (int i = 0; i < 8; i += 4) {
            if ((d.attrMask >> i) & 0xFu) {
                AttrPlanes4(r.origin, t, i, out + 2 + i);
            } else {
                for (int j = 0; j < 4; ++j) out[2 + i + j] = Plane{0.0f, 0.0f, 0.0f};
            }
        }
        for (int k = 0; k < texGroups_; ++k) {
            const TexPlanes& p = texGroup_[k];
            if (p.count == 4) {
                AttrPlanes4(r.origin, t, p.attr, out + p.plane);
                continue;
            }
            for (int j = 0; j < p.count; ++j) {
                const int a = j < 2 ? p.attr + j : p.cubeAttr;
                out[p.plane + j] = MakePlane(r.origin, t, t.v[0].a[a] * t.v[0].rhw, t.v[1].a[a] * t.v[1].rhw,
                                             t.v[2].a[a] * t.v[2].rhw);
            }
        }
        const auto* pl = reinterpret_cast<const Plane*>(&g.planes[r.planes]);
        auto flatPlane = [](const Plane& p) { return p.dx == 0.0f && p.dy == 0.0f; };
        r.constW = flatPlane(pl[1]);
        r.invw0 = 1.0f / pl[1].v0;
        r.constDiffuse = r.constW && flatPlane(pl[2]) && flatPlane(pl[3]) && flatPlane(pl[4]) && flatPlane(pl[5]);
        // A flat z plane evaluates to v0 at every pixel (or to a zero of either sign).
        r.constZ = flatPlane(pl[0]);
        r.zq = d.zBits && r.constZ ? QuantizeDepth(pl[0].v0, static_cast<int>(d.zBits)) : 0;  // read when constZ
        r.affine = false;
        if (!d.generic && d.key.stages == 1 && r.constW && (d.key.flat || r.constDiffuse)) {
            const uint8_t k = r.texPlane[d.texSet[0]];
            r.affine = k != 0xFF && pl[k].dy == 0.0f && pl[k + 1].dx == 0.0f;
        }
        r.diffuse = r.constDiffuse ? Pack(ColorToByte(pl[5].v0 * r.invw0), ColorToByte(pl[2].v0 * r.invw0),
                                          ColorToByte(pl[3].v0 * r.invw0), ColorToByte(pl[4].v0 * r.invw0))
                                   : 0u;  // read when constDiffuse
        const uint32_t index = static_cast<uint32_t>(g.tris.size());
        g.tris.push_back(r);
        g.pixels += int64_t{r.maxX - r.minX + 1} * (r.maxY - r.minY + 1) / 2;
        const uint32_t cmd = kCmdTriangle << kCmdShift | index;
        const int tx0 = r.minX >> kTileShift, tx1 = r.maxX >> kTileShift;
        const int ty0 = r.minY >> kTileShift, ty1 = r.maxY >> kTileShift;
        if (tx0 == tx1 && ty0 == ty1) {
            g.bins[static_cast<size_t>(ty0 * tilesX_ + tx0)].push_back(cmd);
            ++g.commands;
            return;
        }
        for (int ty = ty0; ty <= ty1; ++ty) {
            for (int tx = tx0; tx <= tx1; ++tx) {
                if (!TileTouches(r, tx, ty)) continue;
                g.bins[static_cast<size_t>(ty * tilesX_ + tx)].push_back(cmd);
                ++g.commands;
            }
        }
    }

    // False when one edge excludes every pixel centre of the tile.
    static bool TileTouches(const TriRecord& r, int tx, int ty) {
        const int64_t x0 = int64_t{tx} << (kTileShift + kSubBits), y0 = int64_t{ty} << (kTileShift + kSubBits);
        const int64_t span = int64_t{kTileSize - 1} << kSubBits;
        for (const Edge& e : r.e) {
            // The largest E over the tile's corner centres.
            const int64_t base = e.A * x0 + e.B * y0 + e.C;
            const int64_t best = base + (e.A > 0 ? e.A * span : 0) + (e.B > 0 ? e.B * span : 0);
            if (best <= 0) return false;
        }
        return true;
    }

    void Line(const SetupLine& l) override {
        LineRecord rec{current_, l, false};
        BinLine(rec);
    }
    void Point(const SetupVertex& v, const float flat[8]) override {
        LineRecord rec;
        rec.draw = current_;
        rec.line.v[0] = v;
        rec.line.v[1] = v;
        std::memcpy(rec.line.flat, flat, sizeof(rec.line.flat));
        rec.point = true;
        BinLine(rec);
    }
    void BinLine(const LineRecord& rec) {
        const DrawRecord& d = rec_->draws[current_];
        const SetupVertex& a = rec.line.v[0];
        const SetupVertex& b = rec.line.v[1];
        // Pixels of a line lie within half a pixel of its end points' box.
        const float fx0 = std::floor(std::min(a.x, b.x) - 1.0f), fx1 = std::ceil(std::max(a.x, b.x) + 1.0f);
        const float fy0 = std::floor(std::min(a.y, b.y) - 1.0f), fy1 = std::ceil(std::max(a.y, b.y) + 1.0f);
        const int x0 = std::max(d.clipX0, static_cast<int>(std::max(fx0, -1.0f)));
        const int y0 = std::max(d.clipY0, static_cast<int>(std::max(fy0, -1.0f)));
        const int x1 = std::min(d.clipX1 - 1, static_cast<int>(std::min(fx1, 65536.0f)));
        const int y1 = std::min(d.clipY1 - 1, static_cast<int>(std::min(fy1, 65536.0f)));
        if (x0 > x1 || y0 > y1) return;
        const uint32_t index = static_cast<uint32_t>(rec_->lines.size());
        rec_->lines.push_back(rec);
        rec_->pixels += int64_t{x1 - x0 + 1} + (y1 - y0 + 1);
        BinRect(x0, y0, x1, y1, kCmdLine << kCmdShift | index);
    }

    // -- Rendering a tile --

    void RunTile(const Segment& s, int tile) {
        const std::vector<uint32_t>& bin = s.bins[static_cast<size_t>(tile)];
        if (bin.empty()) return;
        const int tx0 = (tile % tilesX_) << kTileShift, ty0 = (tile / tilesX_) << kTileShift;
        const int tx1 = std::min(tx0 + kTileSize, static_cast<int>(t_.color.width)) - 1;
        const int ty1 = std::min(ty0 + kTileSize, static_cast<int>(t_.color.height)) - 1;
        Block chunk;
        Batch batch;
        AffineCache affine;
        TileDepth& depth = tileDepth_[static_cast<size_t>(tile)];
        for (uint32_t cmd : bin) {
            const uint32_t index = cmd & kIndexMask;
            switch (cmd >> kCmdShift) {
                case kCmdTriangle: {
                    const TriRecord& r = s.tris[index];
                    RasterTriangle(s, r, tx0, ty0, tx1, ty1, chunk, batch, affine, depth);
                    const DrawRecord& d = s.draws[r.draw];
                    if (d.writesDepth && !(depth.known && r.constZ && !d.generic && r.zq == depth.z)) depth.known = false;
                    break;
                }
                case kCmdClear: ClearTile(s.clears[index], tx0, ty0, tx1, ty1, depth); break;
                case kCmdLine:
                    RasterLine(s, s.lines[index], tx0, ty0, tx1, ty1);
                    if (s.draws[s.lines[index].draw].writesDepth) depth.known = false;
                    break;
            }
        }
    }

    // The spans of a triangle's rows y0..y1 within columns xa..xb: for each row the exact range
    // of pixel centres inside all three edges (lo > hi: none). With N(y) = -(B py + C), pixel x
    // of row y is inside an edge when A 16x > N: for A > 0 (a left edge) from floor(N / D) + 1
    // on, for A < 0 (a right edge) up to -floor(N / D) - 1, with D = 16 |A|; an edge with A = 0
    // keeps whole rows, on one side of it. floor(N / D) steps from row to row as a quotient and
    // a remainder in [0, D): no division per row.
    // Returns the end of the covered rows, *rowFirst their first (lo and hi are set for those).
    static int Spans(const TriRecord& r, WalkFn walk, int xa, int xb, int y0, int y1, int32_t* lo, int32_t* hi,
                     int* rowFirst) {
        // Walks 0 and 1 bound rows on the left, 2 and 3 on the right; a walk no edge uses never
        // binds.
        constexpr int64_t kFar = -(int64_t{1} << 60);
        EdgeWalks w;
        for (int k = 0; k < 4; ++k) w.q[k] = kFar, w.rem[k] = 0, w.den[k] = 1, w.stepQ[k] = 0, w.stepR[k] = 0;
        int lefts = 0, rights = 2;
        int64_t ya = y0, yb = y1;
        for (const Edge& e : r.e) {
            const int64_t n = -(e.B * (int64_t{y0} << kSubBits) + e.C), step = -(e.B << kSubBits);
            if (e.A == 0) {
                // Rows y0 + k with n + k step < 0.
                if (step < 0) {
                    ya = std::max(ya, y0 + FloorDiv(n, -step) + 1);
                } else if (step > 0) {
                    yb = std::min(yb, y0 + FloorDiv(-n - 1, step));
                } else if (n >= 0) {
                    yb = ya - 1;
                }
                continue;
            }
            const int i = e.A > 0 ? lefts++ : rights++;
            w.den[i] = (e.A > 0 ? e.A : -e.A) << kSubBits;
            w.q[i] = FloorDiv(n, w.den[i]);
            w.rem[i] = n - w.q[i] * w.den[i];
            w.stepQ[i] = FloorDiv(step, w.den[i]);
            w.stepR[i] = step - w.stepQ[i] * w.den[i];
        }
        // Only the rows from the first covered one to the last are handed on.
        const int last = static_cast<int>(std::min<int64_t>(yb, y1));
        return walk(w, xa, xb, y0, last, ya, lo, hi, rowFirst);
    }

    void RasterTriangle(const Segment& s, const TriRecord& r, int tx0, int ty0, int tx1, int ty1, Block& chunk,
                        Batch& batch, AffineCache& affine_, const TileDepth& depth) {
        const DrawRecord& d = s.draws[r.draw];
        const int y0 = std::max(ty0, r.minY), y1 = std::min(ty1, r.maxY);
        const int xa = std::max(tx0, r.minX), xb = std::min(tx1, r.maxX);
        if (xa > xb || y0 > y1) return;
        if (!d.generic && r.small && xb - xa < kSmallWidth && !r.affine) {
            chunk.planes = batch.planes = &s.planes[r.planes];
            batch.n = 0;
            batch.runs = 0;
            batch.spread = true;
            batch.tileX0 = tx0;
            batch.tileX1 = tx1 + 1;
            RasterSmall(d, r, xa, xb, y0, y1, batch);
            return;
        }
        int32_t lo[kTileSize], hi[kTileSize];
        int first;

        const int rows = Spans(r, walk_, xa, xb, y0, y1, lo, hi, &first);
        if (first >= rows) return;
        chunk.planes = batch.planes = &s.planes[r.planes];
        batch.n = 0;
        batch.runs = 0;
        batch.spread = true;
        batch.tileX0 = tx0;
        batch.tileX1 = tx1 + 1;
        if (d.generic) {
            for (int i = first; i < rows; ++i) {
                if (lo[i] <= hi[i]) GenericSpan(d, r, y0 + i, lo[i], hi[i], chunk);
            }
            return;
        }
        // Axis-mapped affine triangles at one depth: whole rows at a time, opaque or blended.
        OpaqueRowFn row = nullptr, rowNoDepth = nullptr;
        if (r.affine && (r.constZ || !d.key.depthBytes)) {
            if (d.chain.opaque) {
                row = d.chain.opaque, rowNoDepth = d.chain.opaqueNoDepth;
            } else if (d.chain.blendRow && tx1 - tx0 + 1 >= kBlock) {
                row = d.chain.blendRow, rowNoDepth = d.chain.blendRowNoDepth;
            }
        }
        if (row) {
            if (d.key.depthBytes && depth.known) {
                // The tile's depth is one value: the test has one answer for every pixel, and
                // writing a value it already holds changes nothing.
                if (!Compare(d.key.zFunc, r.zq, depth.z)) return;
                if (!d.key.zWrite || r.zq == depth.z) row = rowNoDepth;
            }
            affine_.Reset(xa, xb, y0, y1);
            row(d, r, batch.planes, affine_, y0, lo, hi, first, rows, tx0, tx1 + 1);
            return;
        }
        if (r.affine && d.chain.affine) {
            // One row at a time, so that the batch's texels come from two filtered rows.
            affine_.Reset(xa, xb, y0, y1);
            for (int i = first; i < rows; ++i) {
                if (lo[i] > hi[i]) continue;
                d.chain.span(d, r, y0, lo, hi, i, i + 1, batch);
                if (batch.n) ShadeBatch(d, r, batch, &affine_);
            }
            return;
        }
        for (int i = first; i < rows;) {
            i = d.chain.span(d, r, y0, lo, hi, i, rows, batch);
            if (i < rows || batch.n) ShadeBatch(d, r, batch);
        }
    }

    // A small triangle narrower than kSmallWidth within the tile: coverage straight from its
    // edge functions, no spans.
    void RasterSmall(const DrawRecord& d, const TriRecord& r, int xa, int xb, int y0, int y1, Batch& batch) {
        for (int y = y0; y <= y1;) {
            y = d.chain.small(d, r, xa, xb, y, y1, batch);
            if (y <= y1 || batch.n) ShadeBatch(d, r, batch);
        }
    }

    void GenericSpan(const DrawRecord& d, const TriRecord& r, int y, int lo, int hi, Block& b) {
        b.y = y;
        b.fy = static_cast<float>(y) - r.origin.y0;
        b.colorRow = static_cast<uint8_t*>(t_.color.bits) + t_.color.pitch * y;
        b.depthRow = t_.hasDepth ? static_cast<uint8_t*>(t_.depth.bits) + t_.depth.pitch * y : nullptr;
        for (int x = lo; x <= hi; x += kBlock) {
            b.x = x;
            b.n = std::min(kBlock, hi - x + 1);
            b.live = (1u << b.n) - 1u;
            ShadeBlockGeneric(d, r, b, t_);
        }
    }

    // The stamped chain over the pixels collected so far (those that passed the depth test).
    static void ShadeBatch(const DrawRecord& d, const TriRecord& r, Batch& b, AffineCache* affine = nullptr) {
        const int32_t x = b.px[b.n - 1], y = b.py[b.n - 1];
        for (int i = 0; i < kBlock; ++i) b.px[b.n + i] = x, b.py[b.n + i] = y;
        const Chain& c = d.chain;
        if (affine) {
            c.affine(d, r, *affine, b);
            c.combine(d, r, b);
        } else if (c.shade) {
            c.shade(d, r, b);
        } else {
            c.interp(d, r, b);
            for (int s = 0; s < d.key.stages; ++s) c.sample[s](d, r, b);
            c.combine(d, r, b);
        }
        c.write(d, r, b);
        b.n = 0;
        b.runs = 0;
        b.spread = true;
    }

    void RasterLine(const Segment& s, const LineRecord& l, int tx0, int ty0, int tx1, int ty1) {
        const DrawRecord& d = s.draws[l.draw];
        auto inside = [&](int x, int y) {
            return x >= tx0 && x <= tx1 && y >= ty0 && y <= ty1 && x >= d.clipX0 && x < d.clipX1 && y >= d.clipY0 &&
                   y < d.clipY1;
        };
        if (l.point) {
            const float fx = std::floor(l.line.v[0].x + 0.5f), fy = std::floor(l.line.v[0].y + 0.5f);
            if (fx < tx0 || fx > tx1 || fy < ty0 || fy > ty1) return;
            const int x = static_cast<int>(fx), y = static_cast<int>(fy);
            if (inside(x, y)) ShadeLinePixel(d, l.line.v[0], l.line.flat, x, y, t_);
            return;
        }
        const bool lastPixel = d.state->renderState[D3DRENDERSTATE_LASTPIXEL] != 0;
        ForEachLinePixel(l.line.v[0], l.line.v[1], lastPixel, [&](int x, int y, float t) {
            if (!inside(x, y)) return;
            SetupVertex v;
            LerpVertex(l.line.v[0], l.line.v[1], t, d.attrMask, &v);
            ShadeLinePixel(d, v, l.line.flat, x, y, t_);
        });
    }

    void ClearTile(const ClearRecord& c, int tx0, int ty0, int tx1, int ty1, TileDepth& depth) {
        const int x0 = std::max(c.x0, tx0), x1 = std::min(c.x1 - 1, tx1);
        const int y0 = std::max(c.y0, ty0), y1 = std::min(c.y1 - 1, ty1);
        if (x0 > x1 || y0 > y1) return;
        if (t_.hasDepth && (c.call.flags & D3DCLEAR_ZBUFFER)) {
            const uint32_t z = QuantizeDepth(c.call.z, t_.depth.layout.zBits);
            const bool whole = x0 == tx0 && x1 == tx1 && y0 == ty0 && y1 == ty1;
            depth.known = whole || (depth.known && depth.z == z);
            depth.z = z;
        }
        const uint32_t flags = c.call.flags;
        if (flags & D3DCLEAR_TARGET) {
            const pixel::Format f = t_.color.format;
            const uint32_t bpp = pixel::BytesPerPixel(f);
            uint8_t pattern[4] = {};
            pixel::EncodePixel(f, c.call.color, pattern);
            for (int y = y0; y <= y1; ++y) {
                uint8_t* p = static_cast<uint8_t*>(t_.color.bits) + t_.color.pitch * y + x0 * static_cast<int>(bpp);
                if (bpp == 4) {
                    uint32_t v;
                    std::memcpy(&v, pattern, 4);
                    auto* q = reinterpret_cast<uint32_t*>(p);
                    if (reinterpret_cast<uintptr_t>(q) % 4 == 0) {
                        std::fill(q, q + (x1 - x0 + 1), v);
                        continue;
                    }
                }
                if (bpp == 2 && reinterpret_cast<uintptr_t>(p) % 2 == 0) {
                    uint16_t v;
                    std::memcpy(&v, pattern, 2);
                    auto* q = reinterpret_cast<uint16_t*>(p);
                    std::fill(q, q + (x1 - x0 + 1), v);
                    continue;
                }
                for (int x = x0; x <= x1; ++x, p += bpp) std::memcpy(p, pattern, bpp);
            }
        }
        if (!t_.hasDepth || !(flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return;
        const pixel::DepthLayout& l = t_.depth.layout;
        const uint32_t zMask = (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) << l.zShift;
        const uint32_t sMask = l.sBits ? ((1u << l.sBits) - 1u) << l.sShift : 0u;
        uint32_t keep = ~0u, set = 0;
        if (flags & D3DCLEAR_ZBUFFER) {
            keep &= ~zMask;
            set |= (QuantizeDepth(c.call.z, l.zBits) << l.zShift) & zMask;
        }
        if ((flags & D3DCLEAR_STENCIL) && l.sBits) {
            keep &= ~sMask;
            set |= (c.call.stencil << l.sShift) & sMask;
        }
        for (int y = y0; y <= y1; ++y) {
            uint8_t* p = static_cast<uint8_t*>(t_.depth.bits) + t_.depth.pitch * y + x0 * l.bytes;
            if (l.bytes == 4 && reinterpret_cast<uintptr_t>(p) % 4 == 0) {
                auto* q = reinterpret_cast<uint32_t*>(p);
                if (keep == 0) {
                    std::fill(q, q + (x1 - x0 + 1), set);
                    continue;
                }
                maskFill32_(q, x1 - x0 + 1, keep, set);
                continue;
            }
            if (l.bytes == 2 && reinterpret_cast<uintptr_t>(p) % 2 == 0) {
                maskFill16_(reinterpret_cast<uint16_t*>(p), x1 - x0 + 1, keep, set);
                continue;
            }
            for (int x = x0; x <= x1; ++x, p += l.bytes) {
                uint32_t v = 0;
                std::memcpy(&v, p, l.bytes);
                v = (v & keep) | set;
                std::memcpy(p, &v, l.bytes);
            }
        }
    }

    Targets t_;
    int tilesX_ = 0, tilesY_ = 0;
    Segment segments_[2];
    Segment* rec_ = &segments_[0];  // recorded by the calling thread
    Segment* run_ = &segments_[1];  // rendered by the threads after Submit
    bool inFlight_ = false;         // something was submitted since the scene began
    int cuts_ = 0;                  // segments submitted during this scene's recording
    std::vector<TileDepth> tileDepth_;  // per tile, across the segments of a scene
    SceneSize sceneSize_;     // what the segments of this scene held
    SceneSize largestScene_;  // the most any scene held, which each segment has room for
    std::function<void(int)> tileJob_;
    uint32_t current_ = 0;
    uint64_t batch_ = 1;
    FrontEndState fe_;
    struct TexPlanes {
        uint8_t attr, plane, count, cubeAttr;  // the first attribute and plane, how many planes
    };
    TexPlanes texGroup_[kMaxTexCoords] = {};
    int texGroups_ = 0;  // of the current draw
    TextureCache cache_;
    RoutineTable routines_;
    WalkFn walk_ = nullptr;
    void (*maskFill32_)(uint32_t*, int, uint32_t, uint32_t) = nullptr;
    void (*maskFill16_)(uint16_t*, int, uint32_t, uint32_t) = nullptr;
    std::unique_ptr<ThreadPool> pool_;
    bool forceGeneric_ = false, mark_ = false, scalar_ = false;
};

}  // namespace

}  // namespace varnel::raster::fast

namespace varnel::raster {

std::unique_ptr<Rasterizer> CreateFastRasterizer(int threads) {
    return std::make_unique<fast::FastRasterizer>(threads);
}

}  // namespace varnel::raster
