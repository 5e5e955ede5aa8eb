// IDirectDrawSurface7: lifetime of simple and complex surfaces, attachments, Lock and Unlock,
// Blt, Flip, lost surfaces and Restore, clippers, palettes and colour keys.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ddraw/blit.h"
#include "ddraw/objects.h"
#include "win32/services.h"

namespace varnel::ddraw {

// One set of hooks serves every surface. They are told of a surface's destruction and of each
// coming access to its pixels, may refuse a Lock, and may take over running bands of work. Each
// hook is tested before its call, so a set with empty members is valid and the surfaces then work
// by themselves.
SurfaceHooks g_hooks;

void SetSurfaceHooks(const SurfaceHooks& hooks) { g_hooks = hooks; }

namespace {

constexpr DWORD kFaceBits[kCubeFaces] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX,
                                         DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                         DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};

// A rectangle with its corners in order. Coordinates stay within 2^24 of the origin, so that
// the arithmetic of clipping and stretching cannot overflow.
bool WellFormed(const RECT& r) {
    constexpr LONG kLimit = 1 << 24;
    // The comparisons are strict, so a rectangle with no width or no height is refused just like a
    // reversed one.
    return r.left < r.right && r.top < r.bottom && r.left > -kLimit && r.top > -kLimit && r.right < kLimit &&
           r.bottom < kLimit;
}
bool Inside(const RECT& r, uint32_t width, uint32_t height) {
    // The edges are widened to 64 bits because comparing a signed LONG with an unsigned width
    // directly would turn negative values into huge ones.
    return r.left >= 0 && r.top >= 0 && static_cast<int64_t>(r.right) <= width && static_cast<int64_t>(r.bottom) <= height;
}
// Rectangles that do not meet give a result with reversed edges, which Empty recognises; test for
// that before using the result.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

ColourKey KeyOf(const std::optional<DDCOLORKEY>& k) {
    ColourKey key;
    // A surface without a key yields a default ColourKey, while a set key is switched on with both
    // ends of its range.
    if (k) key = {true, k->dwColorSpaceLowValue, k->dwColorSpaceHighValue};
    return key;
}

}  // namespace

// -- Pixel memory --

void PixelMemory::Free::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }

// Returns zeroed memory aligned to 64 bytes, or an object with null data when the allocation
// fails, so callers must test data. At least four bytes are allocated even for a request of zero,
// while the recorded size stays the requested one.
PixelMemory PixelMemory::Allocate(size_t bytes) {
    PixelMemory m;
    // The alignment given here has to match the one in the deleter, because aligned new and delete
    // must be paired. The nothrow form turns exhaustion into a null pointer instead of an
    // exception.
    auto* p = static_cast<uint8_t*>(::operator new[](std::max<size_t>(bytes, 4), std::align_val_t{64}, std::nothrow));
    if (!p) return m;
    std::memset(p, 0, std::max<size_t>(bytes, 4));
    m.data.reset(p);
    m.bytes = bytes;
    return m;
}

// -- Records --

void Surface::MarkChanged() { version_ = NextVersion(); }

IDirectDrawSurface7* Surface::Interface() { return static_cast<SurfaceObject*>(this); }

// The downcast is unchecked here and in the accessors below; they rely on every Surface being the
// base of a SurfaceObject.
Surface* Surface::AttachedDepth() const { return static_cast<const SurfaceObject*>(this)->depth; }

// A surface's own palette wins over that of its root. A member of a complex surface without one
// therefore follows the root's palette, and a lone surface without one gets null.
Palette* Surface::AttachedPalette() const {
    const auto* s = static_cast<const SurfaceObject*>(this);
    if (s->palette) return s->palette;
    return s->root ? s->root->palette : nullptr;
}

Surface* Surface::NextMipLevel() const { return static_cast<const SurfaceObject*>(this)->mipNext; }

Surface* Surface::CubeFace(int face) const {
    if (face < 0 || face >= kCubeFaces) return nullptr;
    const auto* s = static_cast<const SurfaceObject*>(this);
    // The faces are looked up in the root's array, so the question can be put to any member and
    // gets the same answer.
    const SurfaceObject* top = s->root ? s->root : s;
    return top->faces[static_cast<size_t>(face)];
}

Surface* SurfaceOf(IDirectDrawSurface7* surface) { return SurfaceObjectOf(surface); }

// Null and pointers to objects of another class both give null, which the methods taking a surface
// argument turn into an error.
SurfaceObject* SurfaceObjectOf(IDirectDrawSurface7* surface) {
    return surface ? dynamic_cast<SurfaceObject*>(surface) : nullptr;
}

// -- Lifetime --

SurfaceObject::SurfaceObject(DirectDrawObject& dd, uint32_t width, uint32_t height, pixel::Format format,
                             const DDPIXELFORMAT& pf, DWORD caps, DWORD caps2) {
    owner_ = &dd;
    // The surface keeps its DirectDraw object alive; the matching Release is the last step of the
    // destructor.
    dd.AddRef();
    width_ = width;
    height_ = height;
    format_ = format;
    pixelFormat_ = pf;
    // The size field is set here whatever the caller's copy held, so GetPixelFormat and
    // DescribeSurface hand out a valid structure.
    pixelFormat_.dwSize = sizeof(DDPIXELFORMAT);
    caps_ = caps;
    caps2_ = caps2;
    // Rows start on four-byte boundaries; rows of blocks are multiples of eight bytes already.
    pitch_ = static_cast<ptrdiff_t>((pixel::RowBytes(format, width) + 3) & ~size_t{3});
    version_ = NextVersion();
}

SurfaceObject::~SurfaceObject() {
    // The hook runs first, while the links, memory and owner are still in place for it to look at.
    if (g_hooks.destroyed) g_hooks.destroyed(*this);
    // Members still referenced by the program live on as surfaces of their own.
    const std::vector<SurfaceObject*> family = members;
    // The members are set free in three passes over all of them: first from the root, then from
    // each other, and only then are the unreferenced ones deleted. Deleting during an earlier pass
    // would leave siblings with links to a dead surface.
    for (SurfaceObject* m : family) {
        m->heldByRoot = false;
        m->root = nullptr;
    }
    for (SurfaceObject* m : family) {
        // A surviving back buffer or mip level becomes a surface with no chain, so a later Flip on
        // it returns DDERR_NOTFLIPPABLE.
        m->flipNext = m->mipNext = nullptr;
        m->faces = {};
    }
    // Release does not delete a member held by its root, even at a count of zero, so those members
    // are deleted here. The others now delete themselves at their last Release.
    for (SurfaceObject* m : family)
        if (m->RefCountNow() == 0) delete m;
    if (depth) {
        // The back link is cleared before the Release, which may destroy the depth surface.
        depth->depthOwner = nullptr;
        depth->Release();
    }
    if (palette) {
        // SetEntries walks the palette's users, so this surface has to leave that set before it
        // disappears.
        palette->users.erase(this);
        palette->Release();
    }
    if (clipper) clipper->Release();
    if (dc) ReleaseDC(dc);
    // MarkLost has already returned the charge of a lost surface and cleared the flag; testing it
    // keeps the same bytes from being returned twice.
    if (charged && pool) DD().card.Uncharge(*pool, ByteSize());
    // The reference is taken to a local and released last, because that Release may destroy the
    // DirectDraw object through which the card and the primary pointer are reached.
    DirectDrawObject& dd = DD();
    if (dd.primary == this) dd.primary = nullptr;
    auto& list = dd.card.surfaces;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    dd.Release();
}

HRESULT SurfaceObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDrawSurface7) {
        AddRef();
        *ppvObj = static_cast<IDirectDrawSurface7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG SurfaceObject::AddRef() { return refs_.Add(); }

ULONG SurfaceObject::Release() {
    bool gone = false;
    const ULONG n = refs_.Drop(&gone, "surface");
    // A member of a complex surface can drop to zero references and still exist, since its root
    // keeps it. GetAttachedSurface can then hand it out again with a new reference, and the root's
    // destructor deletes it in the end.
    if (gone && !heldByRoot) delete this;
    return n;
}

// Can be called on any member: the root comes first, followed by its members. The result is a
// copy, not a view of the member list.
std::vector<SurfaceObject*> SurfaceObject::Family() {
    SurfaceObject& top = Top();
    std::vector<SurfaceObject*> all{&top};
    all.insert(all.end(), top.members.begin(), top.members.end());
    return all;
}

// The links form a ring, so the walk ends on coming back to the starting surface, or at a null
// link for a surface outside any chain. From the front of a ring F, A, B the result is F, A, B;
// from A it is A, B, F.
std::vector<SurfaceObject*> SurfaceObject::FlipChain() {
    std::vector<SurfaceObject*> chain{this};
    for (SurfaceObject* s = flipNext; s && s != this; s = s->flipNext) chain.push_back(s);
    return chain;
}

// The pitch includes the padding that ends each row on a four-byte boundary: rows of 10 bytes take
// 12, so four of them need 48. RowCount is used instead of the height because compressed formats
// store rows of blocks.
size_t SurfaceObject::ByteSize() const {
    return static_cast<size_t>(pitch_) * pixel::RowCount(format_, height_);
}

void SurfaceObject::SetMemory(PixelMemory m) {
    memory = std::move(m);
    // bits_ is a raw copy of the pointer that memory owns, so it has to be renewed whenever the
    // memory is replaced.
    bits_ = memory.data.get();
}

// Swaps the pixels while both surface objects keep their identity, so interface pointers held by
// the program stay valid and see the other contents. The sizes are not compared here; the two
// surfaces must have the same layout.
void SurfaceObject::ExchangeMemory(SurfaceObject& other) {
    std::swap(memory, other.memory);
    bits_ = memory.data.get();
    other.bits_ = other.memory.data.get();
}

void SurfaceObject::MarkLost() {
    // A repeated call must not return the video memory charge again.
    if (lost_) return;
    lost_ = true;
    // The charge goes back to the card but the pixel memory is kept; Restore charges the card anew
    // and clears that same memory.
    if (charged && pool) DD().card.Uncharge(*pool, ByteSize());
    charged = false;
}

// Has to be called before the pixels are read or written, with the kind of access to come, so that
// a hook can act on them first.
void SurfaceObject::NotifyAccess(Access access) {
    if (g_hooks.beforeAccess) g_hooks.beforeAccess(*this, access);
}

// Runs the job once for each index from 0 to count - 1. Without a hook this happens in order on
// the calling thread. A job must not depend on that order, since a hook decides for itself how the
// bands are run.
void SurfaceObject::RunBands(int count, const std::function<void(int)>& job) {
    if (g_hooks.runBands) {
        g_hooks.runBands(*this, count, job);
        return;
    }
    for (int i = 0; i < count; ++i) job(i);
}

bool SurfaceObject::VisibleFullScreen() const {
    // A windowed desktop primary does not count, which is why callers that also serve window mode
    // test desktopPrimary separately.
    return primary && !desktopPrimary && !lost_ && DD().HoldsDisplay();
}

// -- Description --

void DescribeSurface(const SurfaceObject& s, DDSURFACEDESC2* desc) {
    // Clearing the structure also wipes the size its caller filled in, so the size is written
    // again at once. Callers have to check it beforehand.
    std::memset(desc, 0, sizeof(DDSURFACEDESC2));
    desc->dwSize = sizeof(DDSURFACEDESC2);
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc->dwWidth = s.Width();
    desc->dwHeight = s.Height();
    // Pitch and linear size share storage in the structure, so exactly one is written and the flag
    // tells the reader which.
    if (pixel::IsCompressed(s.Format())) {
        desc->dwFlags |= DDSD_LINEARSIZE;
        desc->dwLinearSize = static_cast<DWORD>(s.ByteSize());
    } else {
        desc->dwFlags |= DDSD_PITCH;
        desc->lPitch = static_cast<LONG>(s.Pitch());
    }
    // The count is given on the front surface only and leaves that surface out: a front with two
    // back buffers reports 2.
    if (s.flipNext && !s.root) {
        DWORD n = 0;
        for (const SurfaceObject* b = s.flipNext; b && b != &s; b = b->flipNext) ++n;
        desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc->dwBackBufferCount = n;
    }
    if (s.Caps() & DDSCAPS_MIPMAP) {
        // The count starts at 1 for the surface itself and follows the smaller levels. In a chain
        // of three, the top level reports 3 and the next one 2.
        DWORD n = 1;
        for (const SurfaceObject* l = s.mipNext; l; l = l->mipNext) ++n;
        desc->dwFlags |= DDSD_MIPMAPCOUNT;
        desc->dwMipMapCount = n;
    }
    if (s.sourceKey) {
        desc->dwFlags |= DDSD_CKSRCBLT;
        desc->ddckCKSrcBlt = *s.sourceKey;
    }
    if (s.destKey) {
        desc->dwFlags |= DDSD_CKDESTBLT;
        desc->ddckCKDestBlt = *s.destKey;
    }
    desc->ddpfPixelFormat = s.PixelFormat();
    desc->ddsCaps.dwCaps = s.Caps();
    desc->ddsCaps.dwCaps2 = s.Caps2();
}

HRESULT SurfaceObject::GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) {
    if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    DescribeSurface(*this, lpDDSurfaceDesc);
    return DD_OK;
}

HRESULT SurfaceObject::GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) {
    if (!lpDDPixelFormat) return DDERR_INVALIDPARAMS;
    *lpDDPixelFormat = pixelFormat_;
    return DD_OK;
}

HRESULT SurfaceObject::GetCaps(LPDDSCAPS2 lpDDSCaps) {
    if (!lpDDSCaps) return DDERR_INVALIDPARAMS;
    *lpDDSCaps = DDSCAPS2{caps_, caps2_, 0, 0};
    return DD_OK;
}

HRESULT SurfaceObject::GetDDInterface(LPVOID* lplpDD) {
    if (!lplpDD) return DDERR_INVALIDPARAMS;
    // The caller receives a reference of its own and has to release it.
    DD().AddRef();
    *lplpDD = static_cast<IDirectDraw7*>(&DD());
    return DD_OK;
}

// -- Attachments --

HRESULT SurfaceObject::GetAttachedSurface(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) {
    if (!lplpDDAttachedSurface) return DDERR_INVALIDPARAMS;
    *lplpDDAttachedSurface = nullptr;
    if (!lpDDSCaps) return DDERR_INVALIDPARAMS;
    const DDSCAPS2 want = *lpDDSCaps;
    // Candidates in order: the next mip level, the next surface of a flipping chain, the other
    // faces of a cube map, the attached Z-buffer.
    std::vector<SurfaceObject*> candidates;
    if (mipNext) candidates.push_back(mipNext);
    if (flipNext) candidates.push_back(flipNext);
    // Only the root offers the faces as attachments; a member that is a face does not list its
    // siblings.
    if (!root)
        for (SurfaceObject* f : faces)
            if (f && f != this) candidates.push_back(f);
    if (depth) candidates.push_back(depth);
    for (SurfaceObject* c : candidates) {
        // Every requested bit must be present, while extra bits on the candidate do no harm. A
        // request with no bits set therefore matches the first candidate.
        if ((c->caps_ & want.dwCaps) != want.dwCaps || (c->caps2_ & want.dwCaps2) != want.dwCaps2) continue;
        c->AddRef();
        *lplpDDAttachedSurface = c;
        return DD_OK;
    }
    return DDERR_NOTFOUND;
}

HRESULT SurfaceObject::EnumAttachedSurfaces(LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) {
    if (!lpEnumSurfacesCallback) return DDERR_INVALIDPARAMS;
    std::vector<SurfaceObject*> attached;
    if (mipNext) attached.push_back(mipNext);
    // The last back buffer links back to the front. Leaving the front out lets a program that
    // enumerates recursively from its callback come to an end; GetAttachedSurface does follow that
    // link.
    if (flipNext && flipNext != &Top()) attached.push_back(flipNext);
    if (!root)
        for (SurfaceObject* f : faces)
            if (f && f != this) attached.push_back(f);
    if (depth) attached.push_back(depth);
    for (SurfaceObject* s : attached) {
        s->AddRef();  // the callback owns this reference
        DDSURFACEDESC2 d;
        DescribeSurface(*s, &d);
        if (lpEnumSurfacesCallback(s, &d, lpContext) == DDENUMRET_CANCEL) break;
    }
    return DD_OK;
}

HRESULT SurfaceObject::AddAttachedSurface(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) {
    SurfaceObject* z = SurfaceObjectOf(lpDDSAttachedSurface);
    if (!z) return DDERR_INVALIDPARAMS;
    // Only Z-buffers are attached by hand; everything else belongs to a complex surface.
    if (z == this || !(z->caps_ & DDSCAPS_ZBUFFER) || (caps_ & DDSCAPS_ZBUFFER)) return DDERR_CANNOTATTACHSURFACE;
    // The depth surface must come from the same DirectDraw object and match in both dimensions
    // exactly; a larger one is refused too.
    if (&z->DD() != &DD() || z->width_ != width_ || z->height_ != height_) return DDERR_CANNOTATTACHSURFACE;
    // The pairing is one to one: a surface has at most one depth surface, and a depth surface at
    // most one owner. The two pointers are set and cleared together.
    if (depth || z->depthOwner) return DDERR_SURFACEALREADYATTACHED;
    // Only the link to the depth surface carries a reference. The link back does not, as two
    // counted links would keep both surfaces alive forever.
    z->AddRef();
    z->depthOwner = this;
    depth = z;
    return DD_OK;
}

HRESULT SurfaceObject::DeleteAttachedSurface(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) {
    if (dwFlags != 0) return DDERR_INVALIDPARAMS;
    SurfaceObject* z = SurfaceObjectOf(lpDDSAttachedSurface);
    if (lpDDSAttachedSurface && !z) return DDERR_INVALIDPARAMS;
    if (z && z != depth) {
        // Parts of a complex surface are attached but cannot be taken off, so they get a different
        // error from surfaces that were not attached at all.
        const bool implicit = z == mipNext || z == flipNext || std::find(faces.begin(), faces.end(), z) != faces.end();
        return implicit ? DDERR_CANNOTDETACHSURFACE : DDERR_SURFACENOTATTACHED;
    }
    if (!depth) return DDERR_SURFACENOTATTACHED;  // a null surface detaches all, and there is none
    SurfaceObject* d = depth;
    // Both links are cleared before the Release, which may delete the depth surface.
    depth = nullptr;
    d->depthOwner = nullptr;
    d->Release();
    return DD_OK;
}

// -- Lock and Unlock --

HRESULT SurfaceObject::Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) {
    constexpr DWORD kKnown = DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK | DDLOCK_NOOVERWRITE |
                             DDLOCK_DISCARDCONTENTS | DDLOCK_DONOTWAIT;
    if (!lpDDSurfaceDesc || lpDDSurfaceDesc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    if ((dwFlags & ~kKnown) || ((dwFlags & DDLOCK_READONLY) && (dwFlags & DDLOCK_WRITEONLY)) ||
        ((dwFlags & DDLOCK_WAIT) && (dwFlags & DDLOCK_DONOTWAIT)))
        return DDERR_INVALIDPARAMS;
    // The card is synchronised before lost_ is read; Blt, Flip, IsLost and Restore keep the same
    // order.
    DD().card.Sync();
    if (lost_) return DDERR_SURFACELOST;
    if (locked_ || dc) return DDERR_SURFACEBUSY;
    // The hook is asked after the surface's own checks and before any state changes, so a refusal
    // leaves the surface unlocked.
    if (g_hooks.mayLock)
        if (const HRESULT refused = g_hooks.mayLock(*this); FAILED(refused)) return refused;
    RECT r{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (lpDestRect) {
        r = *lpDestRect;
        if (!WellFormed(r) || !Inside(r, width_, height_)) return DDERR_INVALIDRECT;
        // A rectangle starts on a whole block, pair or byte of its format.
        const pixel::FormatInfo& info = pixel::Info(format_);
        // Only the top left corner has to fall on a block, because that is where the returned
        // pointer starts. A left edge of 4 is accepted and 6 is refused; the right and bottom
        // edges are free.
        if (info.kind == pixel::Kind::Compressed && (r.left % 4 || r.top % 4)) return DDERR_INVALIDRECT;
        if ((info.kind == pixel::Kind::Yuv || format_ == pixel::Format::P4) && r.left % 2) return DDERR_INVALIDRECT;
    }
    // A desktop primary gets pixel memory of its own only on demand. This must come before the
    // address is computed below, as bits_ may still be null.
    if (desktopPrimary && !EnsureDesktopMemory()) return DDERR_OUTOFMEMORY;
    // Without the read-only flag the lock counts as a write, even if the program then changes
    // nothing.
    NotifyAccess((dwFlags & DDLOCK_READONLY) ? Access::Read : Access::Write);
    DescribeSurface(*this, lpDDSurfaceDesc);
    lpDDSurfaceDesc->dwFlags |= DDSD_LPSURFACE;
    const pixel::FormatInfo& info = pixel::Info(format_);
    // At 32 bits per pixel with a pitch of 2560, the corner (10, 2) lies at 2 * 2560 + 40 = 5160.
    // In a compressed format with 8-byte blocks, the corner (12, 8) is in block row 2 and block
    // column 3, giving 2 * pitch + 24.
    size_t offset = static_cast<size_t>(pitch_) * static_cast<size_t>(info.kind == pixel::Kind::Compressed ? r.top / 4 : r.top);
    if (info.kind == pixel::Kind::Compressed) offset += size_t(r.left / 4) * info.blockBytes;
    else offset += pixel::RowBytes(format_, static_cast<uint32_t>(r.left));
    lpDDSurfaceDesc->lpSurface = bits_ + offset;
    // The lock is recorded only once nothing can fail any more. Unlock needs the rectangle and the
    // flags to check its argument and to decide what to show.
    locked_ = true;
    lockRect = r;
    lockFlags = dwFlags;
    return DD_OK;
}

HRESULT SurfaceObject::Unlock(LPRECT lpRect) {
    if (!locked_) return DDERR_NOTLOCKED;
    // A null rectangle releases whatever was locked. A different rectangle is refused, and the
    // surface stays locked.
    if (lpRect && !SameRect(*lpRect, lockRect)) return DDERR_INVALIDRECT;
    locked_ = false;
    // A read-only lock changed nothing, so the version stays as it was and nothing is shown again.
    if (lockFlags & DDLOCK_READONLY) return DD_OK;
    Touch();
    if (desktopPrimary || VisibleFullScreen()) PresentSurfaceRect(*this, &lockRect);
    return DD_OK;
}

// -- Blt --

HRESULT SurfaceObject::Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags,
                           LPDDBLTFX lpDDBltFx) {
    constexpr DWORD kKnown = DDBLT_COLORFILL | DDBLT_DDFX | DDBLT_KEYDEST | DDBLT_KEYSRC | DDBLT_ROP | DDBLT_WAIT |
                             DDBLT_DEPTHFILL | DDBLT_DONOTWAIT;
    if ((dwFlags & ~kKnown) || ((dwFlags & DDBLT_WAIT) && (dwFlags & DDBLT_DONOTWAIT))) return DDERR_INVALIDPARAMS;
    const bool colourFill = dwFlags & DDBLT_COLORFILL, depthFill = dwFlags & DDBLT_DEPTHFILL;
    const bool fill = colourFill || depthFill;
    if (colourFill && depthFill) return DDERR_INVALIDPARAMS;
    if (lpDDBltFx && lpDDBltFx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    // A fill takes its value from the effects structure and has no source, so that structure is
    // required and a source surface, source rectangle or colour key is refused.
    if (fill && (!lpDDBltFx || lpDDSrcSurface || lpSrcRect || (dwFlags & (DDBLT_KEYSRC | DDBLT_KEYDEST))))
        return DDERR_INVALIDPARAMS;
    SurfaceObject* src = SurfaceObjectOf(lpDDSrcSurface);
    // Catches both a missing source and a pointer that is not one of these surfaces.
    if (!fill && !src) return DDERR_INVALIDPARAMS;
    if (dwFlags & (DDBLT_DDFX | DDBLT_ROP)) return DDERR_UNSUPPORTED;
    DD().card.Sync();
    if (lost_ || (src && src->lost_)) return DDERR_SURFACELOST;
    if (locked_ || dc || (src && (src->locked_ || src->dc))) return DDERR_SURFACEBUSY;

    const RECT whole{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    const RECT dst = lpDestRect ? *lpDestRect : whole;
    const RECT srcRect = src ? (lpSrcRect ? *lpSrcRect : RECT{0, 0, static_cast<LONG>(src->width_), static_cast<LONG>(src->height_)})
                             : RECT{};
    // The source rectangle must lie within its surface even when a clipper is set, since clipping
    // applies to the destination alone.
    if (!WellFormed(dst) || (src && (!WellFormed(srcRect) || !Inside(srcRect, src->width_, src->height_))))
        return DDERR_INVALIDRECT;
    // With a clipper the destination may reach beyond the surface and is cut to the clip area;
    // without one it must lie inside.
    RECT clip = whole;
    if (clipper) {
        RECT windowArea;
        if (!clipper->ClipRect(&windowArea)) return DDERR_NOCLIPLIST;
        // The window's area is in screen coordinates, which are the desktop primary's own. For
        // other surfaces the clipper must have a window, but its area is not applied. A 1024 by
        // 768 desktop and a window area {900, 700, 1100, 800} give {900, 700, 1024, 768}.
        if (desktopPrimary) clip = Intersect(clip, windowArea);
    } else if (!Inside(dst, width_, height_)) {
        return DDERR_INVALIDRECT;
    }

    ColourKey srcKey, dstKey;
    if (dwFlags & DDBLT_KEYSRC) {
        // The source key belongs to the source surface and the destination key below to this one;
        // asking for a key that was not set is an error.
        if (!src->sourceKey) return DDERR_NOCOLORKEY;
        srcKey = KeyOf(src->sourceKey);
    }
    if (dwFlags & DDBLT_KEYDEST) {
        if (!destKey) return DDERR_NOCOLORKEY;
        // The path that draws into the window takes a source key but no destination key.
        if (desktopPrimary) return DDERR_UNSUPPORTED;
        dstKey = KeyOf(destKey);
    }
    if (colourFill && (pixel::IsDepth(format_))) return DDERR_INVALIDPIXELFORMAT;
    if (colourFill && pixel::IsCompressed(format_)) return DDERR_UNSUPPORTED;
    if (depthFill && !pixel::IsDepth(format_)) return DDERR_INVALIDPIXELFORMAT;
    const Palette* srcPalette = src ? src->AttachedPalette() : nullptr;
    if (src && !srcPalette && desktopPrimary) srcPalette = AttachedPalette();  // the display's palette
    if (src) {
        // The format check comes before the access notices and before any pixel is written, so a
        // refused blit leaves both surfaces as they were.
        const HRESULT hr = CheckBlit(format_, src->format_, srcPalette != nullptr, srcKey.on, dstKey.on);
        if (FAILED(hr)) return hr;
    }

    // Both notices precede the drawing below, including the drawing into the window, which reads
    // the source as well.
    if (src) src->NotifyAccess(Access::Read);
    NotifyAccess(Access::Write);
    const RECT affected = Intersect(dst, clip);
    if (desktopPrimary) {
        // The desktop shows through the window: the blit lands in its client framebuffer (and
        // in the desktop's pixels too once a program has read them).
        PresentBlitToDesktop(*this, dst, clip, src, srcRect, srcKey, fill ? lpDDBltFx->dwFillColor : 0);
    }
    // A desktop primary that was not given memory has no pixels here, and its blit is complete
    // once it is in the window.
    if (bits_) {
        const ImageView view{bits_, pitch_, width_, height_, format_, AttachedPalette() ? AttachedPalette()->Argb() : nullptr};
        if (colourFill) {
            if (!Empty(affected)) FillRect(view, affected, lpDDBltFx->dwFillColor);
        } else if (depthFill) {
            if (!Empty(affected)) FillDepth(view, pixelFormat_, affected, lpDDBltFx->dwFillDepth);
        } else {
            const ImageView sv{src->bits_, src->pitch_, src->width_, src->height_, src->format_,
                               srcPalette ? srcPalette->Argb() : nullptr};
            // The full destination is passed along with the clip, not the cut rectangle, because
            // the two full rectangles set the scale. Pairing a destination cut from 100 columns to
            // 50 with all 100 source columns would squeeze the picture instead of cropping it.
            BlitRect(view, dst, clip, sv, srcRect, srcKey, dstKey);
        }
    }
    Touch();
    // A full-screen front buffer is shown from its own pixels, so this has to follow the blit. The
    // window case has already been drawn above.
    if (VisibleFullScreen() && !Empty(affected)) PresentSurfaceRect(*this, &affected);
    // A blit from another surface to the primary counts as a presented frame; a fill does not.
    if (src && (primary || desktopPrimary)) {
        win32::FramePresented();
        AfterFramePresented();
    }
    return DD_OK;
}

HRESULT SurfaceObject::GetBltStatus(DWORD dwFlags) {
    if (dwFlags != DDGBS_CANBLT && dwFlags != DDGBS_ISBLTDONE) return DDERR_INVALIDPARAMS;
    DD().card.Sync();
    // Blits finish before Blt returns.
    return lost_ ? DDERR_SURFACELOST : DD_OK;
}

// -- Flip --

HRESULT SurfaceObject::Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) {
    if (dwFlags & ~(DDFLIP_WAIT | DDFLIP_NOVSYNC | DDFLIP_DONOTWAIT)) return DDERR_INVALIDPARAMS;
    if ((dwFlags & DDFLIP_WAIT) && (dwFlags & DDFLIP_DONOTWAIT)) return DDERR_INVALIDPARAMS;
    // A flip can be asked only of the front of a chain: back buffers have a root and are refused.
    if (!flipNext || root) return DDERR_NOTFLIPPABLE;
    DD().card.Sync();
    const std::vector<SurfaceObject*> chain = FlipChain();
    SurfaceObject* target = nullptr;
    if (lpDDSurfaceTargetOverride) {
        target = SurfaceObjectOf(lpDDSurfaceTargetOverride);
        // The override must be another surface of this same chain.
        if (!target || target == this || std::find(chain.begin(), chain.end(), target) == chain.end())
            return DDERR_INVALIDPARAMS;
    }
    // The whole chain is checked before any memory moves, so a failure cannot leave it half
    // rotated.
    for (SurfaceObject* s : chain) {
        if (s->lost_) return DDERR_SURFACELOST;
        if (s->locked_ || s->dc) return DDERR_SURFACEBUSY;
    }
    // Chains that are not the primary can flip without holding the display.
    if (primary && !DD().HoldsDisplay()) return DDERR_NOEXCLUSIVEMODE;

    for (SurfaceObject* s : chain) s->NotifyAccess(Access::Write);
    if (target) {
        // With an override only two surfaces trade memory; the other back buffers keep theirs.
        ExchangeMemory(*target);
    } else {
        // The front takes the first back buffer's memory, each back buffer the next one's, and
        // the last back buffer the old front's.
        PixelMemory first = std::move(chain[0]->memory);
        // With memories A, B, C on the front and two back buffers, the loop leaves B, C and the
        // line after it puts A last. The old front's memory was moved out beforehand because the
        // first step overwrites it. SetMemory renews each surface's bits_ on the way.
        for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->SetMemory(std::move(chain[i + 1]->memory));
        chain.back()->SetMemory(std::move(first));
    }
    for (SurfaceObject* s : chain) s->Touch();
    if (VisibleFullScreen()) {
        // The request to skip the wait counts only if the driver's capabilities offer it;
        // otherwise the flip waits for the vertical blank as usual.
        const bool noVsync = (dwFlags & DDFLIP_NOVSYNC) && (DD().card.driver.halCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC);
        if (!noVsync) win32::WaitForVerticalBlank();
        PresentSurfaceRect(*this, nullptr);
        win32::FramePresented();
        AfterFramePresented();
    }
    return DD_OK;
}

HRESULT SurfaceObject::GetFlipStatus(DWORD dwFlags) {
    if (dwFlags != DDGFS_CANFLIP && dwFlags != DDGFS_ISFLIPDONE) return DDERR_INVALIDPARAMS;
    if (!flipNext) return DDERR_NOTFLIPPABLE;
    return lost_ ? DDERR_SURFACELOST : DD_OK;
}

// -- Lost surfaces --

HRESULT SurfaceObject::IsLost() {
    DD().card.Sync();
    return lost_ ? DDERR_SURFACELOST : DD_OK;
}

HRESULT SurfaceObject::Restore() {
    // A complex surface is restored as a whole, from any of its surfaces.
    if (root) return root->Restore();
    Card& card = DD().card;
    card.Sync();
    std::vector<SurfaceObject*> family = Family();
    // With nothing lost there is nothing to do, and success is returned without testing the
    // display mode or its owner.
    if (std::none_of(family.begin(), family.end(), [](SurfaceObject* s) { return s->lost_; })) return DD_OK;
    if (card.exclusiveOwner && card.exclusiveOwner != &DD()) return DDERR_NOEXCLUSIVEMODE;
    if (primary || desktopPrimary) {
        // A primary can come back only in the mode it is recorded with; after a mode change its
        // serial differs from the card's.
        if (modeSerial != card.modeSerial) return DDERR_WRONGMODE;
        if (desktopPrimary && DD().HoldsDisplay()) return DDERR_WRONGMODE;
        if (!desktopPrimary && flipNext && !DD().HoldsDisplay()) return DDERR_NOEXCLUSIVEMODE;
    }
    // Only the lost members are added up, since the others still hold their charge. The sum is
    // charged in one step to the root's pool, before any member changes, so running out of video
    // memory leaves every lost member lost.
    uint64_t bytes = 0;
    for (SurfaceObject* s : family)
        if (s->lost_ && s->pool) bytes += s->ByteSize();
    if (pool && bytes && !card.Charge(*pool, bytes)) return DDERR_OUTOFVIDEOMEMORY;
    for (SurfaceObject* s : family) {
        if (!s->lost_) continue;
        s->NotifyAccess(Access::Write);
        s->lost_ = false;
        // Records that the charge was taken again, so the destructor or a later MarkLost will
        // return it.
        s->charged = s->pool.has_value();
        // What a lost surface held is gone.
        if (s->bits_) std::memset(s->bits_, 0, s->ByteSize());
        s->Touch();
    }
    return DD_OK;
}

// -- Clipper, palette, colour keys --

HRESULT SurfaceObject::SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) {
    ClipperObject* c = lpDDClipper ? dynamic_cast<ClipperObject*>(lpDDClipper) : nullptr;
    if (lpDDClipper && !c) return DDERR_INVALIDPARAMS;
    // The new clipper is referenced before the old one is released. When the same clipper is set
    // again and this surface holds its last reference, the other order would destroy it.
    if (c) c->AddRef();
    if (clipper) clipper->Release();
    clipper = c;
    return DD_OK;
}

HRESULT SurfaceObject::GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) {
    if (!lplpDDClipper) return DDERR_INVALIDPARAMS;
    *lplpDDClipper = nullptr;
    if (!clipper) return DDERR_NOCLIPPERATTACHED;
    clipper->AddRef();
    *lplpDDClipper = clipper;
    return DD_OK;
}

HRESULT SurfaceObject::SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) {
    PaletteObject* p = lpDDPalette ? dynamic_cast<PaletteObject*>(lpDDPalette) : nullptr;
    if (lpDDPalette && !p) return DDERR_INVALIDPARAMS;
    if (p) {
        // A palette of 16 entries goes with 4-bit indices, one of 256 with 8-bit indices.
        const bool four = format_ == pixel::Format::P4, eight = format_ == pixel::Format::P8;
        // Only the 4-bit and 8-bit index formats accept a palette; any other format fails before a
        // reference is taken.
        if (!four && !eight) return DDERR_NOTPALETTIZED;
        if ((four && p->EntryCount() != 16) || (eight && p->EntryCount() != 256)) return DDERR_INVALIDPIXELFORMAT;
        p->AddRef();
        p->users.insert(this);
    }
    if (palette) {
        palette->users.erase(this);
        palette->Release();
    }
    palette = p;
    // Mip levels and faces without a palette of their own show the top level's.
    for (SurfaceObject* s : Family()) s->Touch();
    // A desktop primary without pixels of its own has nothing to redraw from, so the new colours
    // show with the next blit.
    if (VisibleFullScreen() || (desktopPrimary && bits_)) PresentSurfaceRect(*this, nullptr);
    return DD_OK;
}

HRESULT SurfaceObject::GetPalette(LPDIRECTDRAWPALETTE* lplpDDPalette) {
    if (!lplpDDPalette) return DDERR_INVALIDPARAMS;
    *lplpDDPalette = nullptr;
    if (!palette) return DDERR_NOPALETTEATTACHED;
    palette->AddRef();
    *lplpDDPalette = palette;
    return DD_OK;
}

namespace {
using KeySlot = std::optional<DDCOLORKEY> SurfaceObject::*;
// The key of one kind among the flags, or null for an invalid combination.
KeySlot KeyMember(DWORD flags) {
    // The colour space flag only says how the key is read, so it is masked out first. Naming both
    // the source and the destination key matches neither case and gives null.
    switch (flags & ~DDCKEY_COLORSPACE) {
    case DDCKEY_SRCBLT: return &SurfaceObject::sourceKey;
    case DDCKEY_DESTBLT: return &SurfaceObject::destKey;
    default: return nullptr;
    }
}
}  // namespace

HRESULT SurfaceObject::SetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) {
    if (dwFlags & ~(DDCKEY_COLORSPACE | DDCKEY_SRCBLT | DDCKEY_DESTBLT | DDCKEY_SRCOVERLAY | DDCKEY_DESTOVERLAY))
        return DDERR_INVALIDPARAMS;
    // Overlay keys are valid flags but not supported; testing them first gives that answer instead
    // of the invalid parameter that KeyMember would lead to.
    if (dwFlags & (DDCKEY_SRCOVERLAY | DDCKEY_DESTOVERLAY)) return DDERR_UNSUPPORTED;
    // A pointer to the member lets the rest of the method serve both keys with the same code.
    auto member = KeyMember(dwFlags);
    if (!member) return DDERR_INVALIDPARAMS;
    // A null key removes the stored one, and succeeds even if none was set.
    if (!lpDDColorKey) {
        (this->*member).reset();
        return DD_OK;
    }
    DDCOLORKEY key = *lpDDColorKey;
    // Without the colour space flag the key is a single colour and the high value passed in is
    // ignored: low 5 with high 9 is stored as 5 to 5. With the flag, 5 to 9 is kept as a range.
    if (!(dwFlags & DDCKEY_COLORSPACE)) key.dwColorSpaceHighValue = key.dwColorSpaceLowValue;
    if (key.dwColorSpaceHighValue < key.dwColorSpaceLowValue) return DDERR_INVALIDPARAMS;
    this->*member = key;
    return DD_OK;
}

HRESULT SurfaceObject::GetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) {
    if (!lpDDColorKey) return DDERR_INVALIDPARAMS;
    // The colour space flag is refused when reading; the stored low and high values show whether
    // the key is a range.
    if (dwFlags & DDCKEY_COLORSPACE) return DDERR_INVALIDPARAMS;
    auto member = KeyMember(dwFlags);
    if (!member) return DDERR_INVALIDPARAMS;
    if (!(this->*member)) return DDERR_NOCOLORKEY;
    *lpDDColorKey = *(this->*member);
    return DD_OK;
}

}  // namespace varnel::ddraw
