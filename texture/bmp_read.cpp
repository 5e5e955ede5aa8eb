// Reading of BMP pictures (4, 8 or 24 bits a pixel) from the executable's bitmap resources or from
// files along the media search path into 24-bit RGB bitmaps of the wanted size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stages.h"

namespace {

// Directories from the environment or the registry may be written with backslashes; both
// separators are read as '/'.
std::string AsDirectory(const char* dir) {
    // Trailing slashes are stripped because the callers add their own separator: "MEDIA\\" becomes
    // "MEDIA". The size test keeps a lone "/" from turning into an empty string.
    std::string d(dir);
    for (char& c : d)
        if (c == '\\') c = '/';
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// Tries one candidate: a candidate that does not fit the buffer is skipped (never cut into a
// different path). The last candidate that fitted stays in `path`.
bool TryCandidate(const std::string& candidate, char* path) {
    // The size test uses >= because the terminator needs a byte too: the longest path that fits
    // has D3DT_MEDIA_PATH_SIZE - 1 characters.
    if (candidate.empty() || candidate.size() >= D3DT_MEDIA_PATH_SIZE) return false;
    memcpy(path, candidate.c_str(), candidate.size() + 1);
    return FileExists(path) != 0;
}

// v & (v - 1) clears the lowest set bit, so only a single-bit value gives 0: 64 & 63 is 0, but 96
// & 95 is 64. The v > 0 test rejects zero and negative sizes.
bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

int FileExists(const char* path) {
    if (!path) return 0;
    // The test is a trial open for reading, so a file that exists but cannot be opened counts as
    // absent.
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

// Tries the name as given, then the D3DPATH directory, then two places under the samples path from
// the registry, and stops at the first file that opens. Returns 0 on success. After a failure
// `path` is not necessarily empty: it can still hold the last candidate that fitted.
HRESULT FindMediaFile(const char* name, const char* folder, char* path) {
    if (!name || !path) return D3DTTEXTURE_E_NOTFOUND;
    path[0] = '\0';
    const std::string file(name);
    if (TryCandidate(file, path)) return 0;

    if (const char* env = getenv("D3DPATH"); env && *env) {
        if (TryCandidate(AsDirectory(env) + "/" + file, path)) return 0;
    }

    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return D3DTTEXTURE_E_NOTFOUND;
    char value[512];
    // One byte is held back for the terminator written below, since a registry string may be
    // stored without one.
    DWORD size = sizeof value - 1, type = 0;
    const LONG status = RegQueryValueExA(key, "DXSDK Samples Path", nullptr, &type, (LPBYTE)value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return D3DTTEXTURE_E_NOTFOUND;
    value[size < sizeof value ? size : sizeof value - 1] = '\0';

    const std::string root = AsDirectory(value);
    if (TryCandidate(root + "/D3DIM/Media/" + file, path)) return 0;
    // With a null or empty folder the last candidate is root/file; with "MEDIA\\" it is
    // root/MEDIA/file.
    const std::string sub = folder ? AsDirectory(folder) : std::string();
    if (TryCandidate(root + "/" + (sub.empty() ? "" : sub + "/") + file, path)) return 0;
    return D3DTTEXTURE_E_NOTFOUND;
}

// Fills all 256 palette entries and returns 1, or returns 0 on failure. GetDIBColorTable reads
// from the bitmap selected into a device context, hence the temporary one.
int PaletteFromBitmap(HBITMAP hBitmap, PALETTEENTRY* palette) {
    BITMAP bm{};
    if (!hBitmap || !palette || !GetObjectA(hBitmap, sizeof bm, &bm)) return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        texture::Log("PaletteFromBitmap : CreateCompatibleDC() failed\n");
        return 0;
    }
    HGDIOBJ previous = SelectObject(dc, hBitmap);
    if (!previous) {
        texture::Log("PaletteFromBitmap : SelectObject() failed\n");
        DeleteDC(dc);
        return 0;
    }
    RGBQUAD table[256];
    memset(table, 0, sizeof table);
    UINT colours;
    if (bm.bmBitsPixel == 4) {
        colours = GetDIBColorTable(dc, 0, 16, table);
        // A short table is only logged; the call fails only when no colours at all were read.
        if (colours != 16) texture::Log("PaletteFromBitmap : nColors should have been 16\n");
    } else {
        colours = GetDIBColorTable(dc, 0, 256, table);
    }
    // The bitmap has to be deselected before the context goes, because the caller still owns it
    // and GDI will not delete a bitmap that is selected into a context.
    SelectObject(dc, previous);
    DeleteDC(dc);
    if (colours == 0) {
        texture::Log("PaletteFromBitmap : GetDIBColorTable() failed\n");
        return 0;
    }
    // Entries past the table's colours stay black.
    for (int i = 0; i < 256; ++i) palette[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    return 1;
}

// Expects `dst` to be allocated already and at least as large as `src`. Rows keep their storage
// order, and any depth other than 8 is read as 4 bits a pixel.
int CopyPALBitmapToRGBBitmap(const BITMAP* src, const PALETTEENTRY* palette, BITMAP* dst) {
    const LONG w = src->bmWidth, h = src->bmHeight;
    for (LONG y = 0; y < h; ++y) {
        const BYTE* in = (const BYTE*)src->bmBits + (ptrdiff_t)src->bmWidthBytes * y;
        BYTE* out = texture::RowOf(dst, y);
        for (LONG x = 0; x < w; ++x, out += 3) {
            // Four-bit rows pack two pixels a byte, the left one in the high half: for a byte
            // 0x3A, even x gives index 3 and odd x gives index 10.
            const BYTE index = src->bmBitsPixel == 8 ? in[x] : (x & 1) ? (BYTE)(in[x >> 1] & 0x0F) : (BYTE)(in[x >> 1] >> 4);
            out[0] = palette[index].peBlue;
            out[1] = palette[index].peGreen;
            out[2] = palette[index].peRed;
        }
    }
    return 1;
}

// On entry bmWidth and bmHeight hold the wanted size, where 0 means the picture's own. On success
// returns 1 and `bitmap` holds newly allocated pixels that the caller must release. `palette` is
// optional, but needs `paletteCount` with it.
int GetRGBBitmapFromBMP(const char* name, BITMAP* bitmap, PALETTEENTRY* palette, int* paletteCount) {
    if (!name || !bitmap || (palette && !paletteCount)) {
        texture::Log("GetRGBBitmapFromBMP : Bad parameters\n");
        return 0;
    }
    // Any pointer already here is overwritten without being freed, so the bitmap must not own
    // pixels on entry.
    bitmap->bmBits = nullptr;
    if ((bitmap->bmWidth != 0 && !IsPowerOfTwo(bitmap->bmWidth)) ||
        (bitmap->bmHeight != 0 && !IsPowerOfTwo(bitmap->bmHeight))) {
        texture::Log("GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n");
        return 0;
    }

    // A bitmap resource of the executable first, then a file along the search path.
    HBITMAP dib = (HBITMAP)LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!dib) {
        char path[D3DT_MEDIA_PATH_SIZE];
        // The result can be ignored: after a failed search the load below fails as well, and the
        // not-found message follows.
        FindMediaFile(name, "MEDIA\\", path);
        if (path[0]) dib = (HBITMAP)LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    }
    if (!dib) {
        texture::Log("GetRGBBitmapFromBMP : File %s not found\n", name);
        return 0;
    }

    int result = 0;
    PALETTEENTRY own[256];
    BITMAP picture{};
    // The loop body runs once; each break leads to the DeleteObject call at the end, so the loaded
    // picture is released on every path.
    do {
        // bmBits is filled in only for a DIB section, which is why both loads ask for
        // LR_CREATEDIBSECTION.
        if (!GetObjectA(dib, sizeof picture, &picture) || !picture.bmBits || picture.bmWidth <= 0 ||
            picture.bmHeight <= 0) {
            texture::Log("GetRGBBitmapFromBMP : %d bpp bitmaps not supported\n", picture.bmBitsPixel);
            break;
        }
        const int bpp = picture.bmBitsPixel;
        if (bpp == 4 || bpp == 8) {
            if (!PaletteFromBitmap(dib, own)) {
                texture::Log("GetRGBBitmapFromBMP : PaletteFromBitmap() failed\n");
                break;
            }
        } else if (bpp != 24) {
            texture::Log("GetRGBBitmapFromBMP : %d bpp bitmaps not supported\n", bpp);
            break;
        }

        if (bitmap->bmWidth == 0) bitmap->bmWidth = picture.bmWidth;
        if (bitmap->bmHeight == 0) bitmap->bmHeight = picture.bmHeight;
        // Checked after zeros have been replaced, so the limit also covers sizes taken from the
        // picture.
        if (bitmap->bmWidth > 2048 || bitmap->bmHeight > 2048) {
            texture::Log("GetRGBBitmapFromBMP : Requested size is too large (%d * %d)\n", (int)bitmap->bmWidth,
                         (int)bitmap->bmHeight);
            break;
        }
        // Saved and put back so that the caller's values survive whatever the allocation writes to
        // these fields.
        const WORD planes = bitmap->bmPlanes;
        const LONG type = bitmap->bmType;
        if (!texture::AllocRGBBitmap(bitmap, bitmap->bmWidth, bitmap->bmHeight)) {
            texture::Log("GetRGBBitmapFromBMP : Not enough memory\n");
            break;
        }
        bitmap->bmPlanes = planes;
        bitmap->bmType = type;
        const bool sameSize = picture.bmWidth == bitmap->bmWidth && picture.bmHeight == bitmap->bmHeight;

        if (bpp == 24) {
            if (sameSize) {
                // Copied row by row because the two bitmaps may pad their rows differently; only
                // the 3 x width colour bytes are taken.
                for (LONG y = 0; y < picture.bmHeight; ++y)
                    memcpy(texture::RowOf(bitmap, y), (const BYTE*)picture.bmBits + (ptrdiff_t)picture.bmWidthBytes * y,
                           3 * (size_t)picture.bmWidth);
            } else if (!ResizeBitmap(&picture, bitmap)) {
                texture::Log("GetRGBBitmapFromBMP : ResizeBitmap() failed\n");
                texture::FreeRGBBitmap(bitmap);
                break;
            }
        } else {
            // Indices are expanded to colours at the picture's own size first, so that
            // ResizeBitmap receives 24-bit input here as well.
            BITMAP work;
            if (!texture::AllocRGBBitmap(&work, picture.bmWidth, picture.bmHeight)) {
                texture::Log("GetRGBBitmapFromBMP : Not enough memory\n");
                texture::FreeRGBBitmap(bitmap);
                break;
            }
            work.bmType = 0;
            work.bmPlanes = picture.bmPlanes;
            bool ok = true;
            if (!CopyPALBitmapToRGBBitmap(&picture, own, &work)) {
                texture::Log("GetRGBBitmapFromBMP : CopyPALBitmapToRGBBitmap() failed\n");
                ok = false;
            } else if (sameSize) {
                for (LONG y = 0; y < work.bmHeight; ++y)
                    memcpy(texture::RowOf(bitmap, y), texture::RowOf(&work, y), 3 * (size_t)work.bmWidth);
            } else if (!ResizeBitmap(&work, bitmap)) {
                texture::Log("GetRGBBitmapFromBMP : ResizeBitmap() failed\n");
                ok = false;
            }
            // Failures above set a flag instead of breaking out, so the work bitmap is freed on
            // both outcomes.
            texture::FreeRGBBitmap(&work);
            if (!ok) {
                texture::FreeRGBBitmap(bitmap);
                break;
            }
        }

        if (palette) {
            *paletteCount = 0;
            // A 24-bit picture reports 0 colours and leaves `palette` untouched; a 4-bit one
            // writes just the first 16 entries.
            if (bpp == 4) {
                memcpy(palette, own, 16 * sizeof(PALETTEENTRY));
                *paletteCount = 16;
            } else if (bpp == 8) {
                memcpy(palette, own, 256 * sizeof(PALETTEENTRY));
                *paletteCount = 256;
            }
        }
        result = 1;
    } while (false);
    DeleteObject(dib);
    return result;
}
