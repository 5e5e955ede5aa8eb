// Resources of the executable (bitmaps, icons, menus, accelerator tables registered at start-up)
// and the loaders that find them by name: LoadImageA, LoadIconA, LoadMenuA, LoadAcceleratorsA.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "varnel_resources.h"
#include "win32/bmp.h"
#include "win32/core.h"

namespace varnel::win32 {
// Keeps the program's registered pictures, menus and accelerator lists in one registry and turns
// them into Win32 handles on request. The Add functions and the loaders build their lookup key
// with the same helper, so a name registered in one case is found in another. A picture goes from
// BMP bytes through DecodeBmp to a Dib, may be resampled, and ends as an icon or a bitmap in the
// handle tables of S(). Registration has to come before the lookup: a name that is not found gives
// null and sets the last error.
HMENU LoadMenuFromTable(const VarnelMenuItem* items, int count);
}

namespace {
using namespace varnel::win32;

// A borrowed view of a whole BMP file. The bytes are not copied, so the registered array must
// outlive every later load.
struct Blob {
    const unsigned char* data;
    size_t size;
};
struct MenuTable {
    const VarnelMenuItem* items;
    int count;
};

// Filled during static initialisation of the executable: function-local so that it exists first.
struct Registry {
    std::map<std::string, Blob> bitmaps, icons;
    std::map<std::string, MenuTable> menus;
    std::map<std::string, std::vector<ACCEL>> accelerators;
    // Icons LoadIconA has already made, by key. A handle here can outlive its icon, so it is
    // checked against S().icons before reuse.
    std::map<std::string, HICON> loadedIcons;
    const char* usage = nullptr;
};
Registry& Resources() {
    static Registry r;
    return r;
}

// Resource names compare without regard to case; a number (MAKEINTRESOURCE) is "#number".
std::string Key(LPCSTR name) {
    // Null also passes IS_INTRESOURCE, so without this line it would turn into "#0".
    if (!name) return "";
    // MAKEINTRESOURCE(101) becomes "#101", which also finds a resource registered under the string
    // "#101".
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
    std::string k = name;
    for (auto& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// The raw bits of pixel (x, y) of a DIB row layout (memory rows), any depth.
uint32_t GetRaw(const Dib& d, int x, int row) {
    const uint8_t* p = &d.bits[size_t(row) * size_t(d.stride)];
    switch (d.bpp) {
    // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts it right by 5.
    case 1: return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (p[x >> 1] & 0x0F) : (p[x >> 1] >> 4);
    case 8: return p[x];
    case 16: return uint32_t(p[2 * x]) | (uint32_t(p[2 * x + 1]) << 8);
    case 24: return uint32_t(p[3 * x]) | (uint32_t(p[3 * x + 1]) << 8) | (uint32_t(p[3 * x + 2]) << 16);
    default: return uint32_t(p[4 * x]) | (uint32_t(p[4 * x + 1]) << 8) | (uint32_t(p[4 * x + 2]) << 16) | (uint32_t(p[4 * x + 3]) << 24);
    }
}

// The inverse of GetRaw. Below 8 bits a byte holds several pixels, so only this pixel's bits are
// replaced and its neighbours survive.
void PutRaw(Dib& d, int x, int row, uint32_t v) {
    uint8_t* p = &d.bits[size_t(row) * size_t(d.stride)];
    switch (d.bpp) {
    case 1: {
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        p[x >> 3] = v ? uint8_t(p[x >> 3] | bit) : uint8_t(p[x >> 3] & ~bit);
        break;
    }
    case 4: p[x >> 1] = (x & 1) ? uint8_t((p[x >> 1] & 0xF0) | (v & 0xF)) : uint8_t((p[x >> 1] & 0x0F) | (v << 4)); break;
    case 8: p[x] = uint8_t(v); break;
    case 16: p[2 * x] = uint8_t(v), p[2 * x + 1] = uint8_t(v >> 8); break;
    case 24: p[3 * x] = uint8_t(v), p[3 * x + 1] = uint8_t(v >> 8), p[3 * x + 2] = uint8_t(v >> 16); break;
    default: for (int i = 0; i < 4; ++i) p[4 * x + i] = uint8_t(v >> (8 * i)); break;
    }
}

// Nearest-neighbour resampling to width x height, keeping the depth and colour table.
bool Stretch(const Dib& src, int width, int height, Dib* out) {
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes. A negative width gives a meaningless value here, but the next line rejects it
    // before use.
    uint64_t stride = ((uint64_t(width) * uint64_t(src.bpp) + 31) / 32) * 4;
    if (width <= 0 || height <= 0 || stride * uint64_t(height) > kMaxBmpPixelBytes) return false;
    // Built in a copy because LoadImageA passes the same Dib as source and output; writing in
    // place would destroy pixels still to be read. The copy also brings the colour table along.
    Dib d = src;
    d.width = width;
    d.height = height;
    d.stride = int(stride);
    d.bits.assign(size_t(stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        // Rounds down, so 4 rows shrunk to 2 take rows 0 and 2. The product is 64-bit so that
        // large sizes cannot overflow. Both sides count memory rows, which keeps the picture's
        // orientation.
        int sy = int(int64_t(y) * src.height / height);
        for (int x = 0; x < width; ++x) PutRaw(d, x, y, GetRaw(src, int(int64_t(x) * src.width / width), sy));
    }
    *out = std::move(d);
    return true;
}

// A device-dependent bitmap: 32 bits per pixel, pixels not addressable by the caller.
Dib ToDeviceBitmap(const Dib& src) {
    Dib d;
    d.width = src.width;
    d.height = src.height;
    d.bpp = 32;
    d.stride = src.width * 4;
    d.masks[0] = 0x00FF0000, d.masks[1] = 0x0000FF00, d.masks[2] = 0x000000FF;
    d.dibSection = false;
    d.bits.resize(size_t(d.stride) * size_t(d.height));
    // Memory rows run from the bottom up while DibPixel counts from the top: in a picture 3 rows
    // high, row 0 is written to memory row 2.
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) PutRaw(d, x, d.height - 1 - y, DibPixel(src, x, y));
    return d;
}

// Measures the file by seeking to its end and refuses an oversized one before allocating. Once
// opened, the file is closed on success and failure alike.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    // No BMP we accept is larger than its pixels plus the largest headers and tables.
    ok = ok && size >= 0 && uint64_t(size) <= kMaxBmpPixelBytes + (1u << 20) && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(size_t(size));
        // An empty file counts as read, with no bytes; whether that is a picture is left to the
        // decoder.
        ok = size == 0 || std::fread(bytes->data(), 1, size_t(size), f) == size_t(size);
    }
    std::fclose(f);
    return ok;
}

// Finds the BMP bytes in a file or in the table. For a file, data points into storage, so the
// caller must keep storage alive until decoding is done; for a resource it points at the
// registered array and storage stays unused.
bool LoadBmpBytes(HINSTANCE instance, LPCSTR name, UINT flags, const std::map<std::string, Blob>& table,
                  std::vector<uint8_t>* storage, const uint8_t** data, size_t* size) {
    if (!name) return false;
    if (flags & LR_LOADFROMFILE) {
        // A numeric name is no path, so it must not reach fopen. This branch precedes the instance
        // test, so files load with a null instance too.
        if (IS_INTRESOURCE(name) || !ReadFile(name, storage)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        *data = storage->data();
        *size = storage->size();
        return true;
    }
    if (!instance) return false;  // the system's own images are not provided
    auto it = table.find(Key(name));
    if (it == table.end()) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return false;
    }
    *data = it->second.data;
    *size = it->second.size;
    return true;
}

HICON IconFromDib(const Dib& dib, bool shared) {
    auto icon = std::make_unique<Icon>();
    icon->width = dib.width;
    icon->height = dib.height;
    icon->shared = shared;
    icon->argb.resize(size_t(dib.width) * size_t(dib.height));
    // 32-bit pictures carry alpha in their top byte when any pixel uses it.
    bool alpha = false;
    // Without this scan a 32-bit picture whose top bytes are all zero would come out wholly
    // transparent; it is made opaque instead. The break leaves one row, and the outer condition
    // ends the search.
    if (dib.bpp == 32)
        for (int y = 0; y < dib.height && !alpha; ++y)
            for (int x = 0; x < dib.width; ++x)
                if (GetRaw(dib, x, y) >> 24) {
                    alpha = true;
                    break;
                }
    for (int y = 0; y < dib.height; ++y)
        for (int x = 0; x < dib.width; ++x) {
            // GetRaw takes a memory row and DibPixel a picture row, so the row is flipped here;
            // otherwise the alpha would lie upside down over the colours.
            uint32_t a = alpha ? (GetRaw(dib, x, dib.height - 1 - y) >> 24) : 0xFF;
            icon->argb[size_t(y) * size_t(dib.width) + size_t(x)] = (a << 24) | DibPixel(dib, x, y);
        }
    return As<HICON>(S().icons.Add(std::move(icon)));
}
}  // namespace

namespace varnel {

// Registering a name again replaces the earlier entry; a null name or null data is ignored.
void AddBitmapResource(const char* name, const unsigned char* bmpFile, size_t size) {
    if (name && bmpFile) Resources().bitmaps[Key(name)] = Blob{bmpFile, size};
}
void AddIconResource(const char* name, const unsigned char* bmpFile, size_t size) {
    if (name && bmpFile) Resources().icons[Key(name)] = Blob{bmpFile, size};
}
void AddMenuResource(const char* name, const VarnelMenuItem* items, int itemCount) {
    if (name && items && itemCount >= 0) Resources().menus[Key(name)] = MenuTable{items, itemCount};
}
// Unlike the other tables this one copies its entries, so the caller's array may go away
// afterwards. Empty lists are refused, so LoadAcceleratorsA never meets one.
void AddAcceleratorResource(const char* name, const ACCEL* entries, int entryCount) {
    if (name && entries && entryCount > 0) Resources().accelerators[Key(name)].assign(entries, entries + entryCount);
}
void SetProgramUsage(const char* text) { Resources().usage = text; }
const char* ProgramUsage() { return Resources().usage; }

}  // namespace varnel

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) return nullptr;
    if (cx < 0 || cy < 0) return nullptr;
    std::vector<uint8_t> storage;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Cursors have no table of their own and are looked up among the icons.
    const auto& table = type == IMAGE_BITMAP ? Resources().bitmaps : Resources().icons;
    if (!LoadBmpBytes(instance, name, flags, table, &storage, &data, &size)) return nullptr;
    Dib dib;
    if (!DecodeBmp(data, size, &dib)) {
        SetLastError(13);  // ERROR_INVALID_DATA
        return nullptr;
    }
    // Each zero dimension falls back to the picture's own: cx = 16 and cy = 0 on a 32x32 picture
    // give 16x32.
    int width = cx ? cx : dib.width, height = cy ? cy : dib.height;
    if ((width != dib.width || height != dib.height) && !Stretch(dib, width, height, &dib)) return nullptr;
    if (type != IMAGE_BITMAP) {
        HICON icon = IconFromDib(dib, false);
        if (type == IMAGE_CURSOR) S().icons.Get(Raw(icon))->cursor = true;
        return icon;
    }
    auto object = std::make_unique<GdiObject>();
    object->type = GdiType::Bitmap;
    // A DIB section keeps the depth and layout of the decoded file; otherwise the pixels are
    // converted to 32 bits.
    object->dib = (flags & LR_CREATEDIBSECTION) ? std::move(dib) : ToDeviceBitmap(dib);
    return reinterpret_cast<HANDLE>(S().gdi.Add(std::move(object)));
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        // The whole range of predefined ids shares one stock icon. A null name counts as 0 and
        // falls outside it.
        if (IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) >= 32512 && reinterpret_cast<ULONG_PTR>(name) <= 32517)
            return S().stockIcon;
        return nullptr;
    }
    std::string key = Key(name);
    auto& loaded = Resources().loadedIcons;
    // If the cached icon has been destroyed, its handle no longer resolves; the picture is then
    // decoded again and the entry overwritten.
    if (auto it = loaded.find(key); it != loaded.end() && S().icons.Get(Raw(it->second))) return it->second;
    auto blob = Resources().icons.find(key);
    if (blob == Resources().icons.end()) {
        SetLastError(1814);
        return nullptr;
    }
    Dib dib;
    if (!DecodeBmp(blob->second.data, blob->second.size, &dib)) return nullptr;
    HICON icon = IconFromDib(dib, true);  // loaded once and shared, like Windows' icons
    loaded[key] = icon;
    return icon;
}

HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
    if (!instance) return nullptr;
    auto it = Resources().menus.find(Key(name));
    if (it == Resources().menus.end()) {
        SetLastError(1814);
        return nullptr;
    }
    return LoadMenuFromTable(it->second.items, it->second.count);
}

HACCEL WINAPI LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    if (!instance) return nullptr;
    auto it = Resources().accelerators.find(Key(name));
    if (it == Resources().accelerators.end()) {
        SetLastError(1814);
        return nullptr;
    }
    return CreateAcceleratorTableA(it->second.data(), int(it->second.size()));
}
