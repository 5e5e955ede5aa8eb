// The fast vertex pipeline's pieces, private to platform/vertex/fast: the plan (the pipeline's
// state key and everything derived from the state once per change), the batch of vertices the
// SIMD routine works on, and the choice of that routine.
//
// A batch is up to kBatch vertices, gathered from their streams straight into SIMD lanes by the
// batch routine (kernels.cpp), which stores their clip data where the caller says and the rest
// in columns (structure of arrays), written out afterwards as records of the output layout. The
// routine branches only on the plan, never on a lane.
#pragma once

#include <cstdint>
#include <vector>

#include "vertex/common.h"

namespace varnel::vertex::fast {

constexpr int kBatch = 64;

// Fields of a record a batch fills: x, y, z, rhw, diffuse, specular, then each output set's
// coordinates (Plan::texField).
constexpr int kFieldScreen = 0, kFieldDiffuse = 4, kFieldSpecular = 5, kFieldTex = 6;
constexpr int kMaxFields = kFieldTex + 4 * raster::kMaxTexCoords;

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
    uint8_t texFloats[raster::kMaxTexCoords] = {};  // floats written into each set (those past its comps are 0)
    int texField[raster::kMaxTexCoords] = {};       // the batch field of each set's first float
    int fields = kFieldTex;                          // fields the batch fills
    // A draw's record is the batch's fields in order, with nothing between them.
    bool contiguous = false;
};

// Where a batch's vertices come from: vertex indices[j] of the source for j < count (entries
// from count to kBatch are 0, a vertex every draw has, so that whole vectors may be read).
struct BatchInput {
    const uint32_t* indices = nullptr;
    int count = 0;
    const Source* source = nullptr;
};

// Where a batch's clip data goes: one array per component, element j for the batch's vertex j.
struct BatchClip {
    float* clip[4] = {};
    float* world[3] = {};
    uint32_t* sides = nullptr;
    uint32_t* user = nullptr;
};

// What becomes of a batch's vertices besides their clip data: one column of dwords per field of
// the record, each aligned for the widest vectors, written into records afterwards.
struct Batch {
    alignas(64) uint32_t field[kMaxFields][kBatch];
};

using BatchRoutine = void (*)(const Plan& plan, const BatchInput& in, const BatchClip& clip, Batch& batch);

// The batch routine of the instruction set `wanted` (when usable), else the best one; the
// scalar target's with `noSimd`. Returns the name of the one chosen.
const char* ChooseBatchRoutine(BatchRoutine* routine, const char* wanted, bool noSimd);

}  // namespace varnel::vertex::fast
