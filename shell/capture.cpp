// Screen capture: the render target saved as an uncompressed 24-bit BMP under the next free name
// "Screen00.bmp" to "Screen98.bmp" in the capture directory.
//
// The surface is read by whole-row copies while it is locked, and the lock is released before
// any file is opened, so DirectDraw never holds the surface during file input or output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3dfe_internal.h"

// A name is taken when the file can be read, and also when anything else stands under it (a
// symbolic link to nothing, a file we may not read): a capture never writes through such a name.
int D3DFEFileExists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file) return fclose(file) == 0 ? 1 : 0;
    struct stat st;
    return lstat(path, &st) == 0 ? 1 : 0;
}

// Creates (or empties) the capture file for writing. A symbolic link under the name is not
// followed: the capture stays in the capture directory.
static FILE* CreateCaptureFile(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

static void Put16(BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

static void Put32(BYTE* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// A channel of `bits` bits moved to the top of a byte; the low bits stay zero.
static BYTE Widen(uint32_t value, DWORD bits) {
    if (bits >= 8) return static_cast<BYTE>(value >> (bits - 8));
    return static_cast<BYTE>(value << (8 - bits));
}

int D3DFEWriteCaptureBMP(FILE* file, const BYTE* pixels, LONG pitch, DWORD width, DWORD height,
                         const DDPIXELFORMAT* format, int* stage) {
    DWORD stride = (3 * width + 3) & ~3u;
    DWORD imageSize = stride * height;

    // The two headers, little-endian and packed: 14 bytes of file header, 40 of information.
    BYTE header[54];
    memset(header, 0, sizeof(header));
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, 54 + imageSize);  // bfSize
    Put32(header + 10, 54);             // bfOffBits
    Put32(header + 14, 40);             // biSize
    Put32(header + 18, width);          // biWidth
    Put32(header + 22, height);         // biHeight, positive: rows bottom-up
    Put16(header + 26, 1);              // biPlanes
    Put16(header + 28, 24);             // biBitCount
    Put32(header + 34, imageSize);      // biSizeImage; compression, resolution and colours stay 0
    *stage = 0;
    if (fwrite(header, 1, 14, file) != 14) return 0;
    *stage = 1;
    if (fwrite(header + 14, 1, 40, file) != 40) return 0;

    *stage = 2;
    DWORD depth = format->dwRGBBitCount;
    DWORD rb = CountBits(format->dwRBitMask), gb = CountBits(format->dwGBitMask), bb = CountBits(format->dwBBitMask);
    std::vector<BYTE> row(stride, 0);
    for (DWORD y = height; y-- > 0;) {
        const BYTE* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        BYTE* dst = row.data();
        for (DWORD x = 0; x < width; ++x, dst += 3) {
            if (depth == 16) {
                // Red above green above blue from bit 0 up, as in 565, 555 and 1555.
                uint32_t p = src[2 * x] | (static_cast<uint32_t>(src[2 * x + 1]) << 8);
                dst[0] = Widen(p & format->dwBBitMask, bb);
                dst[1] = Widen((p & format->dwGBitMask) >> bb, gb);
                dst[2] = Widen((p & format->dwRBitMask) >> (bb + gb), rb);
            } else {
                // 24 and 32 bits: the first three bytes are blue, green, red.
                const BYTE* q = src + x * (depth / 8);
                dst[0] = q[0];
                dst[1] = q[1];
                dst[2] = q[2];
            }
        }
        if (fwrite(row.data(), 1, stride, file) != stride) return 0;
    }
    return 1;
}

int D3DFEScreenCapture(const char* prefix) {
    D3DFE_STATE& s = D3DFEState;
    // No frame is drawn into the surface while it is being saved; the hold never outlives the call.
    BOOL wasPaused = s.bPaused;
    s.bPaused = 1;
    struct Resume {
        BOOL value;
        ~Resume() { D3DFEState.bPaused = value; }
    } resume{wasPaused};
    if (!prefix) prefix = "";

    IDirectDrawSurface7* source = (s.bFullScreen && s.nBufferingMode == 1) ? s.lpDDSPrimary : s.lpDDSBack;
    DDSURFACEDESC2 ddsd;
    memset(&ddsd, 0, sizeof(ddsd));
    ddsd.dwSize = sizeof(ddsd);
    if (!source || FAILED(source->GetSurfaceDesc(&ddsd))) {
        OutputDebugStringA("Varnel *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n");
        return 0;
    }
    DWORD depth = ddsd.ddpfPixelFormat.dwRGBBitCount;
    if (depth != 16 && depth != 24 && depth != 32) {
        OutputDebugStringA("Varnel *WARNING* : Don't support screen capture for 8-bit surfaces.\n");
        return 0;
    }

    memset(&ddsd, 0, sizeof(ddsd));
    ddsd.dwSize = sizeof(ddsd);
    if (FAILED(source->Lock(nullptr, &ddsd, DDLOCK_WAIT, nullptr))) {
        OutputDebugStringA("Varnel *WARNING* : Lock() failed in D3DFEScreenCapture().\n");
        return 0;
    }
    DWORD width = ddsd.dwWidth, height = ddsd.dwHeight;
    size_t rowBytes = static_cast<size_t>(width) * (depth / 8);
    std::vector<BYTE> copy;
    bool readable = ddsd.lpSurface && ddsd.lPitch > 0 && static_cast<size_t>(ddsd.lPitch) >= rowBytes;
    if (readable) {
        copy.resize(rowBytes * height);
        const BYTE* src = static_cast<const BYTE*>(ddsd.lpSurface);
        for (DWORD y = 0; y < height; ++y)
            memcpy(copy.data() + y * rowBytes, src + static_cast<size_t>(y) * static_cast<size_t>(ddsd.lPitch), rowBytes);
    }
    if (FAILED(source->Unlock(nullptr))) {
        OutputDebugStringA("Varnel *WARNING* : Unlock() failed in D3DFEScreenCapture.\n");
        return 0;
    }
    if (!readable) {
        OutputDebugStringA("Varnel *WARNING* : Lock() failed in D3DFEScreenCapture().\n");
        return 0;
    }

    // The first free name of Screen00 to Screen98; when all are taken, Screen00 again.
    char name[D3DFE_CAPTUREDIR_SIZE + 16];
    bool found = false, fits = true;
    for (int i = 0; i < 99 && !found; ++i) {
        fits = snprintf(name, sizeof(name), "%sScreen%02d.bmp", prefix, i) < static_cast<int>(sizeof(name));
        found = !fits || !D3DFEFileExists(name);
    }
    if (!found) {
        snprintf(name, sizeof(name), "%sScreen00.bmp", prefix);
        OutputDebugStringA("Varnel *WARNING* : Overwriting Screen00.bmp\n");
    }
    D3DFELog("Varnel : Saving %s\n", name);

    FILE* file = fits ? CreateCaptureFile(name) : nullptr;
    if (!file) {
        D3DFELog("Varnel *WARNING* : Unable to write %s.\n", name);
        return 0;
    }
    int stage = 0;
    // Data still in the stream's buffer counts as written only once it reached the file.
    if (!D3DFEWriteCaptureBMP(file, copy.data(), static_cast<LONG>(rowBytes), width, height, &ddsd.ddpfPixelFormat,
                              &stage) ||
        fflush(file) != 0) {
        static const char* const kFailure[] = {"Varnel *WARNING* : Error in writing BITMAPFILEHEADER in %s.\n",
                                               "Varnel *WARNING* : Error in writing BITMAPINFOHEADER in %s.\n",
                                               "Varnel *WARNING* : Error in writing %s.\n"};
        D3DFELog(kFailure[stage], name);
        fclose(file);
        DeleteFileA(name);
        return 0;
    }
    // A file that could not be closed may not hold what was written (a full disk, a network file
    // system): it is removed and the capture reported as failed.
    if (fclose(file) != 0) {
        D3DFELog("Varnel *WARNING* : Error in closing %s.\n", name);
        DeleteFileA(name);
        return 0;
    }

    MessageBeep(MB_OK);
    OutputDebugStringA("Varnel : Screen capture successful\n");
    return 1;
}
