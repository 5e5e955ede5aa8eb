// GetDC and ReleaseDC on a surface: GDI draws into a device-independent bitmap selected into a
// memory DC; the bitmap starts as a copy of the surface's pixels and goes back into the surface
// when the DC is released. RGB surfaces use a 32-bit bitmap, 8-bit palettised ones an 8-bit
// bitmap whose colour table is the surface's palette (so GDI picks the nearest entry).
#include <algorithm>
#include <cstring>

#include "ddraw/objects.h"
#include "win32/core.h"

namespace varnel::ddraw {

namespace {

bool GdiDrawable(pixel::Format f) {
    const pixel::FormatInfo& i = pixel::Info(f);
    return f == pixel::Format::P8 || (i.kind == pixel::Kind::Rgb && i.bitsPerPixel % 8 == 0);
}

}  // namespace

HRESULT SurfaceObject::GetDC(HDC* lphDC) {
    if (!lphDC) return DDERR_INVALIDPARAMS;
    *lphDC = nullptr;
    DD().card.Sync();
    if (lost_) return DDERR_SURFACELOST;
    if (dc) return DDERR_DCALREADYCREATED;
    if (locked_) return DDERR_SURFACEBUSY;
    if (!GdiDrawable(format_)) return DDERR_CANTCREATEDC;
    if (g_hooks.mayLock)
        if (const HRESULT refused = g_hooks.mayLock(*this); FAILED(refused)) return refused;
    if (desktopPrimary && !EnsureDesktopMemory()) return DDERR_OUTOFMEMORY;
    NotifyAccess(Access::Write);

    const bool indexed = format_ == pixel::Format::P8;
    auto bitmap = std::make_unique<win32::GdiObject>();
    bitmap->type = win32::GdiType::Bitmap;
    win32::Dib& dib = bitmap->dib;
    dib.width = static_cast<int>(width_);
    dib.height = static_cast<int>(height_);
    dib.bpp = indexed ? 8 : 32;
    dib.stride = dib.width * dib.bpp / 8;  // a multiple of 4 for both depths
    dib.bits.resize(size_t(dib.stride) * height_);
    if (indexed) {
        const Palette* p = AttachedPalette();
        const uint32_t* argb = p ? p->Argb() : DefaultDisplayPalette();
        dib.colors.resize(256);
        for (int i = 0; i < 256; ++i)
            dib.colors[size_t(i)] = RGBQUAD{BYTE(argb[i]), BYTE(argb[i] >> 8), BYTE(argb[i] >> 16), 0};
    } else {
        dib.masks[0] = 0xFF0000;
        dib.masks[1] = 0x00FF00;
        dib.masks[2] = 0x0000FF;
    }
    // Bitmap rows are bottom-up.
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* src = bits_ + pitch_ * static_cast<ptrdiff_t>(y);
        uint8_t* dst = dib.bits.data() + size_t(dib.stride) * (height_ - 1 - y);
        if (indexed) {
            std::memcpy(dst, src, width_);
        } else {
            pixel::DecodeRow(format_, src, width_, reinterpret_cast<uint32_t*>(dst), nullptr);
        }
    }
    win32::State& state = win32::S();
    const HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(state.gdi.Add(std::move(bitmap)));
    const HDC hdc = CreateCompatibleDC(nullptr);
    if (!hdc || !SelectObject(hdc, handle)) {
        if (hdc) DeleteDC(hdc);
        DeleteObject(handle);
        return DDERR_CANTCREATEDC;
    }
    dc = hdc;
    dcBitmap = handle;
    *lphDC = hdc;
    return DD_OK;
}

HRESULT SurfaceObject::ReleaseDC(HDC hDC) {
    if (!dc) return DDERR_NODC;
    if (hDC != dc) return DDERR_INVALIDPARAMS;
    if (const win32::Dib* dib = win32::DibOf(dcBitmap);
        dib && dib->width == static_cast<int>(width_) && dib->height == static_cast<int>(height_) && bits_) {
        for (uint32_t y = 0; y < height_; ++y) {
            const uint8_t* src = dib->bits.data() + size_t(dib->stride) * (height_ - 1 - y);
            uint8_t* dst = bits_ + pitch_ * static_cast<ptrdiff_t>(y);
            if (format_ == pixel::Format::P8) std::memcpy(dst, src, width_);
            else pixel::EncodeRow(format_, reinterpret_cast<const uint32_t*>(src), width_, dst);
        }
    }
    DeleteDC(dc);
    DeleteObject(dcBitmap);
    dc = nullptr;
    dcBitmap = nullptr;
    Touch();
    if (desktopPrimary || VisibleFullScreen()) PresentSurfaceRect(*this, nullptr);
    return DD_OK;
}

}  // namespace varnel::ddraw
