// The list of the current device's texture formats, the choice of the richest opaque format, and
// the channel description of a pixel format.
#include <cstring>

#include "stages.h"

namespace {

// A count of -1 marks the list as not built, which differs from 0, a successful enumeration that
// kept nothing. D3DTTextureBestOpaqueFormat tests for it.
TextureFormatList gFormats = {{}, -1};

int CountBits(DWORD mask) { return __builtin_popcount(mask); }
// The count of trailing zeros is undefined for 0, so callers must test that the mask is nonzero
// first, as GetPixelFormatInfo does.
int LowestBit(DWORD mask) { return __builtin_ctz(mask); }

bool IsListedFourCC(DWORD code) {
    switch (code) {
        case FOURCC_DXT1: case FOURCC_DXT2: case FOURCC_DXT3: case FOURCC_DXT4: case FOURCC_DXT5:
        case FOURCC_YUY2: case FOURCC_UYVY: return true;
        default: return false;
    }
}

// The default stands for UYVY, which holds only because EnumTextureFormat has already dropped each
// code that IsListedFourCC refuses. A code added there needs its own case here.
const char* FourCCText(DWORD code) {
    switch (code) {
        case FOURCC_DXT1: return "FOURCC DXT1 compressed format";
        case FOURCC_DXT2: return "FOURCC DXT2 compressed format";
        case FOURCC_DXT3: return "FOURCC DXT3 compressed format";
        case FOURCC_DXT4: return "FOURCC DXT4 compressed format";
        case FOURCC_DXT5: return "FOURCC DXT5 compressed format";
        case FOURCC_YUY2: return "FOURCC YUY2 YUV format";
        default: return "FOURCC UYVY YUV format";
    }
}

// Called by the device once per format and appends the accepted ones to gFormats. Each path
// returns DDENUMRET_OK, so a skipped format does not end the enumeration.
HRESULT CALLBACK EnumTextureFormat(LPDDPIXELFORMAT pf, LPVOID) {
    if (!pf) return DDENUMRET_OK;
    const DWORD flags = pf->dwFlags;
    if (flags & (DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXEDTO8 | DDPF_COMPRESSED))
        return DDENUMRET_OK;
    if ((flags & DDPF_FOURCC) && !IsListedFourCC(pf->dwFourCC)) return DDENUMRET_OK;
    // This test must come before the entry is addressed, because nCount is the index of the next
    // free slot and the array ends at D3DT_MAX_TEXTURE_FORMATS - 1.
    if (gFormats.nCount >= D3DT_MAX_TEXTURE_FORMATS) {
        texture::Log("Maximum number of texture formats reached (%d)\n", D3DT_MAX_TEXTURE_FORMATS);
        return DDENUMRET_OK;
    }
    TextureFormatEntry& e = gFormats.entries[gFormats.nCount];
    // The format is copied because the list is read long after the callback has returned.
    memcpy(&e.ddPixelFormat, pf, sizeof(DDPIXELFORMAT));
    // Palettised entries keep the zero bit counts left by the memset in D3DTTextureListFormats.
    if (!(flags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8)))
        GetPixelFormatInfo(pf, &e.nRedBits, &e.nGreenBits, &e.nBlueBits, &e.nAlphaBits, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);

    const char* prefix = "Enumerated texture Format : ";
    if (flags & DDPF_PALETTEINDEXED4)
        texture::Log("%s4-bit Palettised\n", prefix);
    else if (flags & DDPF_PALETTEINDEXED8)
        texture::Log("%s8-bit Palettised\n", prefix);
    else if (flags & DDPF_BUMPDUDV) {
        if (flags & DDPF_BUMPLUMINANCE)
            texture::Log("%sBumpMap %d%d%d\n", prefix, e.nRedBits, e.nGreenBits, e.nBlueBits);
        else
            texture::Log("%sBumpMap %d%d\n", prefix, e.nRedBits, e.nGreenBits);
    } else if (flags & DDPF_LUMINANCE) {
        if (flags & DDPF_ALPHAPIXELS)
            texture::Log("%sLuminance %d%d\n", prefix, e.nRedBits, e.nAlphaBits);
        else
            texture::Log("%sLuminance %d\n", prefix, e.nRedBits);
    } else if (flags & DDPF_FOURCC)
        texture::Log("%s%s\n", prefix, FourCCText(pf->dwFourCC));
    else if (e.nAlphaBits)  // alpha first, as the formats are named: 1555, 4444, 8888
        texture::Log("%s%d%d%d%d\n", prefix, e.nAlphaBits, e.nRedBits, e.nGreenBits, e.nBlueBits);
    else
        texture::Log("%s%d%d%d\n", prefix, e.nRedBits, e.nGreenBits, e.nBlueBits);

    // The count rises only once the entry is complete.
    if (++gFormats.nCount == D3DT_MAX_TEXTURE_FORMATS)
        texture::Log("Maximum number of texture formats reached (%d)\n", D3DT_MAX_TEXTURE_FORMATS);
    return DDENUMRET_OK;
}

}  // namespace

int D3DTTextureListFormats(LPDIRECT3DDEVICE7 device) {
    // The callback appends at nCount, so the count must be 0 and the entries cleared before the
    // enumeration starts.
    gFormats.nCount = 0;
    memset(gFormats.entries, 0, sizeof gFormats.entries);
    if (!device || FAILED(device->EnumTextureFormats(EnumTextureFormat, nullptr))) {
        texture::Log("D3DTTextureListFormats : Enumeration of texture formats failed.");
        // A failure part way may have stored some entries; -1 makes the whole list count as
        // missing.
        gFormats.nCount = -1;
        return 0;
    }
    return 1;
}

DDPIXELFORMAT* D3DTTextureBestOpaqueFormat(int limitTo16Bits) {
    if (gFormats.nCount == -1) {
        texture::Log(
            "D3DTTextureBestOpaqueFormat : Texture formats have not been enumerated yet.\n"
            "Please call D3DTTextureListFormats().\n");
        return nullptr;
    }
    // Starting at score 0 with a strict comparison means an entry without channel bits, such as a
    // palettised one, can't win, and the first of several equal formats is kept.
    int best = -1, bestScore = 0;
    for (int i = 0; i < gFormats.nCount; ++i) {
        const TextureFormatEntry& e = gFormats.entries[i];
        if (!(e.ddPixelFormat.dwFlags & DDPF_RGB) || e.nAlphaBits != 0) continue;
        const int score = e.nRedBits + e.nGreenBits + e.nBlueBits;
        // With the limit, 565 scores 16 and stays while 888 scores 24 and is passed over; between
        // 555 (15) and 565 (16) the latter wins.
        if (limitTo16Bits && score > 16) continue;
        if (score > bestScore) best = i, bestScore = score;
    }
    if (best < 0) {
        texture::Log("D3DTTextureBestOpaqueFormat : No opaque format has been found\n");
        return nullptr;
    }
    return &gFormats.entries[best].ddPixelFormat;
}

const TextureFormatList* D3DTTextureGetFormatList() { return &gFormats; }

// Bit counts come from the number of set mask bits, shifts from the lowest one. For 565 with red
// mask 0xF800, red gives 5 bits, shift 11 and loss 3.
void GetPixelFormatInfo(const DDPIXELFORMAT* pf, BYTE* pRedBits, BYTE* pGreenBits, BYTE* pBlueBits, BYTE* pAlphaBits,
                        BYTE* pRedShift, BYTE* pGreenShift, BYTE* pBlueShift, BYTE* pAlphaShift, BYTE* pRedLoss,
                        BYTE* pGreenLoss, BYTE* pBlueLoss, BYTE* pAlphaLoss) {
    if (!pf) {
        texture::Log("GetPixelFormatInfo : PixelFormat pointer is NULL\n");
        return;
    }
    const DWORD masks[3] = {pf->dwRBitMask, pf->dwGBitMask, pf->dwBBitMask};
    BYTE* bitsOut[3] = {pRedBits, pGreenBits, pBlueBits};
    BYTE* shiftOut[3] = {pRedShift, pGreenShift, pBlueShift};
    BYTE* lossOut[3] = {pRedLoss, pGreenLoss, pBlueLoss};
    BYTE bits[3];
    for (int c = 0; c < 3; ++c) {
        bits[c] = (BYTE)CountBits(masks[c]);
        if (lossOut[c]) *lossOut[c] = (BYTE)(8 - bits[c]);
        // A colour mask of 0 leaves the caller's shift value untouched, while its bit count
        // becomes 0 and its loss 8.
        if (masks[c] && shiftOut[c]) *shiftOut[c] = (BYTE)LowestBit(masks[c]);
    }
    BYTE alphaBits = 0;
    // The alpha mask counts only when the flag is set; otherwise bits, loss and shift are all
    // reported as 0.
    if (pf->dwFlags & DDPF_ALPHAPIXELS) {
        const DWORD mask = pf->dwRGBAlphaBitMask;
        alphaBits = (BYTE)CountBits(mask);
        if (pAlphaLoss) *pAlphaLoss = (BYTE)(8 - alphaBits);
        if (mask && pAlphaShift) *pAlphaShift = (BYTE)LowestBit(mask);
    } else {
        if (pAlphaLoss) *pAlphaLoss = 0;
        if (pAlphaShift) *pAlphaShift = 0;
    }
    for (int c = 0; c < 3; ++c)
        if (bitsOut[c]) *bitsOut[c] = bits[c];
    if (pAlphaBits) *pAlphaBits = alphaBits;
}
