// YUV 4:2:2 row codec (private to the pixel module).
#pragma once

#include <cstdint>

namespace varnel::pixel {

// `uyvy` false: bytes Y0 U Y1 V (YUY2); true: U Y0 V Y1 (UYVY).
void DecodeYuvRow(bool uyvy, const uint8_t* src, uint32_t width, uint32_t* out);
void EncodeYuvRow(bool uyvy, const uint32_t* in, uint32_t width, uint8_t* dst);

}  // namespace varnel::pixel
