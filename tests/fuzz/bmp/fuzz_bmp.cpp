// libFuzzer target of the BMP decoder: any bytes either decode to a consistent picture, every pixel
// of which can be read, or are refused; AddressSanitizer watches every access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "win32/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varnel::win32::Dib dib;
    if (!varnel::win32::DecodeBmp(data, size, &dib)) return 0;
    if (dib.width <= 0 || dib.height <= 0 || size_t(dib.stride) * size_t(dib.height) != dib.bits.size()) std::abort();
    if (dib.bpp <= 8 && dib.colors.size() != (size_t(1) << dib.bpp)) std::abort();
    uint32_t sum = 0;
    for (int y = 0; y < dib.height; ++y)
        for (int x = 0; x < dib.width; ++x) sum += varnel::win32::DibPixel(dib, x, y);
    return sum == 0xFFFFFFFFu ? 0 : 0;
}
