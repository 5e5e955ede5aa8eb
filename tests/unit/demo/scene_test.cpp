// The demo's callbacks against a recording device: the set-up and its failures, the frame's
// draw calls and texture stages, and the Options menu commands.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "d3dfe.h"
#include "debug_capture.h"
#include "demo.h"
#include "model_mesh.h"
#include "scene.h"

namespace {

// -- Recording stand-ins for the DirectX objects --
// DirectDraw refuses every surface, so the texture library and the text printer fail their
// set-ups cleanly and the demo goes on without them.

template <typename Interface>
struct Counted : Interface {
    // The count starts at one for the test that owns the object, so a count of one after the demo
    // has let go means that it released every reference it took.
    ULONG refs = 1;
    // Clears the caller's pointer before refusing, as COM requires, so that nobody goes on with a
    // stale interface.
    HRESULT QueryInterface(REFIID, LPVOID* out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts down without deleting at zero: the fakes are members of the fixture, which destroys
    // them itself, and the count must stay readable after the last release.
    ULONG Release() override { return --refs; }
};

// A vertex buffer in plain memory. FakeD3D::CreateVertexBuffer gives the vector its size, Lock
// hands out its storage, and the tests read the same vector afterwards to see what the demo wrote.
// The contents persist from one lock to the next, so a part the demo does not rewrite keeps its
// former values.
struct FakeVertexBuffer : Counted<IDirect3DVertexBuffer7> {
    std::vector<EnvMapVertex> vertices;
    bool failLock = false;
    int locks = 0, unlocks = 0;
    // Counts the attempt before it can fail, so a refused lock raises locks but has no matching
    // unlock. The flags must be exactly DDLOCK_WRITEONLY; a further flag would fail the test.
    HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) override {
        ++locks;
        EXPECT_EQ(flags, DWORD(DDLOCK_WRITEONLY));
        // Leaves before data and size are written: the caller gets no pointer and must go by the
        // return code.
        if (failLock) return DDERR_SURFACEBUSY;
        *data = vertices.data();
        // The size is optional and counted in bytes, not in vertices.
        if (size) *size = DWORD(vertices.size() * sizeof(EnvMapVertex));
        return D3D_OK;
    }
    HRESULT Unlock() override {
        ++unlocks;
        return D3D_OK;
    }
    HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC) override { return E_NOTIMPL; }
    HRESULT ProcessVertices(DWORD, DWORD, DWORD, LPDIRECT3DVERTEXBUFFER7, DWORD, LPDIRECT3DDEVICE7, DWORD) override {
        ADD_FAILURE() << "the demo transforms its vertices itself";
        return E_NOTIMPL;
    }
    HRESULT ProcessVerticesStrided(DWORD, DWORD, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, LPDIRECT3DDEVICE7,
                                   DWORD) override {
        ADD_FAILURE() << "the demo transforms its vertices itself";
        return E_NOTIMPL;
    }
    HRESULT Optimize(LPDIRECT3DDEVICE7, DWORD) override { return E_NOTIMPL; }
};

// Hands out the one buffer the fixture connects to it and keeps the description it was asked for.
// Setting buffer to null turns creation into a failure, with no other change to the test.
struct FakeD3D : Counted<IDirect3D7> {
    FakeVertexBuffer* buffer = nullptr;  // handed out by CreateVertexBuffer; null = failure
    D3DVERTEXBUFFERDESC lastDesc = {};
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7, LPVOID) override { return D3D_OK; }
    HRESULT CreateDevice(REFCLSID, LPDIRECTDRAWSURFACE7, LPDIRECT3DDEVICE7*) override { return E_NOTIMPL; }
    HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* out, DWORD flags) override {
        // Copied before the outcome is decided, because the description belongs to the caller and
        // the tests look at it after InitView has returned.
        lastDesc = *desc;
        EXPECT_EQ(flags, 0u);
        if (!buffer) {
            *out = nullptr;
            return D3DERR_VBUF_CREATE_FAILED;
        }
        // Every creation starts from value-initialised vertices, so nothing from an earlier view
        // can make a later check pass. It may also move the storage, which ends the validity of
        // pointers from earlier locks.
        buffer->vertices.assign(desc->dwNumVertices, EnvMapVertex{});
        // The reference handed out belongs to the caller: the count goes from 1 to 2 here, and the
        // demo's Release has to bring it back to 1.
        buffer->AddRef();
        *out = buffer;
        return D3D_OK;
    }
    HRESULT EnumZBufferFormats(REFCLSID, LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override { return D3D_OK; }
    HRESULT EvictManagedTextures() override { return D3D_OK; }
};

struct FakeDirectDraw : Counted<IDirectDraw7> {
    HRESULT CreateClipper(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override { return DDERR_OUTOFMEMORY; }
    HRESULT CreatePalette(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE*, IUnknown*) override { return DDERR_OUTOFMEMORY; }
    HRESULT CreateSurface(LPDDSURFACEDESC2, LPDIRECTDRAWSURFACE7* out, IUnknown*) override {
        if (out) *out = nullptr;
        return DDERR_OUTOFMEMORY;
    }
    HRESULT EnumDisplayModes(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override { return DD_OK; }
    HRESULT FlipToGDISurface() override { return DD_OK; }
    HRESULT GetCaps(LPDDCAPS, LPDDCAPS) override { return DDERR_UNSUPPORTED; }
    HRESULT GetDisplayMode(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
    HRESULT GetMonitorFrequency(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT GetAvailableVidMem(LPDDSCAPS2, LPDWORD total, LPDWORD free) override {
        if (total) *total = 0;
        if (free) *free = 0;
        return DD_OK;
    }
    HRESULT RestoreDisplayMode() override { return DD_OK; }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return DD_OK; }
    HRESULT SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DD_OK; }
    HRESULT WaitForVerticalBlank(DWORD, HANDLE) override { return DD_OK; }
    HRESULT TestCooperativeLevel() override { return DD_OK; }
    HRESULT RestoreAllSurfaces() override { return DD_OK; }
};

// Keeps the latest value of each state and a list of all draws in the order they were made.
// Nothing here is ever cleared, so the counts cover everything since the fixture was built; gtest
// builds a new one for each test.
struct FakeDevice : Counted<IDirect3DDevice7> {
    // Returned by GetCaps; a test sets it before Init, as InitView chooses the buffer's memory
    // from it.
    DWORD devCaps = 0;
    std::map<int, DWORD> renderStates;
    // Keyed by stage and state together, since both stages use the same state numbers. Stage()
    // reads it.
    std::map<std::pair<DWORD, int>, DWORD> stageStates;
    std::map<DWORD, IDirectDrawSurface7*> textures;
    int scenesBegun = 0, scenesEnded = 0;
    // One draw call. The vertex and index pointers are kept as they were passed, without a copy,
    // so tests can compare where the data lies, but the data behind them may have changed since
    // the draw.
    struct Draw {
        D3DPRIMITIVETYPE type;
        DWORD fvf;
        const void* vertices;
        DWORD vertexCount;
        const WORD* indices;
        DWORD indexCount;
        // The stage states in force when the draw was made.
        DWORD stage0ColourOp, stage1ColourOp;
    };
    std::vector<Draw> draws;

    // Everything is zeroed first, so the capabilities set by the test and the device's GUID are
    // all that the demo can find here.
    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
        std::memset(desc, 0, sizeof *desc);
        desc->dwDevCaps = devCaps;
        desc->deviceGUID = IID_IDirect3DRGBDevice;
        return D3D_OK;
    }
    // Succeeds without calling back once, so the caller sees a device that offers no texture
    // formats.
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override { return D3D_OK; }
    HRESULT BeginScene() override {
        ++scenesBegun;
        return D3D_OK;
    }
    HRESULT EndScene() override {
        ++scenesEnded;
        return D3D_OK;
    }
    HRESULT GetDirect3D(LPDIRECT3D7*) override { return E_NOTIMPL; }
    HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7, DWORD) override { return E_NOTIMPL; }
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7*) override { return E_NOTIMPL; }
    HRESULT Clear(DWORD, LPD3DRECT, DWORD, D3DCOLOR, D3DVALUE, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return D3D_OK; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return E_NOTIMPL; }
    HRESULT SetViewport(LPD3DVIEWPORT7) override { return D3D_OK; }
    HRESULT GetViewport(LPD3DVIEWPORT7) override { return E_NOTIMPL; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        renderStates[state] = value;
        return D3D_OK;
    }
    // The map's operator[] inserts 0 for a state that was never set, so such a state reads as 0
    // here, whereas Stage() returns a marker of its own.
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) override {
        *value = renderStates[state];
        return D3D_OK;
    }
    // A draw from the caller's memory: it is recorded with a null index pointer and an index count
    // of 0. The colour operations are looked up now, because later calls overwrite them in
    // stageStates.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count, DWORD flags) override {
        EXPECT_EQ(flags, 0u);
        draws.push_back({type, fvf, vertices, count, nullptr, 0, Stage(0, D3DTSS_COLOROP), Stage(1, D3DTSS_COLOROP)});
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, LPWORD, DWORD, DWORD) override {
        ADD_FAILURE() << "the demo draws its model from the vertex buffer";
        return D3D_OK;
    }
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, DWORD) override {
        ADD_FAILURE() << "the demo draws its model with indices";
        return D3D_OK;
    }
    // Records the buffer's interface pointer in the vertices field and 0 as the vertex format,
    // which this call does not pass. The start must be 0, so that the strip indices count from the
    // buffer's first vertex.
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 vb, DWORD start, DWORD count,
                                   LPWORD indices, DWORD indexCount, DWORD flags) override {
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(flags, 0u);
        draws.push_back({type, 0, vb, count, indices, indexCount, Stage(0, D3DTSS_COLOROP), Stage(1, D3DTSS_COLOROP)});
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD, LPDIRECTDRAWSURFACE7*) override { return E_NOTIMPL; }
    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        textures[stage] = texture;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) override {
        *value = Stage(stage, state);
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) override {
        stageStates[{stage, state}] = value;
        return D3D_OK;
    }
    HRESULT ValidateDevice(LPDWORD) override { return D3D_OK; }
    HRESULT Load(LPDIRECTDRAWSURFACE7, LPPOINT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD) override { return E_NOTIMPL; }
    HRESULT PreLoad(LPDIRECTDRAWSURFACE7) override { return D3D_OK; }
    // The demo transforms and lights on the CPU: the device's own pipeline is never asked for.
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return Unexpected(); }
    HRESULT SetMaterial(LPD3DMATERIAL7) override { return Unexpected(); }
    HRESULT GetMaterial(LPD3DMATERIAL7) override { return Unexpected(); }
    HRESULT SetLight(DWORD, LPD3DLIGHT7) override { return Unexpected(); }
    HRESULT GetLight(DWORD, LPD3DLIGHT7) override { return Unexpected(); }
    HRESULT LightEnable(DWORD, BOOL) override { return Unexpected(); }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return Unexpected(); }
    HRESULT SetClipPlane(DWORD, D3DVALUE*) override { return Unexpected(); }
    HRESULT GetClipPlane(DWORD, D3DVALUE*) override { return Unexpected(); }
    HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, DWORD) override {
        return Unexpected();
    }
    HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, LPWORD, DWORD,
                                        DWORD) override {
        return Unexpected();
    }
    HRESULT ComputeSphereVisibility(LPD3DVECTOR, LPD3DVALUE, DWORD, DWORD, LPDWORD) override { return Unexpected(); }
    // The shared end of all calls that would use the device's own vertex processing: it fails the
    // running test and still returns an error code, so the demo can carry on to its end.
    static HRESULT Unexpected() {
        ADD_FAILURE() << "the demo does its vertex processing itself";
        return E_NOTIMPL;
    }

    // Returns 0xFFFFFFFF for a state that was never set, so that a missing call cannot pass for an
    // expected 0. It uses find rather than operator[], which would add an entry by merely looking.
    DWORD Stage(DWORD stage, int state) {
        auto it = stageStates.find({stage, state});
        return it == stageStates.end() ? 0xFFFFFFFFu : it->second;
    }
};

// Connects the fakes and takes the demo's view down after each test. The fakes are new for every
// test, but demoState is global and outlives them, so a view left standing would hold pointers to
// destroyed objects.
class DemoScene : public testing::Test {
protected:
    FakeDirectDraw dd;
    FakeD3D d3d;
    FakeDevice device;
    FakeVertexBuffer buffer;

    void SetUp() override { d3d.buffer = &buffer; }
    void TearDown() override {
        // Covers tests that end with a view in place, a failed ASSERT included. Those that called
        // DestroyView themselves have both pointers null and are not torn down twice. The fakes
        // still exist at this point, so the buffer can be released.
        if (demoState.vertexBuffer || demoState.workVertices) DestroyView();
        // Holds after failed set-ups too: whatever InitView took before it gave up must have been
        // returned.
        EXPECT_EQ(buffer.refs, 1u) << "the demo's reference to its vertex buffer is released";
    }
    BOOL Init(DWORD width = 640, DWORD height = 480) {
        // Its destructor drains the captured text when Init returns. Googletest allows one stderr
        // capture at a time, so a test must not hold a DebugCapture of its own while it calls
        // Init.
        DebugCapture quiet;  // the texture library and the text printer report their failures
        return InitView(&dd, &d3d, &device, width, height);
    }
};

TEST_F(DemoScene, SetUpFillsTheBufferAndSetsTheStates) {
    ASSERT_EQ(Init(800, 600), TRUE);
    // One reference is the fixture's own, the other the demo's.
    EXPECT_EQ(buffer.refs, 2u);
    // The structure is four DWORDs: 4 x 4 = 16 bytes.
    EXPECT_EQ(d3d.lastDesc.dwSize, 16u);
    // D3DFVF_XYZRHW (0x004), D3DFVF_DIFFUSE (0x040) and D3DFVF_TEX2 (0x200) add up to 0x244: a
    // projected position, a colour and two sets of texture coordinates, the fields of EnvMapVertex
    // that a frame is checked for.
    EXPECT_EQ(d3d.lastDesc.dwFVF, 0x244u);
    EXPECT_EQ(d3d.lastDesc.dwNumVertices, modelMesh.vertexCount);
    EXPECT_EQ(buffer.locks, 1);
    EXPECT_EQ(buffer.unlocks, 1);
    // The mesh stores two floats per vertex, so vertex 5 takes entries 10 and 11. They go into the
    // second set of coordinates once, at set-up; the frames write the other fields around them.
    for (uint32_t i = 0; i < modelMesh.vertexCount; ++i) {
        ASSERT_EQ(buffer.vertices[i].tu1, modelMesh.texCoords[2 * i]);
        ASSERT_EQ(buffer.vertices[i].tv1, modelMesh.texCoords[2 * i + 1]);
    }
    EXPECT_EQ(device.renderStates[D3DRENDERSTATE_DITHERENABLE], 1u);
    EXPECT_EQ(device.renderStates[D3DRENDERSTATE_CLIPPING], 0u);
    EXPECT_EQ(device.renderStates[D3DRENDERSTATE_LIGHTING], 0u);
    EXPECT_EQ(device.renderStates[D3DRENDERSTATE_EXTENTS], 0u);

    // The background quad covers the target, in strip order, at the far end of the depth range.
    const float corners[4][4] = {{0, 0, 0, 0}, {800, 0, 1, 0}, {0, 600, 0, 1}, {800, 600, 1, 1}};
    // The corners run top left, top right, bottom left, bottom right, which makes the strip's two
    // triangles share the diagonal from (800, 0) to (0, 600).
    for (int i = 0; i < 4; ++i) {
        const D3DTLVERTEX& v = demoState.background[i];
        EXPECT_EQ(v.sx, corners[i][0]);
        EXPECT_EQ(v.sy, corners[i][1]);
        EXPECT_EQ(v.tu, corners[i][2]);
        EXPECT_EQ(v.tv, corners[i][3]);
        EXPECT_EQ(v.sz, 1.0f);
        // The same value at all four corners, so the picture is stretched evenly, without
        // perspective.
        EXPECT_EQ(v.rhw, 0.5f);
        EXPECT_EQ(v.color, 0x00FFFFFFu);
    }
    // No picture could be made into a texture on this device: the stages go without.
    for (IDirectDrawSurface7* texture : demoState.textures) EXPECT_EQ(texture, nullptr);
    // Init returned TRUE all the same: the printer and the textures are optional, unlike the
    // vertex buffer.
    EXPECT_FALSE(demoState.printerReady);

    // Called here rather than left to TearDown, so that the test can see both pointers go back to
    // null.
    DestroyView();
    EXPECT_EQ(demoState.vertexBuffer, nullptr);
    EXPECT_EQ(demoState.workVertices, nullptr);
}

TEST_F(DemoScene, VertexBufferMemoryFollowsTheDeviceCaps) {
    struct Case {
        DWORD devCaps, bufferCaps;
    } cases[] = {
        {0, D3DVBCAPS_WRITEONLY | D3DVBCAPS_SYSTEMMEMORY},
        {D3DDEVCAPS_EXECUTESYSTEMMEMORY, D3DVBCAPS_WRITEONLY | D3DVBCAPS_SYSTEMMEMORY},
        {D3DDEVCAPS_EXECUTEVIDEOMEMORY, D3DVBCAPS_WRITEONLY},
    };
    // The video memory capability is what drops D3DVBCAPS_SYSTEMMEMORY from the request; a device
    // that reports neither capability is treated like one that executes from system memory.
    for (const Case& c : cases) {
        device.devCaps = c.devCaps;
        ASSERT_EQ(Init(), TRUE);
        EXPECT_EQ(d3d.lastDesc.dwCaps, c.bufferCaps) << std::hex << c.devCaps;
        // Each round gives its view back, so that the next Init starts from null pointers and the
        // buffer's count ends at 1.
        DestroyView();
    }
}

TEST_F(DemoScene, SetUpFailsCleanlyWithoutABufferToDrawFrom) {
    // No vertex buffer.
    d3d.buffer = nullptr;
    // With no buffer connected, CreateVertexBuffer stores null and fails, so there is nothing to
    // release.
    EXPECT_EQ(Init(), FALSE);
    EXPECT_EQ(demoState.vertexBuffer, nullptr);
    EXPECT_EQ(demoState.workVertices, nullptr);

    // A buffer that cannot be locked is released again.
    d3d.buffer = &buffer;
    buffer.failLock = true;
    EXPECT_EQ(Init(), FALSE);
    // Creation raised the count to 2; the failed lock that follows must bring it down to 1 again.
    EXPECT_EQ(buffer.refs, 1u);
    EXPECT_EQ(demoState.vertexBuffer, nullptr);
    EXPECT_EQ(demoState.workVertices, nullptr);

    // A frame without a set-up draws nothing and does not fail.
    EXPECT_EQ(RenderScene(&device), TRUE);
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(DemoScene, FrameDrawsTheBackgroundThenEveryStrip) {
    ASSERT_EQ(Init(), TRUE);
    ASSERT_EQ(RenderScene(&device), TRUE);
    EXPECT_EQ(device.scenesBegun, 1);
    EXPECT_EQ(device.scenesEnded, 1);

    // An ASSERT, because the loop below indexes the list up to this size. With 180 strips that is
    // 181 draws.
    ASSERT_EQ(device.draws.size(), 1u + modelMesh.stripCount);
    const FakeDevice::Draw& background = device.draws[0];
    EXPECT_EQ(background.type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(background.fvf, DWORD(D3DFVF_TLVERTEX));
    // Compares addresses: the quad is drawn straight from demoState, not from a copy.
    EXPECT_EQ(background.vertices, demoState.background);
    EXPECT_EQ(background.vertexCount, 4u);
    // The background shows its texture alone and switches the second stage off. The model uses the
    // same two stages differently, so these values can be checked only from the record made at the
    // draw, not from the device after the frame.
    EXPECT_EQ(background.stage0ColourOp, DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(background.stage1ColourOp, DWORD(D3DTOP_DISABLE));
    size_t offset = 0;
    for (uint32_t s = 0; s < modelMesh.stripCount; ++s) {
        const FakeDevice::Draw& strip = device.draws[1 + s];
        EXPECT_EQ(strip.type, D3DPT_TRIANGLESTRIP);
        // The draw stored an interface pointer as a void pointer, so the fake is converted to the
        // same interface before the addresses are compared.
        EXPECT_EQ(strip.vertices, static_cast<IDirect3DVertexBuffer7*>(&buffer));
        EXPECT_EQ(strip.vertexCount, modelMesh.vertexCount);
        // Strips lie one after another without gaps: strip 2 begins at index 60.
        EXPECT_EQ(strip.indices, modelMesh.stripIndices + offset) << "strip " << s;
        // A strip of n triangles needs n + 2 indices, here 28 + 2.
        EXPECT_EQ(strip.indexCount, 30u);
        EXPECT_EQ(strip.stage0ColourOp, DWORD(D3DTOP_ADD));
        EXPECT_EQ(strip.stage1ColourOp, DWORD(D3DTOP_MODULATE));
        offset += 30;
    }
    // Stage 0: environment + diffuse from the first coordinates; stage 1: x texture from the second.
    EXPECT_EQ(device.Stage(0, D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(device.Stage(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(device.Stage(0, D3DTSS_COLORARG2), DWORD(D3DTA_CURRENT));
    EXPECT_EQ(device.Stage(1, D3DTSS_TEXCOORDINDEX), 1u);
    EXPECT_EQ(device.Stage(1, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(device.Stage(1, D3DTSS_COLORARG2), DWORD(D3DTA_CURRENT));
    for (DWORD stage : {0u, 1u}) {
        EXPECT_EQ(device.Stage(stage, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(device.Stage(stage, D3DTSS_MAGFILTER), DWORD(D3DTFG_LINEAR));
        EXPECT_EQ(device.Stage(stage, D3DTSS_MINFILTER), DWORD(D3DTFN_LINEAR));
    }

    // The buffer carries this frame's work array; the surface coordinates stay as set up.
    for (uint32_t i = 0; i < modelMesh.vertexCount; ++i) {
        // The fake's vector stays readable after Unlock, so it shows exactly what the last frame
        // left in it.
        const EnvMapVertex& v = buffer.vertices[i];
        const D3DTLVERTEX& w = demoState.workVertices[i];
        ASSERT_EQ(v.sx, w.sx);
        ASSERT_EQ(v.sy, w.sy);
        ASSERT_EQ(v.sz, w.sz);
        ASSERT_EQ(v.rhw, w.rhw);
        ASSERT_EQ(v.diffuse, w.color);
        ASSERT_EQ(v.tu0, w.tu);
        ASSERT_EQ(v.tv0, w.tv);
        ASSERT_EQ(v.tu1, modelMesh.texCoords[2 * i]);
    }
    // The model is on screen: the centre of the target lies inside its projected extent.
    float left = 1e9f, right = -1e9f;
    for (uint32_t i = 0; i < modelMesh.vertexCount; ++i) {
        // The starting extremes lie far outside any screen position, so the first vertex replaces
        // both. The target is 640 wide by default, which puts its centre at 320.
        left = std::min(left, buffer.vertices[i].sx);
        right = std::max(right, buffer.vertices[i].sx);
    }
    EXPECT_LT(left, 320.0f);
    EXPECT_GT(right, 320.0f);
}

TEST_F(DemoScene, BufferThatCannotBeLockedKeepsTheLastFrame) {
    ASSERT_EQ(Init(), TRUE);
    // Set after Init, which has to lock the buffer itself and would fail otherwise.
    buffer.failLock = true;
    const std::vector<EnvMapVertex> before = buffer.vertices;
    EXPECT_EQ(RenderScene(&device), TRUE);
    // Compares every byte, so a partial update would show as well.
    EXPECT_EQ(std::memcmp(before.data(), buffer.vertices.data(), before.size() * sizeof(EnvMapVertex)), 0);
    // The frame still draws the background and all strips, from the vertices already in the
    // buffer.
    EXPECT_EQ(device.draws.size(), 1u + modelMesh.stripCount);
}

TEST_F(DemoScene, HelpWindowIsDrawnOnlyWhenShown) {
    ASSERT_EQ(Init(), TRUE);
    // The printer could not set up on this device; pretend it did, so that the call shows: the
    // printer itself then reports that it has no textures.
    demoState.printerReady = TRUE;
    // Saved and put back at the end, because demoState is shared with the tests that run later.
    const BOOL visible = demoState.helpVisible;
    for (BOOL shown : {TRUE, FALSE}) {
        demoState.helpVisible = shown;
        // Opened anew in each pass, so the text of the shown pass cannot be found in the hidden
        // one.
        DebugCapture capture;
        RenderScene(&device);
        // The name of the printer's function in its error report is the trace of the call; it must
        // be there when the window is shown and absent when it is not.
        EXPECT_EQ(capture.Text().find("D3DTPrint3DDisplayWindow") != std::string::npos, shown == TRUE);
    }
    demoState.helpVisible = visible;
}

TEST_F(DemoScene, ReCreationKeepsTheHelpStateAndTakesNewWindows) {
    ASSERT_EQ(Init(640, 480), TRUE);
    // The window numbers keep rising from one set-up to the next, so their values depend on how
    // many views were made before. The test therefore checks them against each other: after a
    // first pair 5 and 6 it expects 7 and 8.
    const DWORD first[2] = {demoState.helpWindows[0], demoState.helpWindows[1]};
    EXPECT_NE(first[0], 0u);
    EXPECT_EQ(first[1], first[0] + 1);
    const BOOL visible = demoState.helpVisible;
    const int page = demoState.helpPage;
    demoState.helpVisible = FALSE;
    demoState.helpPage = 1;

    // A resize: the view goes and comes back at the new size.
    DestroyView();
    ASSERT_EQ(Init(800, 600), TRUE);
    EXPECT_EQ(demoState.helpWindows[0], first[1] + 1);
    EXPECT_EQ(demoState.helpWindows[1], first[1] + 2);
    EXPECT_FALSE(demoState.helpVisible);
    EXPECT_EQ(demoState.helpPage, 1);
    // The last vertex is the bottom right corner, so it shows the new width and height at once.
    EXPECT_EQ(demoState.background[3].sx, 800.0f);
    EXPECT_EQ(demoState.background[3].sy, 600.0f);

    demoState.helpVisible = visible;
    demoState.helpPage = page;
}

// Needs no fixture: these commands change nothing but demoState, and work without a window or a
// view.
TEST(DemoCommands, HelpToggleAndPagesWrap) {
    const BOOL visible = demoState.helpVisible;
    const int page = demoState.helpPage;
    demoState.helpVisible = TRUE;
    demoState.helpPage = 0;

    AppWindowProc(nullptr, WM_COMMAND, IDM_TOGGLEHELP, 0);
    EXPECT_FALSE(demoState.helpVisible);
    AppWindowProc(nullptr, WM_COMMAND, IDM_TOGGLEHELP, 0);
    EXPECT_TRUE(demoState.helpVisible);

    // The steps run in order, each from the page the one before left. With two pages, next goes 0,
    // 1, 0 and previous goes from 0 round to 1, then back to 0.
    const struct {
        WPARAM command;
        int page;
    } steps[] = {{IDM_NEXTPAGE, 1}, {IDM_NEXTPAGE, 0}, {IDM_PREVPAGE, 1}, {IDM_PREVPAGE, 0},
                 // The notification code in the high word does not matter.
                 {MAKEWPARAM(IDM_NEXTPAGE, 1), 1}};
    for (const auto& step : steps) {
        AppWindowProc(nullptr, WM_COMMAND, step.command, 0);
        EXPECT_EQ(demoState.helpPage, step.page);
    }
    // Other messages and commands leave the help alone.
    AppWindowProc(nullptr, WM_KEYDOWN, IDM_TOGGLEHELP, 0);
    AppWindowProc(nullptr, WM_COMMAND, 19802, 0);
    EXPECT_TRUE(demoState.helpVisible);
    // Still the page that the last step above selected.
    EXPECT_EQ(demoState.helpPage, 1);

    demoState.helpVisible = visible;
    demoState.helpPage = page;
}

}  // namespace
