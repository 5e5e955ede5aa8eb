// The BMP decoder: a whole file in memory to a bottom-up DIB of the file's own bit depth.
//
// Reads core (12-byte) and information headers (40 bytes and the longer versions), 1, 4, 8, 16, 24
// and 32 bits per pixel, BI_RGB, BI_RLE4, BI_RLE8 and BI_BITFIELDS, rows stored bottom-up or
// top-down. Compressed pictures come out uncompressed at 4 or 8 bits, top-down ones bottom-up.
// Anything malformed (truncated data, sizes or offsets that lie, dimensions too large, RLE that
// runs out of the picture) is refused; the decoder never reads or writes outside its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/core.h"

namespace varnel::win32 {

// The largest picture accepted: its pixels must fit in this many bytes (a 4096 x 4096 picture in
// 32 bits). A few bytes of RLE can describe a picture this large, so the bound also limits what a
// small hostile file can make the decoder allocate.
constexpr uint64_t kMaxBmpPixelBytes = 64u << 20;

// Decodes `data`; on failure returns false with a reason in `error` (when given).
bool DecodeBmp(const uint8_t* data, size_t size, Dib* out, std::string* error = nullptr);

// The colour of pixel (x, y) of a DIB, y counted from the top row: 0x00RRGGBB.
uint32_t DibPixel(const Dib& dib, int x, int y);

}  // namespace varnel::win32
