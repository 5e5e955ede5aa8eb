// IDirectDraw7::CreateSurface: checking a description, building the surfaces of a complex
// surface (flipping chain, mip-map chain, cube map), placing them in memory and counting them
// against the card's pools.
#include <algorithm>
#include <bit>

#include "ddraw/objects.h"

namespace varnel::ddraw {

namespace {

// A surface description becomes a linked group of surfaces in three stages. Check turns the
// caller's flags into a Plan or an error, CreateSurfaces builds and links the surfaces while they
// still have no memory, and Place picks one location for the whole group from its total size. Only
// then are pixels allocated, the pool charged and the surfaces registered on the card. Until that
// registration a Family owns them, so an early return frees the whole group. The caller receives
// only the root, which lists the other surfaces as members.
constexpr DWORD kDescriptionFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_BACKBUFFERCOUNT |
                                    DDSD_ZBUFFERBITDEPTH | DDSD_ALPHABITDEPTH | DDSD_LPSURFACE | DDSD_PIXELFORMAT |
                                    DDSD_CKDESTOVERLAY | DDSD_CKDESTBLT | DDSD_CKSRCOVERLAY | DDSD_CKSRCBLT |
                                    DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE | DDSD_LINEARSIZE | DDSD_TEXTURESTAGE;
// Capabilities a program may ask for; the others are DirectDraw's to set or describe hardware
// this machine does not have.
constexpr DWORD kRequestableCaps = DDSCAPS_ALPHA | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_OFFSCREENPLAIN |
                                   DDSCAPS_PALETTE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
                                   DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_WRITEONLY | DDSCAPS_ZBUFFER |
                                   DDSCAPS_MIPMAP | DDSCAPS_ALLOCONLOAD | DDSCAPS_LOCALVIDMEM |
                                   DDSCAPS_NONLOCALVIDMEM | DDSCAPS_OPTIMIZED;
// A request may carry one of these two bits; Check refuses both together.
constexpr DWORD kManage = DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE;
constexpr DWORD kRequestableCaps2 = DDSCAPS2_HARDWAREDEINTERLACE | DDSCAPS2_HINTDYNAMIC | DDSCAPS2_HINTSTATIC |
                                    kManage | DDSCAPS2_OPAQUE | DDSCAPS2_HINTANTIALIASING | DDSCAPS2_CUBEMAP |
                                    DDSCAPS2_CUBEMAP_ALLFACES | DDSCAPS2_DONOTPERSIST;
// Longest side a caller may ask for; a larger one gives DDERR_TOOBIGSIZE. At the limit a full mip
// chain has 15 levels.
constexpr uint32_t kMaxSide = 16384;
constexpr DWORD kMaxBackBuffers = 4;

// Indexed by face number, so the order must stay that of kCubeFaces: the index is stored in each
// surface's face and selects its slot in the root's faces.
constexpr DWORD kFaceBits[kCubeFaces] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX,
                                         DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                         DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};

// Number of levels down to 1x1, set by the longer side. For 256x64, bit_width(256) is 9, giving 9
// levels; 640x480 gives 10. Sides are expected to be nonzero, which Check ensures for sizes given
// by the caller.
uint32_t FullChainLength(uint32_t w, uint32_t h) { return 1 + static_cast<uint32_t>(std::bit_width(std::max(w, h)) - 1); }

// The surfaces of one creation, freed together when a step fails.
struct Family {
    std::vector<SurfaceObject*> all;  // the root first
    // Releases whatever was not handed over by Take. The step that sets member reference counts to
    // zero comes after the last error return in CreateSurfaces, so a failed creation does not
    // release surfaces already in that state.
    ~Family() {
        for (SurfaceObject* s : all) s->Release();
    }
    SurfaceObject* Add(SurfaceObject* s) {
        all.push_back(s);
        return s;
    }
    // Gives up ownership of the whole group, not just the root: the list is emptied so that the
    // destructor releases nothing. Needs at least one surface in the list.
    SurfaceObject* Take() {
        SurfaceObject* root = all.front();
        all.clear();
        return root;
    }
};

// Finer than Placement: Desktop is kept apart from Local because it gets no memory here and is
// charged to no pool, though both are reported as local video memory.
enum class Where { Desktop, System, Local, Agp, Managed };

// Where a family of `bytes` bytes goes, trying the places the caps allow in order.
HRESULT Place(const Card& card, DWORD caps, DWORD caps2, bool desktopPrimary, uint64_t bytes, Where* where) {
    const bool z = caps & DDSCAPS_ZBUFFER;
    const bool texture = caps & DDSCAPS_TEXTURE;
    const PoolId local = z ? PoolId::ZBuffer : PoolId::Video;
    // This only tests for room. Nothing is reserved until CreateSurfaces calls Charge, which can
    // still refuse.
    auto fits = [&](PoolId p) { return card.HasPool(p) && card.Free(p) >= bytes; };
    if (desktopPrimary) return *where = Where::Desktop, DD_OK;
    if (caps2 & kManage) return *where = Where::Managed, DD_OK;
    if (caps & DDSCAPS_SYSTEMMEMORY) return *where = Where::System, DD_OK;
    // These requests fail when video memory runs out. A plain surface or texture that names no
    // memory falls through to system memory instead.
    const bool mustBeVideo = (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP)) != 0;
    // An explicit request for AGP memory has no fallback: it is for textures only, and a full pool
    // is an error even if local memory has room.
    if (caps & DDSCAPS_NONLOCALVIDMEM) {
        if (!texture || !card.HasPool(PoolId::Agp)) return DDERR_INVALIDCAPS;
        return fits(PoolId::Agp) ? (*where = Where::Agp, DD_OK) : DDERR_OUTOFVIDEOMEMORY;
    }
    if (fits(local)) return *where = Where::Local, DD_OK;
    // A texture asking for video memory without saying which kind may spill into AGP.
    // DDSCAPS_LOCALVIDMEM rules that out, and then a full local pool ends in
    // DDERR_OUTOFVIDEOMEMORY.
    if (texture && !(caps & DDSCAPS_LOCALVIDMEM) && fits(PoolId::Agp)) return *where = Where::Agp, DD_OK;
    if (mustBeVideo) return DDERR_OUTOFVIDEOMEMORY;
    return *where = Where::System, DD_OK;
}

// The checked request with defaults filled in. It is complete only when Check returns DD_OK; some
// fields are already written when a later test fails. desktopPrimary implies primary.
struct Plan {
    uint32_t width = 0, height = 0;
    DDPIXELFORMAT pf{};
    pixel::Format format = pixel::Format::Unknown;
    DWORD caps = 0, caps2 = 0;
    uint32_t mipLevels = 1;
    DWORD backBuffers = 0;
    bool primary = false, desktopPrimary = false;
};

// The order of the tests decides which error a caller sees when several things are wrong, so
// moving one can change the result code. The tests on capabilities come first, then size and
// format, then the mip count, which needs the final size.
HRESULT Check(DirectDrawObject& dd, const DDSURFACEDESC2& desc, Plan* plan) {
    const DWORD flags = desc.dwFlags;
    if (flags & ~kDescriptionFlags) return DDERR_INVALIDPARAMS;
    // Memory supplied by the program, overlays and a refresh rate are not for this machine.
    if (flags & (DDSD_LPSURFACE | DDSD_PITCH | DDSD_LINEARSIZE | DDSD_CKDESTOVERLAY | DDSD_CKSRCOVERLAY)) return DDERR_UNSUPPORTED;
    if (flags & (DDSD_REFRESHRATE | DDSD_ZBUFFERBITDEPTH)) return DDERR_INVALIDPARAMS;
    // Without DDSD_CAPS the capability fields are ignored and count as zero, which describes a
    // plain surface that may end up in video or system memory.
    const DWORD caps = (flags & DDSD_CAPS) ? desc.ddsCaps.dwCaps : 0;
    const DWORD caps2 = (flags & DDSD_CAPS) ? desc.ddsCaps.dwCaps2 : 0;
    if ((caps & ~kRequestableCaps) || (caps2 & ~kRequestableCaps2)) return DDERR_INVALIDCAPS;
    if ((flags & DDSD_CAPS) && (desc.ddsCaps.dwCaps3 || desc.ddsCaps.dwCaps4)) return DDERR_INVALIDCAPS;

    const bool primary = caps & DDSCAPS_PRIMARYSURFACE, flip = caps & DDSCAPS_FLIP;
    const bool complex = caps & DDSCAPS_COMPLEX, mip = caps & DDSCAPS_MIPMAP, texture = caps & DDSCAPS_TEXTURE;
    const bool z = caps & DDSCAPS_ZBUFFER, cube = caps2 & DDSCAPS2_CUBEMAP, managed = caps2 & kManage;
    const DWORD memory = caps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY);
    if (memory == (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) return DDERR_INVALIDCAPS;
    if ((caps & DDSCAPS_LOCALVIDMEM) && (caps & DDSCAPS_NONLOCALVIDMEM)) return DDERR_INVALIDCAPS;
    if ((caps & (DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM)) && !(caps & DDSCAPS_VIDEOMEMORY)) return DDERR_INVALIDCAPS;
    // A managed surface must be a texture, must not name a memory type, and must carry exactly one
    // of the two managing bits.
    if (managed && (!texture || memory || (caps2 & kManage) == kManage)) return DDERR_INVALIDCAPS;
    if ((caps2 & DDSCAPS2_TEXTUREMANAGE) && !(dd.card.driver.halCaps.dwCaps2 & DDCAPS2_CANMANAGETEXTURE))
        return DDERR_INVALIDCAPS;
    if (mip && !texture) return DDERR_INVALIDCAPS;
    if (cube && (!texture || !complex)) return DDERR_INVALIDCAPS;
    if (!cube && (caps2 & DDSCAPS2_CUBEMAP_ALLFACES)) return DDERR_INVALIDCAPS;
    // A map with only some faces is allowed, but at least one is required; CreateSurfaces relies
    // on this to find a root.
    if (cube && !(caps2 & DDSCAPS2_CUBEMAP_ALLFACES)) return DDERR_INVALIDPARAMS;
    if (z && (texture || primary || flip)) return DDERR_INVALIDCAPS;
    if (flip && (!complex || texture)) return DDERR_INVALIDCAPS;
    if (complex && !flip && !mip && !cube) return DDERR_INVALIDCAPS;
    // The flag and the count go together: DDSCAPS_FLIP without a back buffer count is refused, and
    // so is a count without DDSCAPS_FLIP.
    if (flip != static_cast<bool>(flags & DDSD_BACKBUFFERCOUNT)) return DDERR_INVALIDPARAMS;
    if (flip && (desc.dwBackBufferCount == 0 || desc.dwBackBufferCount > kMaxBackBuffers)) return DDERR_INVALIDPARAMS;
    if ((flags & DDSD_MIPMAPCOUNT) && !mip) return DDERR_INVALIDPARAMS;
    if (primary && (mip || memory == DDSCAPS_SYSTEMMEMORY || managed)) return DDERR_INVALIDCAPS;

    plan->caps = caps;
    plan->caps2 = caps2;
    plan->backBuffers = flip ? desc.dwBackBufferCount : 0;
    if (primary) {
        // Size and format of a primary surface come from the current display mode, so the caller
        // may not give them.
        if (flags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
        if (dd.cooperation == 0) return DDERR_NOCOOPERATIVELEVELSET;
        if (dd.primary) return DDERR_PRIMARYSURFACEALREADYEXISTS;
        if (flip && !dd.HoldsDisplay()) return DDERR_NOEXCLUSIVEMODE;
        if (dd.card.exclusiveOwner && dd.card.exclusiveOwner != &dd) return DDERR_NOEXCLUSIVEMODE;
        const DisplayMode mode = dd.card.Mode();
        plan->width = mode.width;
        plan->height = mode.height;
        plan->pf = machine::DisplayFormat(dd.card.driver, mode.bpp);
        plan->primary = true;
        // Without exclusive mode the primary surface of the desktop's card is the desktop itself.
        plan->desktopPrimary = dd.card.desktop && !dd.HoldsDisplay();
    } else {
        if ((flags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
        if (desc.dwWidth == 0 || desc.dwHeight == 0) return DDERR_INVALIDPARAMS;
        if (desc.dwWidth > kMaxSide || desc.dwHeight > kMaxSide) return DDERR_TOOBIGSIZE;
        plan->width = desc.dwWidth;
        plan->height = desc.dwHeight;
        if (flags & DDSD_PIXELFORMAT) {
            if (desc.ddpfPixelFormat.dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
            plan->pf = desc.ddpfPixelFormat;
        } else {
            // The default format is that of the display, which is no depth format, so a Z-buffer
            // must name its own.
            if (z) return DDERR_INVALIDPIXELFORMAT;
            plan->pf = machine::DisplayFormat(dd.card.driver, dd.card.Mode().bpp);
        }
    }
    plan->format = pixel::Identify(plan->pf);
    if (plan->format == pixel::Format::Unknown) return DDERR_INVALIDPIXELFORMAT;
    // Holds in both directions: a Z-buffer needs a depth format, and no other surface may have
    // one.
    if (z != pixel::IsDepth(plan->format)) return DDERR_INVALIDPIXELFORMAT;
    if (cube && plan->width != plan->height) return DDERR_INVALIDPARAMS;
    const uint32_t full = FullChainLength(plan->width, plan->height);
    if (flags & DDSD_MIPMAPCOUNT) {
        if (desc.dwMipMapCount == 0 || desc.dwMipMapCount > full) return DDERR_INVALIDPARAMS;
        if (desc.dwMipMapCount > 1 && !complex) return DDERR_INVALIDCAPS;
        plan->mipLevels = desc.dwMipMapCount;
    } else {
        // With no count given, DDSCAPS_MIPMAP with DDSCAPS_COMPLEX means the full chain, 9 levels
        // for 256x64. DDSCAPS_MIPMAP alone means a single level.
        plan->mipLevels = (mip && complex) ? full : 1;
    }
    return DD_OK;
}

// Managed surfaces get no memory bits at all, so zero is a regular result here.
DWORD PlacementCaps(Where where) {
    switch (where) {
    case Where::System: return DDSCAPS_SYSTEMMEMORY;
    case Where::Desktop:
    case Where::Local: return DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    case Where::Agp: return DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM;
    case Where::Managed: break;
    }
    return 0;
}

Placement ToPlacement(Where where) {
    switch (where) {
    case Where::System: return Placement::System;
    case Where::Desktop:
    case Where::Local: return Placement::LocalVideo;
    case Where::Agp: return Placement::NonLocalVideo;
    case Where::Managed: break;
    }
    return Placement::Managed;
}

}  // namespace

// *out is written only on success. Sync runs first because Check reads the card's mode and
// exclusive owner.
HRESULT CreateSurfaces(DirectDrawObject& dd, const DDSURFACEDESC2& desc, SurfaceObject** out) {
    Card& card = dd.card;
    card.Sync();
    Plan plan;
    HRESULT hr = Check(dd, desc, &plan);
    if (FAILED(hr)) return hr;

    const DWORD memoryCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM;
    // The memory bits requested are dropped because the final ones depend on Place: a texture that
    // asked for video memory may have to report DDSCAPS_NONLOCALVIDMEM.
    const DWORD baseCaps = plan.caps & ~memoryCaps;
    const bool cube = plan.caps2 & DDSCAPS2_CUBEMAP;
    const DWORD manage = plan.caps2 & kManage;

    // Build the family: surfaces first, memory once the total size is known.
    Family family;
    auto make = [&](uint32_t w, uint32_t h, DWORD caps, DWORD caps2) {
        return family.Add(new SurfaceObject(dd, w, h, plan.format, plan.pf, caps, caps2));
    };
    // Links the smaller levels below top, halving each side but never going under 1: level 7 of a
    // 256x64 texture is 2x1. Sublevels do not inherit the top's other capabilities, apart from
    // DDSCAPS_ALLOCONLOAD. With one level the loop does nothing.
    auto mipChain = [&](SurfaceObject* top, DWORD caps2) {
        SurfaceObject* prev = top;
        for (uint32_t level = 1; level < plan.mipLevels; ++level) {
            SurfaceObject* s = make(std::max(1u, plan.width >> level), std::max(1u, plan.height >> level),
                                    DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | (baseCaps & DDSCAPS_ALLOCONLOAD),
                                    caps2 | DDSCAPS2_MIPMAPSUBLEVEL);
            s->SetMipLevel(level);
            prev->mipNext = s;
            prev = s;
        }
    };

    SurfaceObject* root = nullptr;
    if (plan.backBuffers) {
        // A flipping chain: the front, then the back buffers, the last pointing to the front.
        const DWORD shared = baseCaps & (DDSCAPS_3DDEVICE | DDSCAPS_ALPHA | DDSCAPS_WRITEONLY);
        root = make(plan.width, plan.height, baseCaps | DDSCAPS_FRONTBUFFER | (plan.primary ? DDSCAPS_VISIBLE : 0),
                    plan.caps2);
        SurfaceObject* prev = root;
        for (DWORD i = 0; i < plan.backBuffers; ++i) {
            SurfaceObject* b = make(plan.width, plan.height,
                                    shared | DDSCAPS_FLIP | (i == 0 ? DDSCAPS_BACKBUFFER : 0), plan.caps2);
            prev->flipNext = b;
            prev = b;
        }
        // Closes the ring: with two back buffers the links run front, first, second, front. Only
        // the first carries DDSCAPS_BACKBUFFER.
        prev->flipNext = root;
    } else if (cube) {
        // The first face asked for is the root; every face carries its own face bit.
        for (int f = 0; f < kCubeFaces; ++f) {
            if (!(plan.caps2 & kFaceBits[f])) continue;
            const DWORD caps2 = DDSCAPS2_CUBEMAP | kFaceBits[f] | manage;
            SurfaceObject* s = make(plan.width, plan.height, baseCaps, caps2);
            s->face = f;
            mipChain(s, caps2);
            if (!root) root = s;
            // Only the root's table is filled. If +Y and -Z are requested, +Y is the root and
            // slots 2 and 5 are set, the others being left alone.
            root->faces[static_cast<size_t>(f)] = s;
        }
        // Each face was added before its own levels, so a level already has the right face when
        // the outer loop reaches it.
        for (SurfaceObject* s : family.all)  // levels of the faces know their face too
            for (SurfaceObject* l = s->mipNext; l; l = l->mipNext) l->face = s->face;
    } else {
        root = make(plan.width, plan.height, baseCaps | (plan.primary ? DDSCAPS_VISIBLE : 0), plan.caps2);
        mipChain(root, plan.caps2);
    }

    // 64 bits are needed: six 16384x16384 faces at 4 bytes a pixel take 6442450944 bytes, more
    // than 32 bits can hold.
    uint64_t bytes = 0;
    if (!plan.desktopPrimary)
        for (SurfaceObject* s : family.all) bytes += s->ByteSize();
    Where where = Where::System;
    hr = Place(card, plan.caps, plan.caps2, plan.desktopPrimary, bytes, &where);
    if (FAILED(hr)) return hr;

    // Host memory for every surface (the desktop's pixels are made on demand).
    if (!plan.desktopPrimary) {
        for (SurfaceObject* s : family.all) {
            PixelMemory m = PixelMemory::Allocate(s->ByteSize());
            if (!m.data) return DDERR_OUTOFMEMORY;
            s->SetMemory(std::move(m));
        }
    }
    std::optional<PoolId> pool;
    if (where == Where::Local) pool = (plan.caps & DDSCAPS_ZBUFFER) ? PoolId::ZBuffer : PoolId::Video;
    if (where == Where::Agp) pool = PoolId::Agp;
    // Charged once for the whole group, after every allocation has succeeded, so running out of
    // host memory leaves the pool's count untouched.
    if (pool && !card.Charge(*pool, bytes)) return DDERR_OUTOFVIDEOMEMORY;

    for (SurfaceObject* s : family.all) {
        s->SetPlacement(ToPlacement(where), PlacementCaps(where));
        s->pool = pool;
        s->charged = pool.has_value();
        s->primary = plan.primary && s == root;
        s->desktopPrimary = plan.desktopPrimary;
        s->modeSerial = card.modeSerial;
        // Members are held by the root and start with no references of their own, while the root
        // keeps the count it was created with.
        if (s != root) {
            s->root = root;
            s->heldByRoot = true;
            s->SetRefCount(0);
            root->members.push_back(s);
        }
        card.surfaces.push_back(s);
    }
    // Remembers the memory the root starts with, since a flip exchanges Bits() between the
    // surfaces of a chain.
    root->gdiMemory = root->Bits();
    if (desc.dwFlags & DDSD_CKSRCBLT) root->sourceKey = desc.ddckCKSrcBlt;
    if (desc.dwFlags & DDSD_CKDESTBLT) root->destKey = desc.ddckCKDestBlt;
    // From here on Check answers another primary request on this object with
    // DDERR_PRIMARYSURFACEALREADYEXISTS.
    if (plan.primary) dd.primary = root;
    *out = family.Take();
    return DD_OK;
}

}  // namespace varnel::ddraw
