// Mip-map levels of a square RGB(A) texture by spectral truncation: the top-level picture,
// extended symmetrically to twice its size, is transformed once; each lower level is the inverse
// transform of the low-frequency corner of that spectrum, optionally shaped by a low-pass window.
#include <cstring>

#include "stages.h"

using texture::PixelOf;

namespace {

// One colour plane: an M x M matrix with its Nyquist vector.
struct Plane {
    float** data = nullptr;
    float* speq = nullptr;
};

void FreePlanes(Plane* planes, int count) {
    for (int i = 0; i < count; ++i) {
        FreeMatrix(planes[i].data);
        FreeVector(planes[i].speq);
        planes[i] = Plane{};
    }
}

bool AllocPlanes(Plane* planes, int count, unsigned side) {
    for (int i = 0; i < count; ++i) {
        planes[i].data = AllocMatrix(side);
        planes[i].speq = AllocVector(2 * side);
        if (!planes[i].data || !planes[i].speq) {
            FreePlanes(planes, count);
            return false;
        }
    }
    return true;
}

inline BYTE ToChannel(float v) { return v < 0.0f ? 0 : v > 255.0f ? 255 : (BYTE)(int)(v + 0.5f); }

}  // namespace

int CreateFourierMipmapLevels(LPDIRECTDRAW7 lpDD7, LPDIRECT3DDEVICE7 lpDev, const BITMAP* bitmap, const BITMAP* alpha,
                              LPDIRECTDRAWSURFACE7 surface, int order) {
    if (!surface || !bitmap || !lpDD7 || !lpDev) {
        texture::Log("CreateFourierMipmapLevels : Invalid parameters.\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc))) {
        texture::Log("CreateFourierMipmapLevels : GetSurfaceDesc() failed.\n");
        return 0;
    }
    if (!(desc.dwFlags & DDSD_WIDTH) || !(desc.dwFlags & DDSD_HEIGHT)) {
        texture::Log("CreateFourierMipmapLevels : Texture size must be specified.\n");
        return 0;
    }
    if (desc.dwWidth != desc.dwHeight) {
        texture::Log("CreateFourierMipmapLevels : Mipmapping require SQUARE textures.\n");
        return 0;
    }
    const unsigned N = desc.dwWidth;
    if (N > 2048) {
        texture::Log("CreateFourierMipmapLevels : Texture size too large.\n");
        return 0;
    }
    if (N == 1) {
        texture::Log("CreateFourierMipmapLevels : No mipmap level needed for a texture size of 1\n");
        return 0;
    }
    if (N == 0 || (N & (N - 1))) {
        texture::Log("CreateFourierMipmapLevels : Texture size is not a power of 2\n");
        return 0;
    }
    // The picture must cover the top level: it is read at N x N.
    if (!texture::IsRGBBitmap(bitmap) || bitmap->bmWidth != (LONG)N || bitmap->bmHeight != (LONG)N ||
        (alpha && (!texture::IsRGBBitmap(alpha) || alpha->bmWidth != (LONG)N || alpha->bmHeight != (LONG)N))) {
        texture::Log("CreateFourierMipmapLevels : Invalid parameters.\n");
        return 0;
    }
    unsigned levels = 0;
    while ((1u << levels) < N) ++levels;

    texture::PixelPacker packer;
    const bool packable = packer.Init(&desc.ddpfPixelFormat, alpha != nullptr);

    const int planeCount = alpha ? 4 : 3;
    const unsigned M = 2 * N;
    Plane full[4], level[4];
    if (!AllocPlanes(full, planeCount, M)) {
        texture::Log("CreateFourierMipmapLevels : Not enough memory\n");
        return 0;
    }

    // Symmetric extension: stored row j (1 = first in memory) and pixel k counted from the right
    // land at grid (b + j, b + k) and are mirrored about each edge into the borders.
    texture::Log("Generating mipmap level : 0");
    const unsigned b = N / 2;
    for (unsigned j = 1; j <= N; ++j) {
        const unsigned row = b + j, rowMirror = j <= b ? b + 1 - j : b + 2 * N + 1 - j;
        for (unsigned k = 1; k <= N; ++k) {
            const unsigned col = b + k, colMirror = k <= b ? b + 1 - k : b + 2 * N + 1 - k;
            const LONG x = (LONG)(N - k), y = (LONG)(j - 1);
            const BYTE* p = PixelOf(bitmap, x, y);
            float v[4] = {(float)p[2], (float)p[1], (float)p[0], alpha ? (float)PixelOf(alpha, x, y)[2] : 0.0f};
            for (int c = 0; c < planeCount; ++c) {
                float** d = full[c].data;
                d[row][col] = d[row][colMirror] = d[rowMirror][col] = d[rowMirror][colMirror] = v[c];
            }
        }
    }
    texture::Log(".");
    for (int c = 0; c < planeCount; ++c) RealFFT2D(full[c].data, full[c].speq, M, M, 1);
    texture::Log(".");
    const float scale = (float)(1.0 / ((double)M * (double)M / 2.0));

    LPDIRECTDRAWSURFACE7 current = surface;
    current->AddRef();
    int result = 1;
    for (unsigned L = 1; L <= levels && result; ++L) {
        const unsigned n = N >> L, S = 2 * n;
        texture::Log("%u", L);

        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        LPDIRECTDRAWSURFACE7 next = nullptr;
        if (FAILED(current->GetAttachedSurface(&caps, &next)) || !next) {
            texture::Log("CreateFourierMipmapLevels : Failed to get mipmap level %u.\n", L);
            result = 0;
            break;
        }
        current->Release();
        current = next;

        if (!AllocPlanes(level, planeCount, S)) {
            texture::Log("CreateFourierMipmapLevels : Not enough memory\n");
            result = 0;
            break;
        }
        // Truncation: the low rows (r <= S/2) and the high rows (negative frequencies) of the full
        // spectrum, columns f3 = 0 .. S/2 - 1, and the Nyquist entries of the same rows.
        for (int c = 0; c < planeCount; ++c) {
            for (unsigned r = 1; r <= S; ++r) {
                const unsigned fr = r <= S / 2 ? r : r + M - S;
                memcpy(&level[c].data[r][1], &full[c].data[fr][1], S * sizeof(float));
                level[c].speq[2 * r - 1] = full[c].speq[2 * fr - 1];
                level[c].speq[2 * r] = full[c].speq[2 * fr];
            }
        }
        texture::Log(".");
        if (order != 0)
            for (int c = 0; c < planeCount; ++c) ApplyLowPassFilter(level[c].data, level[c].speq, S, 0.5f, order);
        texture::Log(".");
        for (int c = 0; c < planeCount; ++c) RealFFT2D(level[c].data, level[c].speq, S, S, -1);
        texture::Log(".");

        DDSURFACEDESC2 lock{};
        lock.dwSize = sizeof lock;
        if (FAILED(current->Lock(nullptr, &lock, 0, nullptr)) || !lock.lpSurface) {
            texture::Log("CreateFourierMipmapLevels : Failed to lock texture surface\n");
            FreePlanes(level, planeCount);
            result = 0;
            break;
        }
        if (!packable) {
            current->Unlock(nullptr);
            texture::Log("CreateFourierMipmapLevels : Unknown pixel format\n");
            FreePlanes(level, planeCount);
            result = 0;
            break;
        }
        // Read-out: texel (x, y), top-left first, is small-grid element (t - y, t - x).
        const unsigned t = n + n / 2;
        const unsigned rows = n < lock.dwHeight ? n : lock.dwHeight;
        const unsigned cols = n < lock.dwWidth ? n : lock.dwWidth;
        const int bpt = packer.BytesPerTexel();
        for (unsigned y = 0; y < rows; ++y) {
            BYTE* out = (BYTE*)lock.lpSurface + (ptrdiff_t)lock.lPitch * y;
            for (unsigned x = 0; x < cols; ++x, out += bpt) {
                BYTE v[4] = {0, 0, 0, 0};
                for (int c = 0; c < planeCount; ++c) v[c] = ToChannel(scale * level[c].data[t - y][t - x]);
                packer.Store(out, packer.Pack(v[0], v[1], v[2], v[3]));
            }
        }
        current->Unlock(nullptr);
        texture::Log(".");
        FreePlanes(level, planeCount);
    }
    current->Release();
    FreePlanes(full, planeCount);
    if (result) texture::Log("\n");
    return result;
}
