// The device's vertex pipeline through the API: its capabilities, materials, lights and clip
// planes with their checks, MultiplyTransform, sphere visibility, strided draws, vertex buffers
// drawn again after a lock, ProcessVertices with its checks and its clip data, Optimize, and
// pre-lit vertices.
#include <algorithm>
#include <cstring>
#include <limits>

#include "d3d_fixture.h"
#include "tnl_scene.h"

namespace d3dtest {
namespace {

// Tests pick their own device through Open, which also sets `target`; Draw then renders on that
// device and reads the same target back. Open therefore has to come before Draw.
class TnL : public D3DTest {
protected:
    // A 32 x 32 target with a Z-buffer and the device on it, a camera 4 units back looking at the
    // origin with a 90-degree view.
    LPDIRECT3DDEVICE7 Open(const GUID& guid = IID_IDirect3DRGBDevice, bool videoMemory = false) {
        target = videoMemory ? Target(32, 32, Format::X8R8G8B8, kVidTarget, Format::D24S8, DDSCAPS_VIDEOMEMORY)
                             : Target(32, 32, Format::X8R8G8B8, kSysTarget, Format::D24S8);
        LPDIRECT3DDEVICE7 d = Device(guid, target);
        // The null is passed on, and the tests assert on it before going further.
        if (!d) return nullptr;
        // At 90 degrees the projection's scale is 1, so at depth 4 the view spans x = -4 to 4.
        // That is 4 pixels a unit on the 32-pixel target, from which the pixel counts and screen
        // positions in these tests follow.
        D3DMATRIX view = TranslationMatrix(0, 0, 4), projection = PerspectiveMatrix(1.5707963f, 1.0f, 1.0f, 50.0f);
        d->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        // Argument 2 is the vertex colour here, so no texture is involved in the result.
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        // Without culling, the winding of the small hand-written triangles does not matter.
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        return d;
    }

    // Clears to opaque black first, so counting 0xFF000000 in the result counts the pixels nothing
    // was drawn on. Each call stands alone and can be compared with an earlier one.
    std::vector<uint32_t> Draw(LPDIRECT3DDEVICE7 d, const std::function<void()>& draw) {
        EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
        EXPECT_EQ(d->BeginScene(), D3D_OK);
        draw();
        EXPECT_EQ(d->EndScene(), D3D_OK);
        return Pixels(target);
    }

    // `count` is in vertices of the given format. Passing 0 for `caps` leaves the choice of memory
    // to the driver instead of asking for system memory.
    LPDIRECT3DVERTEXBUFFER7 Buffer(DWORD fvf, DWORD count, DWORD caps = D3DVBCAPS_SYSTEMMEMORY) {
        D3DVERTEXBUFFERDESC desc{sizeof desc, caps, fvf, count};
        LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
        EXPECT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
        return Keep(vb);
    }

    // Writes from the first vertex on and checks neither size nor layout: T must match the
    // buffer's format, and `v` must not hold more vertices than the buffer.
    template <class T>
    void Fill(LPDIRECT3DVERTEXBUFFER7 vb, const std::vector<T>& v) {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &p, nullptr), D3D_OK);
        std::memcpy(p, v.data(), v.size() * sizeof(T));
        ASSERT_EQ(vb->Unlock(), D3D_OK);
    }

    // The target of the latest Open. A second Open in the same test replaces it, and Draw reads
    // the new one.
    LPDIRECTDRAWSURFACE7 target = nullptr;
};

// The layout must match kColored below: three floats and then the colour, 16 bytes with no gaps.
struct Colored {
    float x, y, z;
    D3DCOLOR c;
};
constexpr DWORD kColored = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// A square of side 4 at depth 0 (the view reaches 8 units across at the origin): the middle half
// of the target, 16 x 16 pixels.
std::vector<Colored> Square(D3DCOLOR c) { return {{-2, 2, 0, c}, {2, 2, 0, c}, {-2, -2, 0, c}, {2, -2, 0, c}}; }

size_t CountOf(const std::vector<uint32_t>& px, uint32_t c) { return size_t(std::count(px.begin(), px.end(), c)); }

TEST_F(TnL, EveryDeviceSaysWhatItsVertexPipelineDoes) {
    constexpr DWORD kAll = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_VERTEXFOG |
                           D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    // The callback is a plain function pointer, so its lambda cannot capture anything; what it
    // finds goes through the context pointer to this struct.
    struct Found {
        std::vector<D3DDEVICEDESC7> descs;
    } found;
    ASSERT_EQ(d3d->EnumDevices(
                  [](LPSTR, LPSTR, LPD3DDEVICEDESC7 desc, LPVOID ctx) -> HRESULT {
                      // The description is copied, since the pointer is only the callback's to use
                      // during the call.
                      static_cast<Found*>(ctx)->descs.push_back(*desc);
                      return D3DENUMRET_OK;
                  },
                  &found),
              D3D_OK);
    // Fatal on a mismatch, because a loop over an empty list would pass without checking anything.
    ASSERT_EQ(found.descs.size(), 4u);
    for (const D3DDEVICEDESC7& d : found.descs) {
        EXPECT_EQ(d.dwVertexProcessingCaps, kAll);
        EXPECT_EQ(d.wMaxUserClipPlanes, 6);
        // The transform-and-light flag divides the devices: those with it stop at eight active
        // lights and two blend matrices. The eight-light limit is exercised in a later test.
        const bool tnl = d.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        EXPECT_EQ(d.dwMaxActiveLights, tnl ? 8u : 0xFFFFFFFFu);
        EXPECT_EQ(d.wMaxVertexBlendMatrices, tnl ? 2 : 4);
    }
}

TEST_F(TnL, MaterialsAndLightsAreKeptAndChecked) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    D3DMATERIAL7 m = Material(ColorValue(0.1f, 0.2f, 0.3f, 0.4f), ColorValue(0.5f, 0.6f, 0.7f));
    m.power = 12;
    EXPECT_EQ(d->SetMaterial(&m), D3D_OK);
    D3DMATERIAL7 got{};
    EXPECT_EQ(d->GetMaterial(&got), D3D_OK);
    // Comparing raw bytes works because the structure holds nothing but floats, with no padding
    // between them.
    EXPECT_EQ(std::memcmp(&got, &m, sizeof m), 0);
    EXPECT_EQ(d->SetMaterial(nullptr), DDERR_INVALIDPARAMS);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An entry spoils one property of an otherwise valid spot light, so a refusal can be traced to
    // that property.
    struct Bad {
        const char* what;
        std::function<void(D3DLIGHT7&)> spoil;
    } bad[] = {
        {"no type", [](D3DLIGHT7& l) { l.dltType = static_cast<D3DLIGHTTYPE>(0); }},
        {"an unknown type", [](D3DLIGHT7& l) { l.dltType = static_cast<D3DLIGHTTYPE>(4); }},
        {"a spot without a direction", [](D3DLIGHT7& l) { l.dvDirection = {0, 0, 0}; }},
        {"a negative range", [](D3DLIGHT7& l) { l.dvRange = -1; }},
        {"a range beyond the largest", [](D3DLIGHT7& l) { l.dvRange = D3DLIGHT_RANGE_MAX * 2; }},
        {"a negative attenuation", [](D3DLIGHT7& l) { l.dvAttenuation1 = -0.1f; }},
        {"no attenuation at all", [](D3DLIGHT7& l) { l.dvAttenuation0 = l.dvAttenuation1 = l.dvAttenuation2 = 0; }},
        {"phi beyond pi", [](D3DLIGHT7& l) { l.dvPhi = 3.2f; }},
        {"theta beyond phi", [](D3DLIGHT7& l) { l.dvTheta = 1.0f, l.dvPhi = 0.5f; }},
        {"a NaN colour", [nan](D3DLIGHT7& l) { l.dcvDiffuse.g = nan; }},
    };
    for (const Bad& b : bad) {
        // The valid light is built anew on each pass, so one entry's damage does not carry over to
        // the next. It is a spot because direction, theta and phi are among the things spoiled.
        D3DLIGHT7 l = PointLight(0, 1, 0, 10, 1, 0, 0);
        l.dltType = D3DLIGHT_SPOT;
        l.dvDirection = {0, -1, 0};
        l.dvTheta = 0.5f, l.dvPhi = 1.0f;
        b.spoil(l);
        EXPECT_EQ(d->SetLight(1, &l), DDERR_INVALIDPARAMS) << b.what;
    }
    D3DLIGHT7 out{};
    // None of the refused calls may have left a light behind at index 1, not even a partly filled
    // one.
    EXPECT_EQ(d->GetLight(1, &out), DDERR_INVALIDPARAMS) << "nothing was set";
    BOOL on = TRUE;
    EXPECT_EQ(d->GetLightEnable(1, &on), DDERR_INVALIDPARAMS);

    // A light set at a large index is kept there, off until enabled.
    D3DLIGHT7 lamp = PointLight(1, 2, 3, 10, 1, 0.5f, 0);
    // An index this large fits in a DWORD but rules out an array that grows up to the index;
    // lights have to be stored by key.
    EXPECT_EQ(d->SetLight(4000000000u, &lamp), D3D_OK);
    EXPECT_EQ(d->GetLight(4000000000u, &out), D3D_OK);
    EXPECT_EQ(std::memcmp(&out, &lamp, sizeof lamp), 0);
    EXPECT_EQ(d->GetLightEnable(4000000000u, &on), D3D_OK);
    // `on` still holds TRUE from its initial value, so FALSE here must have been written by
    // GetLightEnable.
    EXPECT_EQ(on, FALSE);
    EXPECT_EQ(d->LightEnable(4000000000u, TRUE), D3D_OK);
    EXPECT_EQ(d->GetLightEnable(4000000000u, &on), D3D_OK);
    EXPECT_EQ(on, TRUE);

    // Enabling a light never set makes the default one: white, directional, along +z.
    EXPECT_EQ(d->LightEnable(7, TRUE), D3D_OK);
    EXPECT_EQ(d->GetLight(7, &out), D3D_OK);
    EXPECT_EQ(out.dltType, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(out.dcvDiffuse.r, 1.0f);
    EXPECT_EQ(out.dcvSpecular.r, 0.0f);
    EXPECT_EQ(out.dvDirection.z, 1.0f);
}

TEST_F(TnL, TheHardwareDeviceLightsWithEightLightsAtMost) {
    // The hardware device gets its target in video memory, unlike the software devices of the
    // other tests.
    LPDIRECT3DDEVICE7 d = Open(IID_IDirect3DTnLHalDevice, true);
    ASSERT_TRUE(d);
    // The indices run 0, 3, 6 up to 21, so it is the number of enabled lights that is limited, not
    // the index. None was set before; enabling creates default ones.
    for (DWORD i = 0; i < 8; ++i) EXPECT_EQ(d->LightEnable(i * 3, TRUE), D3D_OK) << i;
    // The ninth light is refused, and the eight already on stay as they are.
    EXPECT_EQ(d->LightEnable(100, TRUE), DDERR_INVALIDPARAMS);
    // Enabling a light that is on must not count it twice, or this call would fail at the limit.
    EXPECT_EQ(d->LightEnable(3, TRUE), D3D_OK) << "already on";
    // Turning one off brings the count to seven, which makes room for the light that was refused
    // before.
    EXPECT_EQ(d->LightEnable(3, FALSE), D3D_OK);
    EXPECT_EQ(d->LightEnable(100, TRUE), D3D_OK) << "exactly eight again";
}

TEST_F(TnL, ClipPlanesUpToTheDevicesCount) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    D3DVALUE plane[4] = {1, 2, 3, 4}, got[4] = {};
    // The device reports six planes, so 5 is the last valid index and 6 the first refused one.
    EXPECT_EQ(d->SetClipPlane(5, plane), D3D_OK);
    EXPECT_EQ(d->GetClipPlane(5, got), D3D_OK);
    EXPECT_EQ(std::memcmp(plane, got, sizeof got), 0);
    EXPECT_EQ(d->SetClipPlane(6, plane), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->GetClipPlane(6, got), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->SetClipPlane(0, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(TnL, MultiplyTransformPutsTheGivenMatrixFirst) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    // The two orders give different results: scaling before moving leaves _41 at 1, moving before
    // scaling would make it 2.
    D3DMATRIX t = TranslationMatrix(1, 0, 0), s = ScalingMatrix(2, 2, 2), got;
    d->SetTransform(D3DTRANSFORMSTATE_WORLD, &t);
    EXPECT_EQ(d->MultiplyTransform(D3DTRANSFORMSTATE_WORLD, &s), D3D_OK);
    EXPECT_EQ(d->GetTransform(D3DTRANSFORMSTATE_WORLD, &got), D3D_OK);
    // Scale first, then the translation: the translation is not scaled.
    EXPECT_EQ(got._11, 2.0f);
    EXPECT_EQ(got._41, 1.0f);
    // 7 is not the number of a transform state.
    EXPECT_EQ(d->MultiplyTransform(static_cast<D3DTRANSFORMSTATETYPE>(7), &s), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->MultiplyTransform(D3DTRANSFORMSTATE_VIEW, nullptr), DDERR_INVALIDPARAMS);
    // And the drawing follows: a unit square scaled by two fills the middle half.
    D3DMATRIX half = ScalingMatrix(0.5f, 0.5f, 0.5f);
    // Half times two is the identity, so the square covers x = -2 to 2, which is 16 - 8 to 16 + 8
    // in pixels: 16 x 16 of them. Were the second matrix ignored, only 8 x 8 would be filled.
    d->SetTransform(D3DTRANSFORMSTATE_WORLD, &half);
    d->MultiplyTransform(D3DTRANSFORMSTATE_WORLD, &s);
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    auto sq = Square(0xFFFF0000u);
    const auto px = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kColored, sq.data(), 4, 0), D3D_OK); });
    EXPECT_EQ(CountOf(px, 0xFFFF0000u), 16u * 16u);
}

TEST_F(TnL, SphereVisibilityTellsWhichPlanesASphereCrosses) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    // The view at depth 4 (the origin) reaches x = -4 .. 4.
    D3DVECTOR centres[] = {{0, 0, 0}, {-4, 0, 0}, {-9, 0, 0}, {0, 0, -10}, {0, 0, 60}, {3, 0, 0}};
    // Sphere 1 has its centre on the left side plane. Sphere 5 is 0.7 inside the right side plane,
    // more than its radius of 0.5, so only the user plane can report it.
    D3DVALUE radii[] = {1, 1, 1, 1, 1, 0.5f};
    DWORD result[6] = {};
    // For sphere 5 at x = 3 this gives 1.5 - 3 = -1.5, further outside than its radius. Sphere 0
    // lies 1.5 inside with a radius of 1 and stays clear of the plane.
    D3DVALUE right[4] = {-1, 0, 0, 1.5f};  // keep x <= 1.5
    d->SetClipPlane(2, right);
    d->SetRenderState(D3DRENDERSTATE_CLIPPLANEENABLE, D3DCLIPPLANE2);
    EXPECT_EQ(d->ComputeSphereVisibility(centres, radii, 6, 0, result), D3D_OK);
    EXPECT_EQ(result[0], 0u) << "inside everything";
    // A UNION bit means some of the sphere is outside that plane, an INTERSECTION bit that all of
    // it is. A sphere crossing a plane has the first alone; one wholly beyond it has both.
    EXPECT_EQ(result[1], DWORD(D3DSTATUS_CLIPUNIONLEFT)) << "across the left side";
    EXPECT_EQ(result[2], DWORD(D3DSTATUS_CLIPUNIONLEFT | D3DSTATUS_CLIPINTERSECTIONLEFT)) << "beyond the left side";
    // Only the front bits are compared, because a sphere behind the camera is also outside the
    // side planes and reports those as well.
    EXPECT_EQ(result[3] & (D3DSTATUS_CLIPUNIONFRONT | D3DSTATUS_CLIPINTERSECTIONFRONT),
              DWORD(D3DSTATUS_CLIPUNIONFRONT | D3DSTATUS_CLIPINTERSECTIONFRONT))
        << "behind the camera";
    // The centre is 64 units from the camera and the far plane at 50, so a radius of 1 does not
    // reach back across it.
    EXPECT_EQ(result[4], DWORD(D3DSTATUS_CLIPUNIONBACK | D3DSTATUS_CLIPINTERSECTIONBACK)) << "beyond the far plane";
    EXPECT_EQ(result[5], DWORD(D3DSTATUS_CLIPUNIONGEN2 | D3DSTATUS_CLIPINTERSECTIONGEN2)) << "beyond user plane 2";
    EXPECT_EQ(d->ComputeSphereVisibility(centres, radii, 6, 1, result), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->ComputeSphereVisibility(nullptr, radii, 6, 0, result), DDERR_INVALIDPARAMS);
}

TEST_F(TnL, StridedDrawsGiveWhatInterleavedOnesGive) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    // Four different colours and an uneven lower edge make a mixed-up position or colour stream
    // visible in the picture.
    const std::vector<Colored> v = {{-1, 1, 0, 0xFFFF0000u}, {1, 1, 0, 0xFF00FF00u}, {-1, -1, 0, 0xFF0000FFu},
                                    {1.5f, -1, 0, 0xFFFFFFFFu}};
    WORD indices[] = {0, 1, 2, 1, 3, 2};
    auto interleaved = const_cast<Colored*>(v.data());
    // The interleaved picture is the reference for the strided draw of the same vertices and
    // indices.
    const auto a = Draw(d, [&] {
        EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kColored, interleaved, 4, indices, 6, 0), D3D_OK);
    });
    // Positions and colours in separate arrays.
    std::vector<float> positions;
    std::vector<D3DCOLOR> colors;
    for (const Colored& c : v) {
        positions.insert(positions.end(), {c.x, c.y, c.z});
        colors.push_back(c.c);
    }
    D3DDRAWPRIMITIVESTRIDEDDATA s{};
    // The strides are in bytes: three packed floats for a position, one DWORD for a colour.
    s.position = {positions.data(), 12};
    s.diffuse = {colors.data(), 4};
    const auto b = Draw(d, [&] {
        EXPECT_EQ(d->DrawIndexedPrimitiveStrided(D3DPT_TRIANGLELIST, kColored, &s, 4, indices, 6, 0), D3D_OK);
    });
    EXPECT_EQ(a, b);
    // Two blank pictures would be equal too. These two checks make sure that something was drawn
    // and that it did not cover the whole target.
    EXPECT_GT(CountOf(a, 0xFF000000u), 0u);
    EXPECT_LT(CountOf(a, 0xFF000000u), a.size());
    // A stream the format names but the program did not give is refused.
    s.diffuse = {nullptr, 0};
    // The scene is opened by hand because the two calls are expected to be refused; there is no
    // picture to read back.
    EXPECT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->DrawPrimitiveStrided(D3DPT_TRIANGLELIST, kColored, &s, 3, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->DrawPrimitiveStrided(D3DPT_TRIANGLELIST, kColored, nullptr, 3, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->EndScene(), D3D_OK);

    // Pre-transformed vertices too.
    D3DTLVERTEX tl[3] = {V(2, 2, 0.5f, 0xFFFF00FFu), V(30, 2, 0.5f, 0xFFFF00FFu), V(2, 30, 0.5f, 0xFFFF00FFu)};
    const auto c = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tl, 3, 0), D3D_OK); });
    D3DDRAWPRIMITIVESTRIDEDDATA t{};
    // Streams may also point into an interleaved array: the address is that of the field in the
    // first vertex, and the stride is the whole vertex. The colour, specular and texture streams
    // that the format names are all given.
    t.position = {&tl[0].sx, sizeof(D3DTLVERTEX)};
    t.diffuse = {&tl[0].color, sizeof(D3DTLVERTEX)};
    t.specular = {&tl[0].specular, sizeof(D3DTLVERTEX)};
    t.textureCoords[0] = {&tl[0].tu, sizeof(D3DTLVERTEX)};
    const auto e = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitiveStrided(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, &t, 3, 0), D3D_OK); });
    EXPECT_EQ(c, e);
    // The triangle's legs are 28 pixels long, so it covers about 28 x 28 / 2 = 392 pixels. The
    // limit of 300 leaves room for edge rules.
    EXPECT_GT(CountOf(c, 0xFFFF00FFu), 300u);
}

TEST_F(TnL, ABufferDrawnAgainAfterALockShowsItsNewVertices) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    // Room for two squares at the same place: red in vertices 0 to 3, blue in 4 to 7.
    LPDIRECT3DVERTEXBUFFER7 vb = Buffer(kColored, 8);
    std::vector<Colored> v = Square(0xFFFF0000u);
    const auto blue = Square(0xFF0000FFu);
    v.insert(v.end(), blue.begin(), blue.end());
    Fill(vb, v);
    // The indices count from the draw's first vertex, so with a start of 4 this same strip reaches
    // vertices 4 to 7.
    WORD strip[] = {0, 1, 2, 3};
    auto draw = [&](DWORD start) {
        return Draw(d, [&] { EXPECT_EQ(d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, start, 4, strip, 4, 0), D3D_OK); });
    };
    EXPECT_EQ(CountOf(draw(0), 0xFFFF0000u), 256u);
    // Buffer, indices and count are the same as in the draw before. Transformed vertices kept from
    // it and found again by those alone would show red here.
    EXPECT_EQ(CountOf(draw(4), 0xFF0000FFu), 256u) << "another first vertex, other vertices";
    for (Colored& c : v) c.c = 0xFF00FF00u;
    // The lock in Fill has to make anything kept from the earlier draws out of date; otherwise the
    // next draw would still be red.
    Fill(vb, v);
    EXPECT_EQ(CountOf(draw(0), 0xFF00FF00u), 256u) << "the buffer's new contents";
}

TEST_F(TnL, ProcessVerticesChecksWhatItIsGiven) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    // Four vertices in each buffer, so a start plus a count above 4 is out of range: 1 + 4 = 5 is
    // refused, while 4 + 0 in the row "none" is allowed.
    LPDIRECT3DVERTEXBUFFER7 src = Buffer(D3DFVF_VERTEX, 4), dst = Buffer(D3DFVF_TLVERTEX, 4),
                            untransformed = Buffer(D3DFVF_VERTEX, 4), noClip = Buffer(D3DFVF_TLVERTEX, 4, D3DVBCAPS_DONOTCLIP);
    const DWORD op = D3DVOP_TRANSFORM | D3DVOP_LIGHT;
    // The calls are stored and made later in the loop. They hold references to the buffers and the
    // device, which stay alive until the end of the test.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"fine", [&] { return dst->ProcessVertices(op, 0, 4, src, 0, d, 0); }, D3D_OK},
        {"none", [&] { return dst->ProcessVertices(op, 4, 0, src, 4, d, 0); }, D3D_OK},
        {"without D3DVOP_TRANSFORM", [&] { return dst->ProcessVertices(D3DVOP_LIGHT, 0, 4, src, 0, d, 0); },
         DDERR_INVALIDPARAMS},
        {"an unknown operation", [&] { return dst->ProcessVertices(op | 0x2, 0, 4, src, 0, d, 0); }, DDERR_INVALIDPARAMS},
        {"an unknown flag", [&] { return dst->ProcessVertices(op, 0, 4, src, 0, d, 2); }, DDERR_INVALIDPARAMS},
        {"into untransformed vertices", [&] { return untransformed->ProcessVertices(op, 0, 4, src, 0, d, 0); },
         D3DERR_INVALIDVERTEXTYPE},
        {"from transformed vertices", [&] { return dst->ProcessVertices(op, 0, 4, noClip, 0, d, 0); },
         D3DERR_INVALIDVERTEXTYPE},
        {"beyond the destination", [&] { return dst->ProcessVertices(op, 1, 4, src, 0, d, 0); }, DDERR_INVALIDPARAMS},
        {"beyond the source", [&] { return dst->ProcessVertices(op, 0, 4, src, 1, d, 0); }, DDERR_INVALIDPARAMS},
        {"without a device", [&] { return dst->ProcessVertices(op, 0, 4, src, 0, nullptr, 0); }, DDERR_INVALIDPARAMS},
        {"without a source", [&] { return dst->ProcessVertices(op, 0, 4, nullptr, 0, d, 0); }, DDERR_INVALIDPARAMS},
        {"clip data for a buffer drawn unclipped",
         [&] { return noClip->ProcessVertices(op | D3DVOP_CLIP, 0, 4, src, 0, d, 0); }, DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    void* p = nullptr;
    // The buffers are locked one after the other, not together, so each refusal comes from just
    // one of them: first the source, then the destination.
    ASSERT_EQ(src->Lock(0, &p, nullptr), D3D_OK);
    EXPECT_EQ(dst->ProcessVertices(op, 0, 4, src, 0, d, 0), D3DERR_VERTEXBUFFERLOCKED);
    src->Unlock();
    ASSERT_EQ(dst->Lock(0, &p, nullptr), D3D_OK);
    EXPECT_EQ(dst->ProcessVertices(op, 0, 4, src, 0, d, 0), D3DERR_VERTEXBUFFERLOCKED);
    dst->Unlock();
}

TEST_F(TnL, ProcessVerticesTransformsAndLightsIntoTheBuffer) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    // Four different values, alpha included, so a swapped channel would show in the packed colour.
    D3DMATERIAL7 m = Material(ColorValue(0.8f, 0.6f, 0.2f, 0.5f));
    d->SetMaterial(&m);
    // The light travels along +z and the normals point to -z, so it meets the surface head on and
    // the diffuse colour arrives undiminished.
    D3DLIGHT7 l = DirectionalLight(0, 0, 1);
    d->SetLight(0, &l);
    d->LightEnable(0, TRUE);
    LPDIRECT3DVERTEXBUFFER7 src = Buffer(D3DFVF_VERTEX, 2), dst = Buffer(D3DFVF_TLVERTEX, 3);
    Fill(src, std::vector<D3DVERTEX>{{0, 0, 0, 0, 0, -1, 0.25f, 0.75f}, {2, 2, 0, 0, 0, -1, 1, 1}});
    // A recognisable filling for the destination, so fields that ProcessVertices must not touch
    // can be told from those it writes.
    std::vector<D3DTLVERTEX> marked(3, D3DTLVERTEX{9, 9, 9, 9, 0x12345678u, 0x9ABCDEF0u, 9, 9});
    Fill(dst, marked);
    // Copies the vertices out and unlocks before returning, since ProcessVertices refuses a buffer
    // that is still locked.
    auto read = [&] {
        void* p = nullptr;
        EXPECT_EQ(dst->Lock(DDLOCK_READONLY, &p, nullptr), D3D_OK);
        std::vector<D3DTLVERTEX> out(static_cast<D3DTLVERTEX*>(p), static_cast<D3DTLVERTEX*>(p) + 3);
        dst->Unlock();
        return out;
    };
    // Lit into vertices 1 and 2: the origin is the middle of the 32 x 32 viewport, 4 units away.
    ASSERT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM | D3DVOP_LIGHT, 1, 2, src, 0, d, 0), D3D_OK);
    auto out = read();
    EXPECT_EQ(out[0].sx, 9.0f) << "vertex 0 untouched";
    EXPECT_FLOAT_EQ(out[1].sx, 16.0f);
    EXPECT_FLOAT_EQ(out[1].sy, 16.0f);
    // One over the camera depth of 4.
    EXPECT_FLOAT_EQ(out[1].rhw, 0.25f);
    // Alpha first: 0.5 x 255 = 127.5 rounds to 0x80, then 0.8, 0.6 and 0.2 give 204, 153 and 51,
    // which are 0xCC, 0x99 and 0x33.
    EXPECT_EQ(out[1].color, 0x80CC9933u);
    EXPECT_EQ(out[1].specular, 0xFF000000u);
    EXPECT_EQ(out[1].tu, 0.25f);
    EXPECT_EQ(out[1].tv, 0.75f);
    EXPECT_FLOAT_EQ(out[2].sx, 24.0f);  // 2 units right at depth 4: a quarter of the view
    // Screen y runs downwards, so 2 units up is 16 - 8.
    EXPECT_FLOAT_EQ(out[2].sy, 8.0f);
    // Without lighting and without copying, only the position is written.
    Fill(dst, marked);
    // The source starts at vertex 1 this time, the one at (2, 2, 0), and lands in destination
    // vertex 0.
    ASSERT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM, 0, 1, src, 1, d, D3DPV_DONOTCOPYDATA), D3D_OK);
    out = read();
    EXPECT_FLOAT_EQ(out[0].sx, 24.0f);
    EXPECT_EQ(out[0].color, 0x12345678u);
    EXPECT_EQ(out[0].specular, 0x9ABCDEF0u);
    EXPECT_EQ(out[0].tu, 9.0f);
    // Copying, unlit vertices without colours get white and black.
    ASSERT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM, 0, 1, src, 1, d, 0), D3D_OK);
    out = read();
    EXPECT_EQ(out[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(out[0].specular, 0u);
    // Taken from source vertex 1, whose tu is 1; the marker was 9.
    EXPECT_EQ(out[0].tu, 1.0f);
}

// A triangle crossing the near plane, processed with clip data and drawn from the buffer, looks
// as it does drawn straight; processed without, its vertex behind the camera takes it away.
TEST_F(TnL, ProcessedVerticesWithClipDataAreClippedWhenDrawn) {
    for (const GUID* guid : {&IID_IDirect3DRGBDevice, &IID_IDirect3DRefDevice}) {
        LPDIRECT3DDEVICE7 d = Open(*guid);
        ASSERT_TRUE(d);
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        // With the camera 4 units back, two vertices are at depth 4 and the third at 4 - 8 = -4,
        // behind the camera, so the triangle cannot be drawn without being cut.
        const std::vector<Colored> tri = {{-2, -2, 0, 0xFFFF0000u}, {2, -2, 0, 0xFF00FF00u}, {0, 3, -8, 0xFF0000FFu}};
        // The destination keeps position and colour only, the same data the source has to offer.
        LPDIRECT3DVERTEXBUFFER7 src = Buffer(kColored, 3), dst = Buffer(D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 3);
        Fill(src, tri);
        const auto straight = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLELIST, src, 0, 3, 0), D3D_OK); });
        EXPECT_GT(CountOf(straight, 0xFF000000u), 0u);
        // More than 100 pixels have to be covered, so the comparison below is not one of two
        // nearly empty pictures.
        EXPECT_LT(CountOf(straight, 0xFF000000u), straight.size() - 100);
        ASSERT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM | D3DVOP_CLIP, 0, 3, src, 0, d, 0), D3D_OK);
        const auto processed = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLELIST, dst, 0, 3, 0), D3D_OK); });
        // Exact equality: the clip data must lead to the same cut, and the same colours along it,
        // as drawing from the source.
        EXPECT_EQ(processed, straight);
        // Same source and destination, this time without D3DVOP_CLIP. This call replaces the
        // earlier result, so clip data from before must not be used for the draw that follows.
        ASSERT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM, 0, 3, src, 0, d, 0), D3D_OK);
        const auto unclipped = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLELIST, dst, 0, 3, 0), D3D_OK); });
        EXPECT_EQ(CountOf(unclipped, 0xFF000000u), unclipped.size());
        // The next device starts on a fresh machine. The device and buffers of this pass belong to
        // the old one and are not used after this point; Open sets a new `target`.
        Stop();
        Start(DefaultMachine());
    }
}

TEST_F(TnL, AnOptimizedBufferIsFinal) {
    LPDIRECT3DDEVICE7 d = Open();
    ASSERT_TRUE(d);
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    // `vb` is created without the system memory flag, which is why its description below shows the
    // optimized flag alone.
    LPDIRECT3DVERTEXBUFFER7 vb = Buffer(kColored, 4, 0), dst = Buffer(D3DFVF_TLVERTEX, 4);
    Fill(vb, Square(0xFF00FFFFu));
    // Both refused calls must leave the buffer as it was, or the valid call after them would
    // report it as optimized already.
    EXPECT_EQ(vb->Optimize(nullptr, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(vb->Optimize(d, 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(vb->Optimize(d, 0), D3D_OK);
    EXPECT_EQ(vb->Optimize(d, 0), D3DERR_VERTEXBUFFEROPTIMIZED);
    void* p = nullptr;
    // Contents are fixed from here on, so Fill has to come before Optimize.
    EXPECT_EQ(vb->Lock(0, &p, nullptr), D3DERR_VERTEXBUFFEROPTIMIZED);
    D3DVERTEXBUFFERDESC desc{sizeof desc, 0, 0, 0};
    EXPECT_EQ(vb->GetVertexBufferDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.dwCaps, DWORD(D3DVBCAPS_OPTIMIZED)) << "a buffer in the driver's memory, optimized";
    // It still draws and feeds ProcessVertices, as often as asked.
    for (int i = 0; i < 2; ++i) {
        const auto px = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), D3D_OK); });
        EXPECT_EQ(CountOf(px, 0xFF00FFFFu), 256u);
    }
    EXPECT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM, 0, 4, vb, 0, d, 0), D3D_OK);
    // An optimized buffer can still be read from but no longer written to: `vb` served as a source
    // above, while `dst` is refused as a destination once optimized.
    EXPECT_EQ(dst->Optimize(d, 0), D3D_OK);
    EXPECT_EQ(dst->ProcessVertices(D3DVOP_TRANSFORM, 0, 4, vb, 0, d, 0), D3DERR_VERTEXBUFFEROPTIMIZED);
}

TEST_F(TnL, PreLitVerticesKeepTheirColoursWithLightingOff) {
    LPDIRECT3DDEVICE7 d = Open(IID_IDirect3DRefDevice);
    ASSERT_TRUE(d);
    // The light is enabled from the start, so the first draw shows that D3DRENDERSTATE_LIGHTING
    // alone keeps it from acting.
    D3DLIGHT7 l = DirectionalLight(0, 0, 1);
    d->SetLight(0, &l);
    d->LightEnable(0, TRUE);
    std::vector<D3DLVERTEX> v;
    // The zero after the position fills the reserved DWORD of D3DLVERTEX; leaving it out would
    // shift the colour into the wrong field.
    for (const Colored& c : Square(0xFF408020u)) v.push_back({c.x, c.y, c.z, 0, c.c, 0, 0, 0});
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    auto px = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, v.data(), 4, 0), D3D_OK); });
    EXPECT_EQ(CountOf(px, 0xFF408020u), 256u);
    // Lit, without a normal, the material (black by default) decides: nothing of the vertex shows.
    d->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
    // With this off the vertex colour is not used in place of the material's, so it has no way
    // into the lit result.
    d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
    px = Draw(d, [&] { EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, v.data(), 4, 0), D3D_OK); });
    EXPECT_EQ(CountOf(px, 0xFF408020u), 0u);
    // D3DDP_DONOTLIGHT leaves them as they are again.
    px = Draw(d, [&] {
        // Lighting is still switched on in the render state here; the flag turns it off for this
        // draw only.
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, v.data(), 4, D3DDP_DONOTLIGHT), D3D_OK);
    });
    EXPECT_EQ(CountOf(px, 0xFF408020u), 256u);
}

}  // namespace
}  // namespace d3dtest
