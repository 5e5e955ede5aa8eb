// The Direct3D layer's own objects, private to platform/d3d: the COM classes behind IDirect3D7,
// IDirect3DDevice7 and IDirect3DVertexBuffer7, and the bookkeeping that ties devices to
// DirectDraw's surfaces (surface identities for the rasterizers, texture versions, the hooks
// by which DirectDraw asks a device to finish its drawing).
//
// A device owns the API state (render and texture-stage states by number, bound textures,
// viewport, transforms) and hands the rasterizer plain views of it at every draw. Everything
// runs on the window's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d.h"
#include "ddraw/surface.h"
#include "machine/machine.h"
#include "raster/raster.h"
#include "vertex/vertex.h"

namespace varnel::d3d {

class Direct3DObject;
class DeviceObject;
class VertexBufferObject;

// Reference counting shared by the three classes. A Release too many is reported and ignored
// rather than destroying an object twice.
class RefCount {
public:
    ULONG Add() { return ++refs_; }
    // Returns the new count; `gone` is set when it reached zero by this call.
    ULONG Drop(bool* gone, const char* what);

private:
    ULONG refs_ = 1;
};

// Fault injection of the current machine, counted from the machine's start (a new machine
// starts the counts again).
bool DeviceCreationFails();
bool VertexBufferCreationFails();

// -- Surfaces as the rasterizers see them --

// The identity of a surface for the rasterizers: unique for the life of the process, never
// reused for another surface at the same address.
uint64_t SurfaceId(const ddraw::Surface& surface);

// A texture view of every level and face of `top`, with its palette and colour key. False when
// the surface cannot be sampled (lost, no memory, a format the rasterizers do not read); the
// view is then left empty.
bool MakeTextureView(ddraw::Surface& top, raster::Texture* view);

// Live devices register themselves so that DirectDraw's hooks reach them.
void AddDevice(DeviceObject* device);
void RemoveDevice(DeviceObject* device);
// Installs the hooks in DirectDraw (again, in case something else replaced them).
void InstallSurfaceHooks();
// Finishes pending rendering of every device into `surface` (as DirectDraw's hook does).
void FlushDevicesUsing(ddraw::Surface& surface);

// -- State values --

// Whether a value is one a state of that number can take. Enumerated states (blend factors,
// compare functions, stage operations, ...) accept only their listed values, so that no
// rasterizer ever sees one out of range; other states take any value.
bool ValidRenderStateValue(uint32_t state, uint32_t value);
bool ValidStageStateValue(uint32_t state, uint32_t value);

// -- IDirect3D7 --

class Direct3DObject final : public IDirect3D7 {
public:
    explicit Direct3DObject(ddraw::DirectDraw& owner);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 lpEnumDevicesCallback, LPVOID lpUserArg) override;
    HRESULT CreateDevice(REFCLSID rclsid, LPDIRECTDRAWSURFACE7 lpDDS, LPDIRECT3DDEVICE7* lplpD3DDevice) override;
    HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC lpVBDesc, LPDIRECT3DVERTEXBUFFER7* lplpD3DVertexBuffer,
                               DWORD dwFlags) override;
    HRESULT EnumZBufferFormats(REFCLSID riidDevice, LPD3DENUMPIXELFORMATSCALLBACK lpEnumCallback,
                               LPVOID lpContext) override;
    HRESULT EvictManagedTextures() override;

    ddraw::DirectDraw& Owner() const { return owner_; }
    // The device of this driver with that GUID, or null.
    const machine::Device* FindDevice(const GUID& guid) const;

private:
    ~Direct3DObject();
    ddraw::DirectDraw& owner_;  // one reference held
    RefCount refs_;
};

// The reasons a surface cannot be a device's render target, or D3D_OK. Shared by CreateDevice
// and SetRenderTarget.
HRESULT CheckRenderTarget(const machine::Device& device, ddraw::Surface& target);

// -- IDirect3DVertexBuffer7 --

class VertexBufferObject final : public IDirect3DVertexBuffer7 {
public:
    // `data` holds desc.dwNumVertices vertices of `stride` bytes, allocated by the creator.
    VertexBufferObject(const D3DVERTEXBUFFERDESC& desc, uint32_t stride, std::unique_ptr<uint8_t[]> data);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Lock(DWORD dwFlags, LPVOID* lplpData, LPDWORD lpdwSize) override;
    HRESULT Unlock() override;
    HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC lpVBDesc) override;
    HRESULT ProcessVertices(DWORD dwVertexOp, DWORD dwDestIndex, DWORD dwCount, LPDIRECT3DVERTEXBUFFER7 lpSrcBuffer,
                            DWORD dwSrcIndex, LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) override;
    HRESULT ProcessVerticesStrided(DWORD dwVertexOp, DWORD dwDestIndex, DWORD dwCount,
                                   LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexTypeDesc,
                                   LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) override;
    HRESULT Optimize(LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) override;

    DWORD Fvf() const { return desc_.dwFVF; }
    uint32_t Count() const { return desc_.dwNumVertices; }
    uint32_t Stride() const { return stride_; }
    const uint8_t* Data() const { return data_.get(); }
    bool Locked() const { return locked_; }
    // Identifies the buffer's contents for devices that keep what they derive from them: the
    // version changes whenever the contents may have changed.
    uint64_t Id() const { return id_; }
    uint64_t Version() const { return version_; }
    // Clip data kept by ProcessVertices with D3DVOP_CLIP, or null: until the next lock for
    // writing.
    const vertex::ClipSetup* ClipSetup() const { return hasClip_ ? &clipSetup_ : nullptr; }
    // The clip data of the vertices from `first` on.
    vertex::ClipData Clip(uint32_t first) const;

private:
    ~VertexBufferObject() = default;
    // ProcessVertices from either kind of source, the arguments checked but for the source.
    HRESULT Process(DWORD op, DWORD destIndex, DWORD count, const vertex::Source& source, LPDIRECT3DDEVICE7 device,
                    DWORD flags);

    D3DVERTEXBUFFERDESC desc_;
    uint32_t stride_;
    std::unique_ptr<uint8_t[]> data_;
    bool locked_ = false;
    bool optimized_ = false;
    uint64_t id_;
    uint64_t version_ = 1;
    bool hasClip_ = false;
    vertex::ClipSetup clipSetup_;
    std::vector<float> clipColumns_;     // clip x, y, z, w, world x, y, z: Count() floats each
    std::vector<uint32_t> codeColumns_;  // side codes, user plane codes: Count() each
    RefCount refs_;
};

// The device behind an interface made by this layer, or null.
DeviceObject* DeviceOf(IDirect3DDevice7* device);

// The vertex buffer behind an interface made by this layer, or null.
VertexBufferObject* VertexBufferOf(IDirect3DVertexBuffer7* buffer);

// Bytes of one vertex of a flexible vertex format, or 0 when the format is malformed
// (reserved bits, more than 8 coordinate sets).
uint32_t VertexStride(DWORD fvf);

// -- IDirect3DDevice7 --

class DeviceObject final : public IDirect3DDevice7 {
public:
    // Takes a reference to `d3d`, `target` and the target's attached Z-buffer.
    DeviceObject(Direct3DObject& d3d, const machine::Device& device, ddraw::Surface& target);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetCaps(LPD3DDEVICEDESC7 lpD3DDevDesc) override;
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK lpD3DEnumPixelProc, LPVOID lpArg) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT GetDirect3D(LPDIRECT3D7* lplpD3D) override;
    HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7 lpNewRenderTarget, DWORD dwFlags) override;
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* lplpRenderTarget) override;
    HRESULT Clear(DWORD dwCount, LPD3DRECT lpRects, DWORD dwFlags, D3DCOLOR dwColor, D3DVALUE dvZ,
                  DWORD dwStencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) override;
    HRESULT SetViewport(LPD3DVIEWPORT7 lpViewport) override;
    HRESULT GetViewport(LPD3DVIEWPORT7 lpViewport) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE dwRenderStateType, DWORD dwRenderState) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE dwRenderStateType, LPDWORD lpdwRenderState) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE dptPrimitiveType, DWORD dwVertexTypeDesc, LPVOID lpvVertices,
                          DWORD dwVertexCount, DWORD dwFlags) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE d3dptPrimitiveType, DWORD dwVertexTypeDesc, LPVOID lpvVertices,
                                 DWORD dwVertexCount, LPWORD lpwIndices, DWORD dwIndexCount, DWORD dwFlags) override;
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType, LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer,
                            DWORD dwStartVertex, DWORD dwNumVertices, DWORD dwFlags) override;
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType, LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer,
                                   DWORD dwStartVertex, DWORD dwNumVertices, LPWORD lpwIndices, DWORD dwIndexCount,
                                   DWORD dwFlags) override;
    HRESULT GetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7* lplpTexture) override;
    HRESULT SetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7 lpTexture) override;
    HRESULT GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState, LPDWORD lpdwValue) override;
    HRESULT SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState, DWORD dwValue) override;
    HRESULT ValidateDevice(LPDWORD lpdwPasses) override;
    HRESULT Load(LPDIRECTDRAWSURFACE7 lpDestTex, LPPOINT lpDestPoint, LPDIRECTDRAWSURFACE7 lpSrcTex,
                 LPRECT lprcSrcRect, DWORD dwFlags) override;
    HRESULT PreLoad(LPDIRECTDRAWSURFACE7 lpddsTexture) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) override;
    HRESULT SetMaterial(LPD3DMATERIAL7 lpMaterial) override;
    HRESULT GetMaterial(LPD3DMATERIAL7 lpMaterial) override;
    HRESULT SetLight(DWORD dwLightIndex, LPD3DLIGHT7 lpLight) override;
    HRESULT GetLight(DWORD dwLightIndex, LPD3DLIGHT7 lpLight) override;
    HRESULT LightEnable(DWORD dwLightIndex, BOOL bEnable) override;
    HRESULT GetLightEnable(DWORD dwLightIndex, BOOL* pbEnable) override;
    HRESULT SetClipPlane(DWORD dwIndex, D3DVALUE* pPlaneEquation) override;
    HRESULT GetClipPlane(DWORD dwIndex, D3DVALUE* pPlaneEquation) override;
    HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE dptPrimitiveType, DWORD dwVertexTypeDesc,
                                 LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexCount,
                                 DWORD dwFlags) override;
    HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE d3dptPrimitiveType, DWORD dwVertexTypeDesc,
                                        LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexCount,
                                        LPWORD lpwIndices, DWORD dwIndexCount, DWORD dwFlags) override;
    HRESULT ComputeSphereVisibility(LPD3DVECTOR lpCenters, LPD3DVALUE lpRadii, DWORD dwNumSpheres, DWORD dwFlags,
                                    LPDWORD lpdwReturnValues) override;

    // -- For vertex buffers --
    // ProcessVertices with this device's state. `request.dest` and the clip arrays are ready.
    void ProcessVertices(const vertex::ProcessRequest& request, vertex::ClipSetup* clipSetup);

    // -- For DirectDraw's hooks --
    // Whether the device renders into the surface (its colour target or Z-buffer).
    bool RendersInto(const ddraw::Surface& surface) const { return &surface == target_ || &surface == depth_; }
    bool InScene() const { return inScene_; }
    // Finishes everything the rasterizer has recorded.
    void Flush();
    // Finishes it, then runs job(i) for i in [0, count) on the rasterizer's threads.
    void RunOnThreads(int count, const std::function<void(int)>& job);

private:
    ~DeviceObject();

    // The vertices of a draw: interleaved at `data`, or in the streams of `strided`; from a
    // vertex buffer (`buffer`, its vertices from `first`) or from the program's memory.
    struct Vertices {
        DWORD fvf = 0;
        const void* data = nullptr;
        const D3DDRAWPRIMITIVESTRIDEDDATA* strided = nullptr;
        const VertexBufferObject* buffer = nullptr;
        uint32_t first = 0;
    };
    // A draw of `count` vertices, or, `indexed`, of `indexCount` indices into them.
    HRESULT Draw(D3DPRIMITIVETYPE type, const Vertices& vertices, uint32_t count, bool indexed, const WORD* indices,
                 uint32_t indexCount, DWORD flags);
    // Pre-transformed strided vertices packed into one interleaved array (null when out of memory).
    const void* PackStrided(DWORD fvf, const D3DDRAWPRIMITIVESTRIDEDDATA& s, uint32_t count);
    // The state the vertex pipeline reads and the rasterizer's view of it for the pipeline's
    // draws, brought up to date.
    const vertex::State& VertexState();
    const raster::State* PipelineRasterState();
    void VertexStateChanged() { vertexDirty_ = true; }
    void RebuildEnabledLights();
    // Points the rasterizer at the targets and the bound textures as they are now. Fails when a
    // target is lost.
    HRESULT Prepare();
    void AfterRendering();
    void ChangedState() { state_.serial = ++serialCounter_; }
    void SetTargetSurfaces(ddraw::Surface& target);
    void ReleaseTargetSurfaces();
    void ResetViewport();
    uint32_t ActiveStages() const;

    Direct3DObject& d3d_;       // one reference held
    machine::Device device_;    // the device as the machine describes it
    std::unique_ptr<raster::Rasterizer> raster_;  // null for the null device: it draws nothing
    ddraw::Surface* target_ = nullptr;  // one reference held
    ddraw::Surface* depth_ = nullptr;   // the target's Z-buffer when the device was set up; one reference held
    bool inScene_ = false;

    raster::State state_;
    D3DVIEWPORT7 viewport_{};
    std::array<ddraw::Surface*, raster::kMaxStages> textures_{};  // one reference held each
    std::array<raster::Texture, raster::kMaxStages> views_{};      // rebuilt before every draw
    std::array<D3DMATRIX, 24> transforms_{};                       // by D3DTRANSFORMSTATETYPE

    // -- The vertex pipeline's state --
    std::unique_ptr<vertex::Pipeline> pipeline_;  // transforms and lights untransformed vertices
    D3DMATERIAL7 material_{};
    struct LightSlot {
        DWORD index;
        D3DLIGHT7 light;
        bool enabled;
    };
    std::vector<LightSlot> lights_;           // every light set, by increasing index
    std::vector<D3DLIGHT7> enabledLights_;    // the enabled ones, in the same order
    float clipPlanes_[vertex::kMaxUserPlanes][4] = {};
    vertex::State vertexState_;
    bool vertexDirty_ = true;
    uint64_t vertexFrom_ = 0;          // state_.serial the vertex state was built from
    raster::State pipelineState_;      // state_ with stage i reading coordinate set i
    uint64_t pipelineFrom_ = 0;        // state_.serial it was built from
    std::vector<uint8_t> packed_;      // pre-transformed strided vertices, interleaved

    // What the rasterizer was last given, to tell it only about changes.
    raster::ColorTarget lastColor_{};
    raster::DepthTarget lastDepth_{};
    bool targetsSet_ = false;

    static inline uint64_t serialCounter_ = 0;
    RefCount refs_;
};

// Copies `source` into `dest` with all mip levels and the cube faces `faces` (DDSCAPS2_CUBEMAP_
// bits; 0 for every face of a cube map), the palette and the colour key; `point` and `rect`
// place a part of the top level (lower levels follow, halved). Returns D3D_OK or the error.
HRESULT LoadTexture(ddraw::Surface& dest, const POINT* point, ddraw::Surface& source, const RECT* rect,
                    DWORD faces);

}  // namespace varnel::d3d
