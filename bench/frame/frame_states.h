// The state changes of the benchmark's frame, shared by the renderers that take Direct3D states
// (the rasterizer interface and the device API), so that both draw the same frame.
#pragma once

#include <cstdint>

#include "d3d.h"

namespace frame {

struct StageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

struct RenderState {
    D3DRENDERSTATETYPE type;
    DWORD value;
};

// Set at the start of every frame, as the demo sets them once: 16-bit targets are dithered.
inline constexpr RenderState kFrameRenderStates[] = {
    {D3DRENDERSTATE_DITHERENABLE, TRUE},
};

// The background: the texture alone, filtered.
inline constexpr StageState kBackgroundStages[] = {
    {0, D3DTSS_TEXCOORDINDEX, 0},          {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},  {0, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    {0, D3DTSS_MAGFILTER, D3DTFG_LINEAR},  {0, D3DTSS_MINFILTER, D3DTFN_LINEAR},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},   {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};

// The tube: the environment map added to the diffuse colour, then the texture modulated.
inline constexpr StageState kTubeStages[] = {
    {0, D3DTSS_COLOROP, D3DTOP_ADD},       {0, D3DTSS_COLORARG2, D3DTA_CURRENT},
    {1, D3DTSS_TEXCOORDINDEX, 1},          {1, D3DTSS_COLOROP, D3DTOP_MODULATE},
    {1, D3DTSS_COLORARG1, D3DTA_TEXTURE},  {1, D3DTSS_COLORARG2, D3DTA_CURRENT},
    {1, D3DTSS_MAGFILTER, D3DTFG_LINEAR},  {1, D3DTSS_MINFILTER, D3DTFN_LINEAR},
};

// The help window, with the text printer's states: texture times diffuse colour and alpha,
// blended over the picture, no depth test.
inline constexpr StageState kHelpStages[] = {
    {0, D3DTSS_TEXCOORDINDEX, 0},          {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE},  {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},  {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},  {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
};
inline constexpr RenderState kHelpRenderStates[] = {
    {D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS},
    {D3DRENDERSTATE_ALPHABLENDENABLE, TRUE},
    {D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA},
};

// Back to the model's states for the next frame, as the printer restores them.
inline constexpr RenderState kRestoredRenderStates[] = {
    {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE},
};

}  // namespace frame
