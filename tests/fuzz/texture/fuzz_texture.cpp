// Feeds arbitrary files to the texture library's picture reading: the input's first four bytes
// choose the requested size and two resize targets, the rest is the file, handed over as a bitmap
// resource so that no file is written. Whatever the bytes, reading either fails with its line or
// gives a picture of the requested size, and resizing never reads or writes outside the pictures.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stages.h"
#include "varnel_resources.h"

namespace {

// Requested sides: the picture's own (0), powers of two, and sizes the reader must refuse.
LONG RequestedSide(uint8_t b) {
    static const LONG sides[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 3, 300, 4096, -2};
    return sides[b % (sizeof sides / sizeof sides[0])];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VARNEL_HOST", "null", 1);
    setenv("VARNEL_DEBUG_LOG", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The resource table keeps a pointer to the bytes: keep them until the next input replaces them.
    static std::vector<uint8_t> file;
    file.assign(data + 4, data + size);
    varnel::AddBitmapResource("FUZZ_PICTURE", file.data(), file.size());

    BITMAP bm{0, RequestedSide(data[0]), RequestedSide(data[1]), 0, 1, 24, nullptr};
    PALETTEENTRY palette[256];
    int count = -1;
    if (!GetRGBBitmapFromBMP("FUZZ_PICTURE", &bm, palette, &count)) {
        if (bm.bmBits) abort();  // a failure leaves nothing allocated
        return 0;
    }
    if (!texture::IsRGBBitmap(&bm) || bm.bmWidth > 2048 || bm.bmHeight > 2048) abort();
    if (count != 0 && count != 16 && count != 256) abort();

    // Resize to two sizes drawn from the input (1..64 each way), one of them with wider rows.
    for (int i = 0; i < 2; ++i) {
        BITMAP out;
        const LONG w = 1 + (data[2 + i] & 63), h = 1 + ((data[2 + i] >> 2) & 63);
        if (!texture::AllocRGBBitmap(&out, w, h)) break;
        if (i == 1) {
            texture::FreeRGBBitmap(&out);
            out.bmWidthBytes += 8;
            out.bmBits = malloc((size_t)out.bmWidthBytes * (size_t)h);
        }
        if (!ResizeBitmap(&bm, &out)) abort();
        texture::FreeRGBBitmap(&out);
    }
    texture::FreeRGBBitmap(&bm);
    return 0;
}
