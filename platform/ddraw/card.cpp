// The card: what every DirectDraw object on one driver shares (video memory, the display mode,
// the exclusive owner, the live surfaces), fault injection, and reference counting.
#include <algorithm>
#include <cstdio>

#include "ddraw/objects.h"
#include "win32/services.h"

namespace varnel::ddraw {

namespace {

// Live DirectDraw objects; the cards are only rebuilt when there are none.
int g_liveDirectDraws = 0;

struct CardSet {
    uint64_t generation = 0;
    std::vector<std::unique_ptr<Card>> cards;
    FaultCounters counters;
};

CardSet& Set() {
    static CardSet set;
    const uint64_t generation = machine::Generation();
    // Each DirectDrawObject holds a reference to its Card, so clearing the list under a live one
    // would leave that reference dangling. Until the last is destroyed the old cards keep serving,
    // even if the machine has changed.
    if (set.generation != generation && g_liveDirectDraws == 0) {
        const machine::Machine& m = machine::Current();
        set.cards.clear();
        for (size_t i = 0; i < m.drivers.size(); ++i)
            set.cards.push_back(std::make_unique<Card>(static_cast<int>(i), m.drivers[i], m.desktop));
        set.counters = {};
        set.generation = generation;
    }
    return set;
}

uint64_t g_version = 0;

}  // namespace

void CountDirectDraw(int delta) { g_liveDirectDraws += delta; }

uint64_t NextVersion() { return ++g_version; }

Card* CardFor(int driverIndex) {
    CardSet& set = Set();
    if (driverIndex < 0 || static_cast<size_t>(driverIndex) >= set.cards.size()) return nullptr;
    return set.cards[static_cast<size_t>(driverIndex)].get();
}

std::vector<Card*> AllCards() {
    std::vector<Card*> out;
    for (auto& c : Set().cards) out.push_back(c.get());
    return out;
}

FaultCounters& Counters() { return Set().counters; }

// Frame numbers are matched exactly: with {3, 10}, surfaces are lost when the count reads 3 and
// again when it reads 10, on all cards.
void AfterFramePresented() {
    const auto& frames = machine::Current().faults.loseSurfacesAtFrames;
    if (frames.empty()) return;
    const uint64_t frame = win32::PresentedFrameCount();
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) return;
    for (Card* card : AllCards()) card->LoseSurfaces();
}

// -- Card --

Card::Card(int index_, const machine::Driver& driver_, const machine::Desktop& desktopMode)
    : index(index_), driver(driver_), desktop(driver_.primary) {
    video_ = {driver.video.total, driver.video.free, 0};
    if (driver.zbuffer) {
        separateZ_ = true;
        zbuffer_ = {driver.zbuffer->total, driver.zbuffer->free, 0};
    }
    agp_ = {driver.agp.total, driver.agp.free, 0};
    if (desktop) {
        // Widening the first factor makes the whole product 64-bit. A 1024x768 desktop at 32 bits
        // takes 1024 * 768 * 32 / 8 = 3145728 bytes.
        desktopBytes_ = uint64_t{desktopMode.width} * desktopMode.height * desktopMode.bpp / 8;
        lastSeen_ = {desktopMode.width, desktopMode.height, desktopMode.bpp, desktopMode.refreshHz};
    } else if (!driver.modes.empty()) {
        // A card without a desktop starts in its first 16-bit mode (or its first mode).
        const machine::DisplayMode* start = &driver.modes.front();
        for (const auto& m : driver.modes)
            if (m.bpp == 16) {
                start = &m;
                break;
            }
        mode_ = {start->width, start->height, start->bpp, start->refreshHz};
    } else {
        mode_ = {640, 480, 16, 60};
    }
}

// Without separate Z-buffer memory, that pool is the video pool itself, so both share one `used`
// count and the address tests in Total and Free apply to Z-buffer requests too.
Card::Pool& Card::PoolRef(PoolId pool) {
    return pool == PoolId::Agp ? agp_ : (pool == PoolId::ZBuffer && separateZ_) ? zbuffer_ : video_;
}
const Card::Pool& Card::PoolRef(PoolId pool) const {
    return pool == PoolId::Agp ? agp_ : (pool == PoolId::ZBuffer && separateZ_) ? zbuffer_ : video_;
}

bool Card::HasPool(PoolId pool) const { return PoolRef(pool).total > 0; }

uint64_t Card::Total(PoolId pool) const {
    const Pool& p = PoolRef(pool);
    // The desktop's surface is left out of the video pool's total, as drivers report it.
    if (&p == &video_ && desktop) return p.total > desktopBytes_ ? p.total - desktopBytes_ : 0;
    return p.total;
}

// The desktop's bytes are added to the driver's free figure while its surface is given up. Memory
// charged in that time can exceed what is free once the desktop returns; the comparison then gives
// 0 where a plain subtraction would wrap.
uint64_t Card::Free(PoolId pool) const {
    const Pool& p = PoolRef(pool);
    uint64_t available = p.free;
    if (&p == &video_ && desktop && !desktopSurfaceHeld) available += desktopBytes_;
    return available > p.used ? available - p.used : 0;
}

bool Card::Charge(PoolId pool, uint64_t bytes) {
    if (bytes > Free(pool)) return false;
    PoolRef(pool).used += bytes;
    return true;
}

void Card::Uncharge(PoolId pool, uint64_t bytes) {
    Pool& p = PoolRef(pool);
    p.used = p.used > bytes ? p.used - bytes : 0;
}

// On a desktop card this can have side effects: Sync may raise modeSerial and lose surfaces before
// the mode is returned.
DisplayMode Card::Mode() {
    if (!desktop) return mode_;
    Sync();
    return lastSeen_;
}

// A refresh rate of 0 accepts any rate, and the first match in the driver's order wins. The result
// points into driver.modes.
const machine::DisplayMode* Card::FindMode(uint32_t width, uint32_t height, uint32_t bpp, uint32_t refreshHz) const {
    for (const auto& m : driver.modes)
        if (m.width == width && m.height == height && m.bpp == bpp && (refreshHz == 0 || m.refreshHz == refreshHz))
            return &m;
    return nullptr;
}

void Card::ChangeMode(const DisplayMode& mode) {
    const DisplayMode before = Mode();
    // A change of refresh rate alone is just recorded: modeSerial stays as it is and no surface is
    // lost.
    if (before.SameSize(mode)) {
        if (desktop) lastSeen_.refreshHz = mode.refreshHz;
        else mode_.refreshHz = mode.refreshHz;
        return;
    }
    // The card's state is brought up to date before the desktop changes, because the change
    // sends WM_DISPLAYCHANGE and the window procedure may call back into DirectDraw.
    ++modeSerial;
    LoseSurfaces();
    if (desktop) {
        // Recorded before the call, so that a Sync made from inside it finds no difference and
        // does not lose the surfaces a second time.
        lastSeen_ = mode;
        win32::SetDesktopMode(mode.width, mode.height, mode.bpp);
    } else {
        mode_ = mode;
    }
}

// Notices desktop changes made outside ChangeMode. The refresh rate carries over because
// GetDesktopMode gives just size and depth.
void Card::Sync() {
    if (!desktop) return;
    uint32_t w = 0, h = 0, bpp = 0;
    win32::GetDesktopMode(&w, &h, &bpp);
    if (w == lastSeen_.width && h == lastSeen_.height && bpp == lastSeen_.bpp) return;
    lastSeen_ = {w, h, bpp, lastSeen_.refreshHz};
    ++modeSerial;
    LoseSurfaces();
}

// A null filter lets every owner through. Surfaces in system memory survive unless they are a
// primary. MarkLost must not change the card's list, since the loop walks it directly.
void Card::LoseSurfaces(const DirectDrawObject* onlyOf, const DirectDrawObject* exceptOf) {
    for (SurfaceObject* s : surfaces) {
        const DirectDrawObject* owner = &s->DD();
        if ((onlyOf && owner != onlyOf) || (exceptOf && owner == exceptOf)) continue;
        if (s->InVideoMemory() || s->primary || s->desktopPrimary) s->MarkLost();
    }
}

// -- Reference counts --

ULONG RefCount::Drop(bool* gone, const char* what) {
    *gone = false;
    if (refs_ == 0) {
        char line[160];
        std::snprintf(line, sizeof line, "DirectDraw: Release of a %s that has no references left (ignored)\n", what);
        OutputDebugStringA(line);
        return 0;
    }
    *gone = --refs_ == 0;
    return refs_;
}

}  // namespace varnel::ddraw
