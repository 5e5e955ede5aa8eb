// DXT1..DXT5 block codec (private to the pixel module).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/pixel.h"

namespace varnel::pixel {

// Decodes one 4x4 block into 16 ARGB pixels, row by row.
void DecodeDxtBlock(Format f, const uint8_t* block, uint32_t out[16]);
void DecodeDxtImage(Format f, const uint8_t* base, ptrdiff_t pitch, uint32_t width, uint32_t height, uint32_t* out,
                    ptrdiff_t outStride);
void EncodeDxtImage(Format f, const uint32_t* in, ptrdiff_t inStride, uint32_t width, uint32_t height, uint8_t* base,
                    ptrdiff_t pitch);

}  // namespace varnel::pixel
