// What ties devices to DirectDraw's surfaces: the identities and versions the rasterizers key
// their work on, the texture views of a surface's levels and faces, and the hooks by which
// DirectDraw has devices finish their drawing before it touches a surface.
#include <algorithm>
#include <unordered_map>

#include "d3d/objects.h"
#include "pixel/pixel.h"

namespace varnel::d3d {

namespace {

// What the layer remembers of a surface it has seen as a target or texture. Erased when
// DirectDraw destroys the surface, so an address that comes back gets a new identity.
struct Seen {
    uint64_t id = 0;
    uint64_t version = 0;      // the texture version handed to the rasterizers
    uint64_t contentMark = 0;  // the newest content version among its levels and palette
    bool keyed = false;
    DDCOLORKEY key{};
};

struct Registry {
    std::unordered_map<const ddraw::Surface*, Seen> seen;
    std::vector<DeviceObject*> devices;
    uint64_t nextId = 0;
    uint64_t nextVersion = 0;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

Seen& SeenOf(const ddraw::Surface& surface) {
    Registry& r = TheRegistry();
    Seen& s = r.seen[&surface];
    if (s.id == 0) s.id = ++r.nextId;
    return s;
}

// Stands in for a cube face that the map lacks: one zero texel, block or pair of any format.
alignas(16) constexpr uint8_t kEmptyTexel[16] = {};

// Fills the levels of one face from its top level down. Returns the number of levels, or 0
// when a level cannot be read.
uint32_t FaceLevels(ddraw::Surface* face, raster::TextureLevel* levels, uint64_t* newest) {
    uint32_t count = 0;
    for (ddraw::Surface* l = face; l && count < raster::kMaxLevels; l = l->NextMipLevel(), ++count) {
        if (l->IsLost() || !l->Bits() || l->Format() != face->Format()) return 0;
        levels[count] = {l->Bits(), l->Pitch(), l->Width(), l->Height()};
        *newest = std::max(*newest, l->Version());
    }
    return count;
}

void BeforeAccess(ddraw::Surface& surface, ddraw::Access) { FlushDevicesUsing(surface); }

void Destroyed(ddraw::Surface& surface) { TheRegistry().seen.erase(&surface); }

// A device in the middle of a scene keeps the memory of its targets to itself.
HRESULT MayLock(ddraw::Surface& surface) {
    for (DeviceObject* d : TheRegistry().devices)
        if (d->InScene() && d->RendersInto(surface)) return DDERR_SURFACEBUSY;
    return DD_OK;
}

// Bands of a surface run on the rendering threads of the device that drew it: the one that
// renders into it, else the first one (a flip has just handed the memory it drew to the front
// buffer).
void RunBands(ddraw::Surface& surface, int count, const std::function<void(int)>& job) {
    DeviceObject* chosen = nullptr;
    for (DeviceObject* d : TheRegistry().devices) {
        if (d->RendersInto(surface)) {
            chosen = d;
            break;
        }
        if (!chosen) chosen = d;
    }
    if (chosen) {
        chosen->RunOnThreads(count, job);
        return;
    }
    for (int i = 0; i < count; ++i) job(i);
}

}  // namespace

uint64_t SurfaceId(const ddraw::Surface& surface) { return SeenOf(surface).id; }

bool MakeTextureView(ddraw::Surface& top, raster::Texture* view) {
    *view = raster::Texture{};
    const pixel::Format format = top.Format();
    const pixel::Kind kind = pixel::Info(format).kind;
    if (kind == pixel::Kind::Unknown || kind == pixel::Kind::Depth) return false;

    uint64_t newest = 0;
    const bool cube = top.Caps2() & DDSCAPS2_CUBEMAP;
    if (cube) {
        uint32_t levels = raster::kMaxLevels;
        bool any = false;
        for (int f = 0; f < raster::kMaxFaces; ++f) {
            ddraw::Surface* face = top.CubeFace(f);
            if (!face) continue;
            if (face->Format() != format) return false;
            any = true;
            const uint32_t n = FaceLevels(face, view->levels[f], &newest);
            if (n == 0) return false;
            levels = std::min(levels, n);
        }
        if (!any) return false;
        for (int f = 0; f < raster::kMaxFaces; ++f) {
            if (top.CubeFace(f)) continue;
            for (uint32_t l = 0; l < levels; ++l) view->levels[f][l] = {kEmptyTexel, 0, 1, 1};
        }
        view->faceCount = raster::kMaxFaces;
        view->levelCount = levels;
    } else {
        view->levelCount = FaceLevels(&top, view->levels[0], &newest);
        if (view->levelCount == 0) return false;
    }
    view->format = format;

    if (kind == pixel::Kind::Palette) {
        if (const ddraw::Palette* palette = top.AttachedPalette()) {
            view->palette = palette->Argb();
            newest = std::max(newest, palette->Version());
        }
    }
    DDCOLORKEY key{};
    const bool keyed = top.Interface()->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK;
    if (keyed) {
        view->hasColorKey = true;
        view->colorKeyLow = key.dwColorSpaceLowValue;
        // A key given without a range is a single value.
        view->colorKeyHigh = std::max(key.dwColorSpaceLowValue, key.dwColorSpaceHighValue);
    }

    // Content versions come from one rising counter, so any change of any level or of the
    // palette raises the newest one; the colour key is compared as it is.
    Seen& seen = SeenOf(top);
    const bool sameKey = keyed == seen.keyed && (!keyed || (key.dwColorSpaceLowValue == seen.key.dwColorSpaceLowValue &&
                                                            key.dwColorSpaceHighValue == seen.key.dwColorSpaceHighValue));
    if (seen.version == 0 || newest != seen.contentMark || !sameKey) {
        seen.version = ++TheRegistry().nextVersion;
        seen.contentMark = newest;
        seen.keyed = keyed;
        seen.key = key;
    }
    view->id = seen.id;
    view->version = seen.version;
    return true;
}

void AddDevice(DeviceObject* device) { TheRegistry().devices.push_back(device); }

void RemoveDevice(DeviceObject* device) {
    auto& list = TheRegistry().devices;
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

void InstallSurfaceHooks() {
    ddraw::SurfaceHooks hooks;
    hooks.beforeAccess = BeforeAccess;
    hooks.destroyed = Destroyed;
    hooks.mayLock = MayLock;
    hooks.runBands = RunBands;
    ddraw::SetSurfaceHooks(hooks);
}

void FlushDevicesUsing(ddraw::Surface& surface) {
    for (DeviceObject* d : TheRegistry().devices)
        if (d->RendersInto(surface)) d->Flush();
}

}  // namespace varnel::d3d
