// Writer for YUV 4:2:2 surfaces ('YUY2': Y0 U Y1 V; 'UYVY': U Y0 V Y1). U comes from the first
// pixel of each pair and V from the second; chroma is not averaged.
#include "stages.h"

namespace texture {

namespace {

inline BYTE Clamp(float v) { return v <= 0.0f ? 0 : v >= 255.0f ? 255 : (BYTE)v; }
inline BYTE LumaOf(const BYTE* p) { return Clamp(0.294f * p[2] + 0.588f * p[1] + 0.118f * p[0] + 0.5f); }
inline BYTE UOf(const BYTE* p) { return Clamp(128.0f - 0.171f * p[2] - 0.342f * p[1] + 0.513f * p[0] + 0.5f); }
inline BYTE VOf(const BYTE* p) { return Clamp(128.0f + 0.513f * p[2] - 0.428f * p[1] - 0.085f * p[0] + 0.5f); }

}  // namespace

void WriteYUVTexels(const BITMAP* bm, DWORD fourCC, BYTE* dst, LONG pitch) {
    if (fourCC != FOURCC_YUY2 && fourCC != FOURCC_UYVY) return;
    const bool yuy2 = fourCC == FOURCC_YUY2;
    const LONG pairs = (bm->bmWidth - 1) / 2 + 1;
    for (LONG r = 0; r < bm->bmHeight; ++r) {
        const BYTE* row = RowOf(bm, bm->bmHeight - 1 - r);
        BYTE* out = dst + (ptrdiff_t)pitch * r;
        for (LONG i = 0; i < pairs; ++i, out += 4) {
            // A row of odd width ends with a pair whose second pixel is its first (a 1x1 picture
            // thus gives Y U Y V from its one pixel).
            const BYTE* p0 = row + 6 * i;
            const BYTE* p1 = 2 * i + 1 < bm->bmWidth ? p0 + 3 : p0;
            const BYTE y0 = LumaOf(p0), u = UOf(p0), y1 = LumaOf(p1), v = VOf(p1);
            if (yuy2) {
                out[0] = y0, out[1] = u, out[2] = y1, out[3] = v;
            } else {
                out[0] = u, out[1] = y0, out[2] = v, out[3] = y1;
            }
        }
    }
}

}  // namespace texture

int CopyBitmapToYUVSurface(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm) {
    if (!surface || !texture::IsRGBBitmap(bm)) {
        texture::Log("CopyBitmapToYUVSurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth != (DWORD)bm->bmWidth ||
        desc.dwHeight != (DWORD)bm->bmHeight) {
        texture::Log("CopyBitmapToYUVSurface : Bitmap and surface dimensions do not match. Aborting copy.\n");
        return 0;
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr)) || !lock.lpSurface) {
        texture::Log("CopyBitmapToYUVSurface : Failed to lock texture surface\n");
        return 0;
    }
    texture::WriteYUVTexels(bm, desc.ddpfPixelFormat.dwFourCC, (BYTE*)lock.lpSurface, lock.lPitch);
    if (FAILED(surface->Unlock(nullptr))) {
        texture::Log("CopyBitmapToYUVSurface  : Unlock() failed\n");
        return 0;
    }
    return 1;
}
