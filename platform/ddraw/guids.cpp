// The interface and device identifiers of the DirectDraw and Direct3D layers. The values are
// this platform's own; only their distinctness matters.
#include "d3d.h"

namespace {
constexpr GUID MakeGuid(uint32_t d1, uint16_t d2) { return GUID{d1, d2, 0x4A11, {0x9E, 0x3C, 0x56, 0x61, 0x72, 0x6E, 0x65, 0x6C}}; }
}  // namespace

const GUID IID_IUnknown = MakeGuid(0x00000000, 0x0000);
const GUID IID_IDirectDraw7 = MakeGuid(0x15E65EC0, 0x0007);
const GUID IID_IDirectDrawSurface7 = MakeGuid(0x06675A80, 0x0007);
const GUID IID_IDirectDrawClipper = MakeGuid(0x6C14DB85, 0x0001);
const GUID IID_IDirectDrawPalette = MakeGuid(0x6C14DB84, 0x0001);
const GUID IID_IDirect3D7 = MakeGuid(0xF5049E77, 0x0007);
const GUID IID_IDirect3DDevice7 = MakeGuid(0xF5049E79, 0x0007);
const GUID IID_IDirect3DVertexBuffer7 = MakeGuid(0xF5049E7D, 0x0007);
const GUID IID_IDirect3DRGBDevice = MakeGuid(0xA4665C60, 0x0001);
const GUID IID_IDirect3DRefDevice = MakeGuid(0x50936643, 0x0002);
const GUID IID_IDirect3DHALDevice = MakeGuid(0x84E63DE0, 0x0003);
const GUID IID_IDirect3DTnLHalDevice = MakeGuid(0xF5049E78, 0x0004);
const GUID IID_IDirect3DNullDevice = MakeGuid(0x8767DF22, 0x0005);
