// The fast vertex pipeline's pieces, private to platform/vertex/fast: the plan (the pipeline's
// state key and everything derived from the state once per change), the batch of vertices the
// SIMD routine works on, and the choice of that routine.
//
// A batch is up to kBatch vertices gathered from their streams into one array per component
// (structure of arrays), processed in SIMD lanes by the batch routine (kernels.cpp), then written
// out as records of the output layout with their clip data. The routine branches only on the
// plan, never on a lane.
#pragma once

#include <cstdint>
#include <vector>

#include "vertex/common.h"

namespace varnel::vertex::fast {

constexpr int kBatch = 64;

// A light with everything that does not depend on the vertex worked out, in camera space.
struct PreparedLight {
    uint32_t type = D3DLIGHT_DIRECTIONAL;
    float position[3] = {};   // point and spot
    float toLight[3] = {};    // directional: the unit vector towards the light
    float spotAxis[3] = {};   // spot: the unit direction it shines in
    float range = 0;
    float att0 = 1, att1 = 0, att2 = 0;
    float cosTheta = 1, cosPhi = 1, falloff = 1;
    float diffuse[3] = {}, specular[3] = {}, ambient[3] = {};
};

// What the batch routine does and with what: the pipeline's state key (the shape of the work,
// which the routine branches on) and its constants, built when the state, the vertex format or
// the kind of work changes.
struct Plan {
    // -- The key --
    uint32_t weights = 0;  // blend weights used
    Format format;
    bool lighting = false, specularOn = false, localViewer = false, normalize = false;
    ColorSources sources;
    Fog fog;
    int texSets = 0;                         // output coordinate sets
    TexPlan tex[raster::kMaxTexCoords];      // what each holds
    bool needNormal = false, needCamera = false;

    // -- Constants --
    D3DMATRIX world[kMaxBlendMatrices], view, projection;
    Mat3 normal[kMaxBlendMatrices];
    D3DMATRIX texMatrix[raster::kMaxTexCoords];
    std::vector<PreparedLight> lights;
    float materialDiffuse[4], materialAmbient[4], materialSpecular[4], materialEmissive[4];  // r, g, b, a
    float power = 0;
    float globalAmbient[3] = {};
    ClipPlanes planes;
    ScreenMap map;

    // -- Output --
    raster::VertexLayout layout;  // of the records written
    bool writeDiffuse = true, writeSpecular = true;
    bool writeTex[raster::kMaxTexCoords] = {};
    uint8_t texFloats[raster::kMaxTexCoords] = {};  // floats written into each set
};

// Vertices in SIMD-friendly columns, each column aligned for the widest vectors.
struct Batch {
    // In: position, blend weights, normal, colours, the source coordinates each output set reads.
    alignas(64) float px[kBatch];
    alignas(64) float py[kBatch];
    alignas(64) float pz[kBatch];
    alignas(64) float weight[kMaxBlendMatrices][kBatch];
    alignas(64) float nx[kBatch];
    alignas(64) float ny[kBatch];
    alignas(64) float nz[kBatch];
    alignas(64) uint32_t diffuseIn[kBatch];
    alignas(64) uint32_t specularIn[kBatch];
    alignas(64) float texIn[raster::kMaxTexCoords][4][kBatch];
    // Out: clip and world positions, clip codes (the sides, the user planes), screen position,
    // colours, coordinates.
    alignas(64) float clip[4][kBatch];
    alignas(64) float world[3][kBatch];
    alignas(64) uint32_t sideCodes[kBatch];
    alignas(64) uint32_t userCodes[kBatch];
    alignas(64) float screen[4][kBatch];
    alignas(64) uint32_t diffuse[kBatch];
    alignas(64) uint32_t specular[kBatch];
    alignas(64) float tex[raster::kMaxTexCoords][4][kBatch];
    int count = 0;  // vertices in the batch
};

using BatchRoutine = void (*)(const Plan& plan, Batch& batch);

// The batch routine of the instruction set `wanted` (when usable), else the best one; the
// scalar target's with `noSimd`. Returns the name of the one chosen.
const char* ChooseBatchRoutine(BatchRoutine* routine, const char* wanted, bool noSimd);

}  // namespace varnel::vertex::fast
