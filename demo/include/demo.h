// The environment-mapping demo: the application the shell hosts (its six callbacks are declared
// in the shell's header, d3dfe.h), and the CPU vertex pipeline and matrix helpers it draws with.
//
// Matrices follow Direct3D's convention: row vectors multiplied on the left (p' = p x M), the
// translation in _41, _42, _43, and A x B applies A first, then B. The helpers write through
// their pointers in place and own no memory.
#pragma once

#include "d3d.h"

// -- Matrix and vector helpers --
void Mat4Identity(D3DMATRIX* m);
// out = a x b; out may be a or b (or both).
void Mat4Multiply(D3DMATRIX* out, const D3DMATRIX* a, const D3DMATRIX* b);
// m = m x Rx(ax) x Ry(ay) x Rz(az); m is not reset first. Angles in radians.
void Mat4RotateXYZ(D3DMATRIX* m, float ax, float ay, float az);
// Inverts an affine matrix (3 x 3 block plus translation row; the fourth column is ignored) in
// place. A singular matrix is reported on the debug output and left unchanged.
void Mat4InvertAffine(D3DMATRIX* m);
// Left-handed view matrix looking from eye at target; up may be null for (0, 1, 0); roll turns
// the view about its forward axis (radians).
void Mat4LookAt(D3DMATRIX* out, const D3DVECTOR* eye, const D3DVECTOR* target, const D3DVECTOR* up,
                float roll);
float Vec3Dot(const D3DVECTOR* a, const D3DVECTOR* b);
// out = a x b; out may be a or b.
void Vec3Cross(D3DVECTOR* out, const D3DVECTOR* a, const D3DVECTOR* b);
// Scales v to unit length; the zero vector stays zero.
void Vec3Normalize(D3DVECTOR* v);

// -- Vertex processing --
// Each routine makes one pass over `count` vertices of packed float triples and writes only its
// own fields of `out` (one D3DTLVERTEX per vertex, in mesh order). A count of 0 or less writes
// nothing.

// Screen position, depth and reciprocal w through world x view x projection. The camera looks
// from eye at target with the given roll; depth 0 lies at nearPlane and 1 at farPlane; fovX and
// fovY are the horizontal and vertical fields of view in radians, fovY 0 meaning "from the
// aspect ratio". Writes sx, sy, sz and rhw; screen y grows downwards. No clipping.
void TransformAndProject(const D3DMATRIX* world, int count, const float* positions, D3DTLVERTEX* out,
                         int width, int height, const D3DVECTOR* eye, const D3DVECTOR* target, float roll,
                         float nearPlane, float farPlane, float fovX, float fovY);
// Diffuse colour from one directional light: lightDirection is where the light travels (world
// space, any length). No ambient and no specular term: faces turned away are black, keeping the
// colour's alpha. Writes color.
void ComputeDiffuseLight(const D3DMATRIX* world, int count, const float* normals, D3DTLVERTEX* out,
                         const D3DVECTOR* lightDirection, D3DCOLOR colour);
// Sphere-map coordinates from the view-space normal: tu, tv = (x, y) * 0.5 + 0.5, tv growing
// with the normal's view-space y. Writes tu and tv.
void ComputeEnvMapUV(const D3DMATRIX* world, int count, const float* normals, D3DTLVERTEX* out,
                     const D3DVECTOR* eye, const D3DVECTOR* target, float roll);

// -- The vertex of the demo's vertex buffer --
// Screen position and colour, the environment-map coordinates (stage 0) and the surface texture
// coordinates (stage 1). 36 bytes; keep in step with ENVMAPVERTEX_FVF.
struct EnvMapVertex {
    float sx, sy, sz, rhw;  // written each frame
    D3DCOLOR diffuse;       // written each frame
    float tu0, tv0;         // environment map, written each frame
    float tu1, tv1;         // the mesh's texture coordinates, written once per set-up
};
static_assert(sizeof(EnvMapVertex) == 36, "EnvMapVertex is 36 bytes");
#define ENVMAPVERTEX_FVF (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2)

// -- Commands of the demo's Options menu and keys --
#define IDM_TOGGLEHELP 40001  // F3
#define IDM_NEXTPAGE 40002    // F2
#define IDM_PREVPAGE 40003    // F1
