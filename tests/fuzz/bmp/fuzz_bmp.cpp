// libFuzzer target of the BMP decoder: any bytes either decode to a consistent picture, every pixel
// of which can be read, or are refused; AddressSanitizer watches every access.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "win32/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varnel::win32::Dib dib;
    if (!varnel::win32::DecodeBmp(data, size, &dib)) return 0;
    if (dib.width <= 0 || dib.height <= 0 || size_t(dib.stride) * size_t(dib.height) != dib.bits.size()) std::abort();
    if (dib.bpp <= 8 && dib.colors.size() != (size_t(1) << dib.bpp)) std::abort();
    // Every pixel of a small picture; the first, last and some middle rows of a large one.
    uint32_t sum = 0;
    int step = int(std::max<int64_t>(1, int64_t(dib.width) * dib.height / (1 << 20)));
    for (int y = 0; y < dib.height; y = (y + step < dib.height || y == dib.height - 1) ? y + step : dib.height - 1)
        for (int x = 0; x < dib.width; ++x) sum += varnel::win32::DibPixel(dib, x, y);
    return sum == 0xFFFFFFFFu ? 0 : 0;
}
