// The demo's module state, shared by its callbacks (scene.cpp) and read by its tests.
#pragma once

#include "d3d.h"

// The demo's textures, by index in loading order (the resource names are in scene.cpp).
#define DEMO_TEXTURE_SURFACE 0      // "TEX_TEX": the surface texture, stage 1
#define DEMO_TEXTURE_ENVIRONMENT 1  // "TEX_ENV": the environment map, stage 0
#define DEMO_TEXTURE_BACKGROUND 2   // "TEX_BACKGROUND": the full-screen background
#define DEMO_TEXTURE_COUNT 3

struct DemoState {
    // -- Per device: made by InitView, released by DestroyView (or by a failing InitView) --
    IDirectDrawSurface7* textures[DEMO_TEXTURE_COUNT];  // null when a picture failed to load
    IDirect3DVertexBuffer7* vertexBuffer;  // vertexCount EnvMapVertex records, write-only
    D3DTLVERTEX* workVertices;             // C heap, vertexCount records written each frame
    int screenWidth;                       // render target size in pixels
    int screenHeight;
    DWORD helpWindows[2];                  // text windows: title bar only, title and description
    BOOL printerReady;                     // the text printer's set-up succeeded: the help can be drawn
    D3DTLVERTEX background[4];             // full-screen quad in strip order, at depth 1

    // -- For the whole run --
    BOOL helpVisible;  // the help window is drawn (F3)
    int helpPage;      // 0 title bar only, 1 with the description (F2, F1)
};

extern DemoState demoState;

// 1 when the device can draw from vertex buffers in video memory.
int CanExecuteFromVideoMemory(IDirect3DDevice7* device);
