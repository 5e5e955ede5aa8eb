// Drawing through IDirect3DDevice7: what reaches the target from each draw call, clears, the
// defaults at work (Z-buffer, culling), bad input refused or skipped, the null device, shared
// strip edges without gaps or double hits, and rendering finished before DirectDraw reads.
#include "d3d_fixture.h"

#include <cmath>
#include <limits>

#include "machine/templates.h"
#include "win32/core.h"
#include "win32/services.h"

namespace d3dtest {
namespace {

using Draw = D3DTest;

// Opaque, because the pixels they are compared with carry alpha FF: a target cleared to 0 is
// counted below as 0xFF000000.
constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Counts exact matches without tolerance, so one wrong bit takes a pixel out of the count.
size_t Count(const std::vector<uint32_t>& px, uint32_t colour) {
    return static_cast<size_t>(std::count(px.begin(), px.end(), colour));
}

// The untextured, flat set-up of most draws here: the diffuse colour as it is.
void Untextured(LPDIRECT3DDEVICE7 d) {
    // Stage 0 passes its first argument through, for colour and for alpha, and that argument is
    // the diffuse colour. No texture takes part, so the tests can compare pixels with vertex
    // colours bit for bit.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
}

// Four different draw calls each paint one quadrant of the target in a colour of their own, so the
// checks at the end tell which call went wrong. A buffer draw that ignored its start vertex would
// draw the small red filler in the corner and leave its quadrant empty.
TEST_F(Draw, EachDrawCallReachesTheTarget) {
    LPDIRECTDRAWSURFACE7 target = Target(32, 32);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    ASSERT_TRUE(d);
    Untextured(d);
    D3DVERTEXBUFFERDESC desc{sizeof desc, D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, 8};
    LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
    Keep(vb);
    // Vertex 0..3: unused filler; 4..7: the bottom-right quad.
    D3DTLVERTEX* v = nullptr;
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, reinterpret_cast<LPVOID*>(&v), nullptr), D3D_OK);
    const auto filler = Quad(0, 0, 1, 1, 0.5f, kRed);
    const auto br = Quad(16, 16, 32, 32, 0.5f, kBlue);
    std::copy(filler.begin(), filler.end(), v);
    std::copy(br.begin(), br.end(), v + 4);
    // The draw calls refuse a locked buffer, so each fill has to end with Unlock before the next
    // draw.
    vb->Unlock();

    ASSERT_EQ(d->BeginScene(), D3D_OK);
    auto tl = Quad(0, 0, 16, 16, 0.5f, kRed);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, tl.data(), 4, 0), D3D_OK);
    auto tr = Quad(16, 0, 32, 16, 0.5f, kGreen);
    // Vertices 0 and 3 are opposite corners, so the triangles 0-1-3 and 0-3-2 fill the same square
    // as the strip 0..3, cut along the other diagonal.
    WORD list[] = {0, 1, 3, 0, 3, 2};
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tr.data(), 4, list, 6, 0), D3D_OK);
    EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 4, 4, 0), D3D_OK);
    // Indices count from the start vertex: 0..3 are vertices 4..7 of the buffer, moved below.
    ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, reinterpret_cast<LPVOID*>(&v), nullptr), D3D_OK);
    const auto bl = Quad(0, 16, 16, 32, 0.5f, 0xFFFFFF00);
    // This overwrites the vertices of the blue quad in the middle of the scene. The blue quadrant
    // must still come out blue, so a draw call may not put off reading its vertices until
    // EndScene.
    std::copy(bl.begin(), bl.end(), v + 4);
    vb->Unlock();
    WORD strip[] = {0, 1, 2, 3};
    EXPECT_EQ(d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 4, 4, strip, 4, 0), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);

    const std::vector<uint32_t> px = Pixels(target);
    EXPECT_EQ(px[8 * 32 + 8], kRed);
    EXPECT_EQ(px[8 * 32 + 24], kGreen);
    EXPECT_EQ(px[24 * 32 + 24], kBlue);
    EXPECT_EQ(px[24 * 32 + 8], 0xFFFFFF00u);
    // Four quadrants of 256 pixels make 1024, so the sum shows that no pixel kept another colour.
    EXPECT_EQ(Count(px, kRed) + Count(px, kGreen) + Count(px, kBlue) + Count(px, 0xFFFFFF00u), 32u * 32u);
}

TEST_F(Draw, ClearsTargetDepthAndStencilInRectangles) {
    // Full red and full blue come back unchanged from R5G6B5, so the 16-bit target can be compared
    // with the 32-bit constants.
    LPDIRECTDRAWSURFACE7 target = Target(16, 16, Format::R5G6B5, kSysTarget, Format::D24S8);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    ASSERT_TRUE(d);
    LPDIRECTDRAWSURFACE7 z = Attached(target, DDSCAPS_ZBUFFER);
    D3DRECT rects[] = {{0, 0, 4, 4}, {12, 12, 16, 16}};
    // A count of 0 without rectangles clears the whole target. It lays down the background that
    // the two rectangles of the next call must stand out from.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kBlue, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kRed, 0.0f, 0x5A), D3D_OK);
    const std::vector<uint32_t> px = Pixels(target);
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[15 * 16 + 15], kRed);
    EXPECT_EQ(px[8 * 16 + 8], kBlue);
    // The right and bottom edges are exclusive: two rectangles of 4 x 4 pixels give 32.
    EXPECT_EQ(Count(px, kRed), 32u);
    const std::vector<uint8_t> zb = Bytes(z);  // D24S8: depth in the low 24 bits, stencil above
    // Reads one four-byte value of the Z-buffer, taking the rows as 16 values with no gap between
    // them: (1, 1) starts at byte (16 + 1) * 4 = 68.
    auto zAt = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, &zb[(y * 16 + x) * 4], 4);
        return v;
    };
    // Inside a rectangle, depth 0.0 gives 24 zero bits below stencil 0x5A; outside, depth 1.0
    // gives 24 one bits below stencil 0.
    EXPECT_EQ(zAt(1, 1), 0x5A000000u);
    EXPECT_EQ(zAt(8, 8), 0x00FFFFFFu);

    // Refused in turn: no flags, an unknown flag, a count of 1 without rectangles, and a depth
    // that is not a number.
    EXPECT_EQ(d->Clear(0, nullptr, 0, 0, 1, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->Clear(0, nullptr, 0x10, 0, 1, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, std::numeric_limits<float>::quiet_NaN(), 0),
              DDERR_INVALIDPARAMS);

    LPDIRECTDRAWSURFACE7 bare = Target(8, 8, Format::X8R8G8B8, kSysTarget);
    LPDIRECTDRAWSURFACE7 d16 = Target(8, 8, Format::X8R8G8B8, kSysTarget, Format::D16);
    LPDIRECT3DDEVICE7 noZ = Device(IID_IDirect3DRefDevice, bare);
    LPDIRECT3DDEVICE7 noStencil = Device(IID_IDirect3DRefDevice, d16);
    // Clearing a buffer that the target lacks fails with a code for its kind: the first device has
    // no Z-buffer, the second has a D16 one without stencil bits.
    EXPECT_EQ(noZ->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_ZBUFFER_NOTPRESENT);
    EXPECT_EQ(noStencil->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0), D3DERR_STENCILBUFFER_NOTPRESENT);
    // A rectangle beyond the target is cut to it.
    D3DRECT huge{-100000, -5, 100000, 3};
    // Columns -100000..100000 become 0..8 and rows -5..3 become 0..3, which leaves 24 pixels.
    EXPECT_EQ(noZ->Clear(1, &huge, D3DCLEAR_TARGET, kGreen, 1, 0), D3D_OK);
    EXPECT_EQ(Count(Pixels(bare), kGreen), 8u * 3u);
}

TEST_F(Draw, TheZBufferAndCullingWorkFromTheStart) {
    LPDIRECTDRAWSURFACE7 withZ = Target(16, 16, Format::X8R8G8B8, kSysTarget, Format::D16);
    LPDIRECTDRAWSURFACE7 withoutZ = Target(16, 16);
    // The same draws run with and without a Z-buffer, and no render state here touches the depth
    // test. Red and green can win in turn only if a new device starts with the test on for a
    // target that has a Z-buffer.
    for (LPDIRECTDRAWSURFACE7 target : {withZ, withoutZ}) {
        LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
        ASSERT_TRUE(d);
        Untextured(d);
        const bool z = target == withZ;
        // The Z flag goes only to the target that has a Z-buffer; on the other one Clear would
        // return D3DERR_ZBUFFER_NOTPRESENT.
        ASSERT_EQ(d->Clear(0, nullptr, z ? D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER : D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        // The near quad comes first: with a depth test its red at 0.2 holds against the green at
        // 0.8, without one the later green covers it.
        auto nearQuad = Quad(0, 0, 16, 16, 0.2f, kRed);
        auto farQuad = Quad(0, 0, 16, 16, 0.8f, kGreen);
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, nearQuad.data(), 4, 0), D3D_OK);
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, farQuad.data(), 4, 0), D3D_OK);
        ASSERT_EQ(d->EndScene(), D3D_OK);
        EXPECT_EQ(Count(Pixels(target), z ? kRed : kGreen), 256u) << (z ? "with Z" : "without Z");
    }

    // Counter-clockwise triangles are culled: the list below has one of each winding.
    LPDIRECTDRAWSURFACE7 target = Target(16, 16);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    Untextured(d);
    // The two triangles are the halves of the whole target, so zero blue pixels mean culling and
    // not a triangle that lies outside.
    D3DTLVERTEX tris[] = {V(0, 0, 0.5f, kRed), V(16, 0, 0.5f, kRed), V(0, 16, 0.5f, kRed),    // clockwise
                          V(16, 0, 0.5f, kBlue), V(0, 16, 0.5f, kBlue), V(16, 16, 0.5f, kBlue)};  // counter-clockwise
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tris, 6, 0), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<uint32_t> px = Pixels(target);
    // Half of 256 is 128. The bound is loose because the exact count depends on which pixels along
    // the diagonal belong to the triangle.
    EXPECT_GT(Count(px, kRed), 100u);
    EXPECT_EQ(Count(px, kBlue), 0u);
}

// Runs three groups of draws on one target, each closed by a pixel count: calls refused with an
// error, calls accepted whose primitives are dropped, and triangles that must be clipped. The
// target is cleared once, at the start, so the second group also needs the first to have drawn
// nothing.
TEST_F(Draw, BadInputIsRefusedOrSkipped) {
    LPDIRECTDRAWSURFACE7 target = Target(16, 16, Format::X8R8G8B8, kSysTarget, Format::D16);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    ASSERT_TRUE(d);
    Untextured(d);
    // With culling on, a primitive that should have been refused or skipped could vanish because
    // of its winding and go unnoticed.
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // Four vertices are the limit that the buffer ranges in the table below run against.
    D3DVERTEXBUFFERDESC desc{sizeof desc, 0, D3DFVF_TLVERTEX, 4};
    LPDIRECT3DVERTEXBUFFER7 vb = Keep([&] {
        LPDIRECT3DVERTEXBUFFER7 b = nullptr;
        EXPECT_EQ(d3d->CreateVertexBuffer(&desc, &b, 0), D3D_OK);
        return b;
    }());
    D3DVERTEXBUFFERDESC xyzDesc{sizeof desc, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, 4};
    LPDIRECT3DVERTEXBUFFER7 xyz = Keep([&] {
        LPDIRECT3DVERTEXBUFFER7 b = nullptr;
        EXPECT_EQ(d3d->CreateVertexBuffer(&xyzDesc, &b, 0), D3D_OK);
        return b;
    }());

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto quad = Quad(0, 0, 16, 16, 0.5f, kRed);
    // Three floats and a colour: the layout that D3DFVF_XYZ | D3DFVF_DIFFUSE describes.
    struct Untransformed {
        float x, y, z;
        D3DCOLOR c;
    } world[3] = {{0, 0, 0, kRed}, {16, 0, 0, kRed}, {0, 16, 0, kRed}};
    // Index 4 is one past the end for a draw of four vertices, whose indices are 0..3, and two
    // past for the buffer draws with a range of three.
    WORD beyond[] = {0, 1, 4};

    // Refused outside a scene, and nothing drawn.
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0), D3DERR_SCENE_NOT_IN_SCENE);

    ASSERT_EQ(d->BeginScene(), D3D_OK);
    // The call is stored as a function and runs later, so the table can be built before a draw
    // happens.
    struct Refused {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // Start 2 with count 4 would end at 6 in a buffer of 4. Start 0xFFFFFFFF plus count 2 wraps
    // round to 1 in 32 bits, so a check of the sum alone would let it pass. The row with 0x10000
    // vertices still hands over an array of four, so the refusal has to come before the vertices
    // are read.
    const Refused refused[] = {
        {"vertices without a position",
         [&] { return d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_DIFFUSE, world, 3, 0); }, D3DERR_INVALIDVERTEXTYPE},
        {"an untransformed format with reserved bits",
         [&] { return d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE | 0x8000, world, 3, 0); },
         D3DERR_INVALIDVERTEXTYPE},
        {"an index beyond untransformed vertices in a buffer",
         [&] { return d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, xyz, 0, 3, beyond, 3, 0); }, DDERR_INVALIDPARAMS},
        {"a vertex format with reserved bits",
         [&] { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX | D3DFVF_RESERVED0, quad.data(), 4, 0); },
         D3DERR_INVALIDVERTEXTYPE},
        {"an index beyond the vertices",
         [&] { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, quad.data(), 4, beyond, 3, 0); },
         DDERR_INVALIDPARAMS},
        {"an index beyond the buffer's range",
         [&] { return d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 1, 3, beyond, 3, 0); }, DDERR_INVALIDPARAMS},
        {"vertices beyond the buffer", [&] { return d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 2, 4, 0); },
         DDERR_INVALIDPARAMS},
        {"a start beyond the buffer",
         [&] { return d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0xFFFFFFFFu, 2, 0); }, DDERR_INVALIDPARAMS},
        {"no primitive type",
         [&] { return d->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(0), D3DFVF_TLVERTEX, quad.data(), 4, 0); },
         D3DERR_INVALIDPRIMITIVETYPE},
        {"an unknown primitive type",
         [&] { return d->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(7), D3DFVF_TLVERTEX, quad.data(), 4, 0); },
         D3DERR_INVALIDPRIMITIVETYPE},
        {"more vertices than a draw takes",
         [&] { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 0x10000, 0); },
         D3DERR_TOOMANYVERTICES},
        {"no vertices", [&] { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, nullptr, 4, 0); },
         DDERR_INVALIDPARAMS},
        {"no indices",
         [&] { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, quad.data(), 4, nullptr, 3, 0); },
         DDERR_INVALIDPARAMS},
        {"unknown flags",
         [&] { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0x100); },
         DDERR_INVALIDPARAMS},
        {"no vertex buffer", [&] { return d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, nullptr, 0, 4, 0); },
         DDERR_INVALIDPARAMS},
        {"a locked vertex buffer",
         [&] {
             void* p = nullptr;
             vb->Lock(0, &p, nullptr);
             // The result is stored because the buffer has to be unlocked again before the lambda
             // returns.
             const HRESULT hr = d->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0);
             vb->Unlock();
             return hr;
         },
         D3DERR_VERTEXBUFFERLOCKED},
    };
    // The calls must run inside the scene: outside one they would fail with
    // D3DERR_SCENE_NOT_IN_SCENE and hide the code each row expects.
    for (const Refused& r : refused) EXPECT_EQ(r.call(), r.expected) << r.what;
    ASSERT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(Count(Pixels(target), 0xFF000000u), 256u) << "a refused draw drew";

    // Accepted, but the bad primitives are skipped: each triangle has one bad vertex.
    struct Skipped {
        const char* what;
        // One component is spoiled in each row. The depth and rhw rows keep x and y usable, so
        // their triangles would cover pixels if they were not skipped.
        D3DTLVERTEX bad;
    } skipped[] = {
        {"NaN x", V(nan, 16, 0.5f, kRed)},
        {"infinite y", V(16, inf, 0.5f, kRed)},
        {"NaN depth", V(16, 16, nan, kRed)},
        {"rhw of zero", V(16, 16, 0.5f, kRed, 0, 0, 0.0f)},
        {"negative rhw", V(16, 16, 0.5f, kRed, 0, 0, -1.0f)},
        {"NaN rhw", V(16, 16, 0.5f, kRed, 0, 0, nan)},
    };
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    for (const Skipped& s : skipped) {
        // Vertices 0 and 1 are good. The triangle takes all three, the line the last two and the
        // point just the bad one, so each kind of primitive meets exactly one bad vertex while the
        // call itself succeeds.
        D3DTLVERTEX tri[3] = {V(0, 0, 0.5f, kRed), V(16, 0, 0.5f, kRed), s.bad};
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tri, 3, 0), D3D_OK) << s.what;
        EXPECT_EQ(d->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, tri + 1, 2, 0), D3D_OK) << s.what;
        EXPECT_EQ(d->DrawPrimitive(D3DPT_POINTLIST, D3DFVF_TLVERTEX, tri + 2, 1, 0), D3D_OK) << s.what;
    }
    ASSERT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(Count(Pixels(target), 0xFF000000u), 256u) << "a bad vertex drew";

    // Triangles far outside the target, or huge, are clipped to it.
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    // These coordinates are far beyond the range of an int, and the draw still has to return
    // D3D_OK.
    D3DTLVERTEX away[3] = {V(1e30f, 1e30f, 0.5f, kRed), V(2e30f, 1e30f, 0.5f, kRed), V(1e30f, 2e30f, 0.5f, kRed)};
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, away, 3, 0), D3D_OK);
    // The right angle sits at -1e7 and the long side runs along x + y = 2e7, so the 16 x 16 target
    // lies wholly inside and all 256 pixels must turn green.
    D3DTLVERTEX huge[3] = {V(-1e7f, -1e7f, 0.5f, kGreen), V(3e7f, -1e7f, 0.5f, kGreen), V(-1e7f, 3e7f, 0.5f, kGreen)};
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, huge, 3, 0), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(Count(Pixels(target), kGreen), 256u);
}

TEST_F(Draw, TheNullDeviceDrawsNothing) {
    machine::Machine m = DefaultMachine();
    // The null device has to be put into the profile first, because the default one lacks it;
    // Start then brings the fixture up with the changed machine.
    DeviceOf(m, machine::DeviceKind::Null) = machine::DeviceTemplate(machine::DeviceKind::Null);
    Start(m);
    LPDIRECTDRAWSURFACE7 target = Target(16, 16);
    // No call in this test uses this colour, so anything written to the target lowers the count at
    // the end.
    FillPixels(target, [](uint32_t, uint32_t) { return 0xFF123456u; });
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DNullDevice, target);
    ASSERT_TRUE(d);
    auto quad = Quad(0, 0, 16, 16, 0.5f, kRed);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
    // The untransformed format is accepted too. At 12 bytes a vertex, four of them fit well within
    // the same array.
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZ, quad.data(), 4, 0), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(Count(Pixels(target), 0xFF123456u), 256u);
    int formats = 0;
    // A lambda without captures can serve as the callback, and the counter travels through the
    // context. It must stay at 0: the enumeration succeeds, but the device offers no texture
    // formats.
    auto count = [](LPDDPIXELFORMAT, LPVOID c) -> HRESULT {
        ++*static_cast<int*>(c);
        return D3DENUMRET_OK;
    };
    EXPECT_EQ(d->EnumTextureFormats(count, &formats), D3D_OK);
    EXPECT_EQ(formats, 0);
}

// A grid of triangle strips with shared edges, drawn with additive blending: every pixel must
// be hit exactly once, so that a gap shows as black and a double hit as a brighter value.
TEST_F(Draw, StripsShareEdgesWithoutGapsOrDoubleHits) {
    const struct {
        const GUID* device;
        DWORD caps;
    } devices[] = {{&IID_IDirect3DRefDevice, kSysTarget}, {&IID_IDirect3DHALDevice, kVidTarget}};
    for (const auto& dev : devices) {
        LPDIRECTDRAWSURFACE7 target = Target(61, 47, Format::X8R8G8B8, dev.caps);
        LPDIRECT3DDEVICE7 d = Device(*dev.device, target);
        ASSERT_TRUE(d);
        Untextured(d);
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        // Source and target are added with factor one on a black background: one hit gives 0x20 in
        // each channel, a second would give 0x40, and a missed pixel stays 0.
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);

        // A 9 x 7 grid of vertices pushed off their places, covering more than the target.
        constexpr int kCols = 9, kRows = 7;
        D3DVERTEXBUFFERDESC desc{sizeof desc, D3DVBCAPS_WRITEONLY, D3DFVF_TLVERTEX, kCols * kRows};
        LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
        ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
        Keep(vb);
        D3DTLVERTEX* v = nullptr;
        ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, reinterpret_cast<LPVOID*>(&v), nullptr), D3D_OK);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                // Border vertices stay in place, so the outline still encloses the 61 x 47 target:
                // it runs from -3 to -3 + 8 x 8.4 = 64.2 across and from -2 to -2 + 6 x 8.5 = 49
                // down.
                const bool inner = r > 0 && r < kRows - 1 && c > 0 && c < kCols - 1;
                // Inner vertices move by at most 2.37 across and 2.11 down, less than half the
                // spacing, so neighbours in a row or column keep their order. The shifts give the
                // shared edges many slopes and fractional ends.
                const float jx = inner ? 2.37f * std::sin(1.7f * r + 2.3f * c) : 0.0f;
                const float jy = inner ? 2.11f * std::cos(1.3f * r - 0.7f * c) : 0.0f;
                v[r * kCols + c] = V(-3.0f + c * 8.4f + jx, -2.0f + r * 8.5f + jy, 0.5f, 0xFF202020);
            }
        vb->Unlock();
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        for (int r = 0; r + 1 < kRows; ++r) {
            WORD strip[2 * kCols];
            for (int c = 0; c < kCols; ++c) {
                // The indices zigzag between the lower and the upper row: for r = 0 they run 9, 0,
                // 10, 1 up to 17, 8, which makes 16 triangles. The next strip has 9..17 as its
                // upper row, so two strips meet in the very same vertices.
                strip[2 * c] = static_cast<WORD>((r + 1) * kCols + c);
                strip[2 * c + 1] = static_cast<WORD>(r * kCols + c);
            }
            EXPECT_EQ(d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, kCols * kRows, strip, 2 * kCols, 0),
                      D3D_OK);
        }
        ASSERT_EQ(d->EndScene(), D3D_OK);
        const std::vector<uint32_t> px = Pixels(target);
        // All 61 x 47 = 2867 pixels need exactly one hit. The message counts the black ones, so a
        // failure with 0 gaps points to double hits.
        EXPECT_EQ(Count(px, 0xFF202020u), px.size()) << "gaps: " << Count(px, 0xFF000000u);
    }
}

// The fast rasterizer renders at the end of a scene on its own threads; whatever DirectDraw
// reads next (a Lock, a Blt from the target) must see the finished picture.
TEST_F(Draw, DirectDrawSeesFinishedRendering) {
    LPDIRECTDRAWSURFACE7 target = Target(128, 96, Format::R5G6B5, kVidTarget, Format::D16, DDSCAPS_VIDEOMEMORY);
    LPDIRECTDRAWSURFACE7 copy = Surface(128, 96, Format::R5G6B5, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DTnLHalDevice, target);
    ASSERT_TRUE(d);
    Untextured(d);
    for (int frame = 0; frame < 3; ++frame) {
        // Red, green, red: the colour changes with each frame, so a picture left over from the
        // frame before cannot pass for the new one.
        const D3DCOLOR colour = frame == 1 ? kGreen : kRed;
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        auto quad = Quad(0, 0, 128, 96, 0.5f, colour);
        ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
        ASSERT_EQ(d->EndScene(), D3D_OK);
        // The first frame is read from the target itself, the later two by Blt into the copy, so
        // each way of reading has to wait for the renderer on its own. No other call stands
        // between EndScene and the read.
        if (frame == 0) {
            EXPECT_EQ(Count(Pixels(target), colour), 128u * 96u);
        } else {
            ASSERT_EQ(copy->Blt(nullptr, target, nullptr, DDBLT_WAIT, nullptr), DD_OK);
            EXPECT_EQ(Count(Pixels(copy), colour), 128u * 96u) << "frame " << frame;
        }
    }
}

}  // namespace
}  // namespace d3dtest

namespace d3dtest {
namespace {

// A shown window of a fresh window layer, outer size w x h (null when it cannot be made).
HWND ShownWindow(int w, int h) {
    // The tests do not unregister the class, so registering the same name again in the next test
    // depends on this reset. Both callers stop the fixture first, before the window state is
    // thrown away.
    varnel::win32::ResetState();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "D3DTest";
    if (!RegisterClassA(&wc)) return nullptr;
    // The size includes frame and caption, so the client area comes out smaller than w x h.
    HWND window =
        CreateWindowExA(0, "D3DTest", "Test", WS_OVERLAPPEDWINDOW, 0, 0, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (window) ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

// Full screen with a single buffer: the device draws into the visible front buffer, and each
// scene's end shows it and counts as a presented frame.
TEST_F(Draw, ASingleBufferedScreenShowsEachScene) {
    // The fixture's objects go first, because dd and d3d are assigned anew below for the window of
    // this test.
    Stop();
    HWND window = ShownWindow(320, 240);
    ASSERT_TRUE(window);
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
    // The exclusive level comes before the display mode, and the primary surface after both, so
    // that it takes the size of the mode.
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&d3d)), DD_OK);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    // There is no flip chain here. DDSCAPS_3DDEVICE is needed because CreateDevice refuses a
    // render target without it.
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
    LPDIRECTDRAWSURFACE7 primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
    Keep(primary);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DTnLHalDevice, primary);
    ASSERT_TRUE(d);
    Untextured(d);

    // Reads one pixel of the window's framebuffer without its top byte; the pitch counts pixels,
    // not bytes. With no framebuffer the result is 0xDEADBEEF, which a masked colour cannot equal.
    // The check is an EXPECT because an ASSERT cannot leave a lambda that returns a value.
    auto shown = [&](int x, int y) {
        varnel::win32::Framebuffer fb;
        EXPECT_TRUE(varnel::win32::BeginFramebufferAccess(window, &fb));
        const uint32_t v = fb.pixels ? fb.pixels[size_t(y) * fb.pitch + x] & 0xFFFFFF : 0xDEADBEEF;
        // The empty rectangle says that nothing was changed, as the framebuffer was just read.
        RECT none{0, 0, 0, 0};
        varnel::win32::EndFramebufferAccess(window, &none);
        return v;
    };
    for (D3DCOLOR colour : {kRed, kBlue}) {
        const uint64_t frames = varnel::win32::PresentedFrameCount();
        auto quad = Quad(0, 0, 640, 480, 0.5f, colour);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
        // Drawing alone presents nothing: the count is unchanged here and goes up by exactly one
        // at EndScene.
        EXPECT_EQ(varnel::win32::PresentedFrameCount(), frames);
        ASSERT_EQ(d->EndScene(), D3D_OK);
        EXPECT_EQ(varnel::win32::PresentedFrameCount(), frames + 1);
        EXPECT_EQ(shown(5, 5), colour & 0xFFFFFF);
    }
    // DirectDraw is shut down while its window still exists.
    Stop();
    DestroyWindow(window);
}

// Presents copy the drawn frame in bands of rows on the device's rendering threads (three here,
// so that the bands are shared more than two ways). Every pixel arrives, those of the last,
// short band included: after a flip in full screen (480 rows = 7 x 64 + 32) and after a blit into
// the window (300 rows = 4 x 64 + 44).
TEST_F(Draw, PresentsShowEveryRowOfTheFrame) {
    // Set before the devices below are created, and removed at the end so that it does not carry
    // over to later tests.
    setenv("VARNEL_RASTER_THREADS", "3", 1);
    Stop();
    HWND window = ShownWindow(720, 560);
    ASSERT_TRUE(window);

    // A gradient with a different colour in every corner: no two rows and no two columns alike.
    auto drawGradient = [](LPDIRECT3DDEVICE7 d, float w, float h) {
        Untextured(d);
        // In strip order the corners are blue at the top left, green at the top right, red at the
        // bottom left and white at the bottom right. A row copied to the wrong place therefore
        // differs from the one expected there.
        std::vector<D3DTLVERTEX> v = {V(0, 0, 0.5f, 0xFF0000FFu), V(w, 0, 0.5f, 0xFF00FF00u), V(0, h, 0.5f, 0xFFFF0000u),
                                      V(w, h, 0.5f, 0xFFFFFFFFu)};
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v.data(), 4, 0), D3D_OK);
        ASSERT_EQ(d->EndScene(), D3D_OK);
    };
    // Rows and columns of the window's framebuffer that differ from the surface's pixels.
    auto expectShown = [&](LPDIRECTDRAWSURFACE7 drawn, uint32_t w, uint32_t h) {
        // The expected picture is read from the surface and not computed, so this checks the
        // copying and not the colours of the rasterizer.
        const std::vector<uint32_t> expected = Pixels(drawn);
        ASSERT_EQ(expected.size(), size_t{w} * h);
        varnel::win32::Framebuffer fb;
        ASSERT_TRUE(varnel::win32::BeginFramebufferAccess(window, &fb));
        ASSERT_TRUE(fb.pixels);
        // The loop below would read outside a framebuffer smaller than the picture, so the size is
        // checked first.
        ASSERT_GE(fb.width, static_cast<int>(w));
        ASSERT_GE(fb.height, static_cast<int>(h));
        size_t differ = 0;
        int firstRow = -1;
        // Rows of the framebuffer are pitch pixels apart, those of expected exactly w. The top
        // byte carries no colour and is masked off on both sides.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if ((fb.pixels[size_t{y} * fb.pitch + x] & 0xFFFFFFu) != (expected[size_t{y} * w + x] & 0xFFFFFFu)) {
                    // The first row points to the band that went missing: 448 = 7 x 64 starts the
                    // short last band in full screen, 256 = 4 x 64 the one in the window.
                    if (firstRow < 0) firstRow = static_cast<int>(y);
                    ++differ;
                }
        RECT none{0, 0, 0, 0};
        varnel::win32::EndFramebufferAccess(window, &none);
        EXPECT_EQ(differ, 0u) << "first row that differs: " << firstRow;
    };

    {
        SCOPED_TRACE("flip in full screen");
        ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
        ASSERT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&d3d)), DD_OK);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        // One back buffer makes a chain of two surfaces: the device draws into the back one, and
        // the flip brings it to the front.
        desc.dwBackBufferCount = 1;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        LPDIRECTDRAWSURFACE7 primary = nullptr;
        ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
        Keep(primary);
        LPDIRECTDRAWSURFACE7 back = Attached(primary, DDSCAPS_BACKBUFFER);
        LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DTnLHalDevice, back);
        ASSERT_TRUE(d);
        drawGradient(d, 640, 480);
        ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        // After the flip the drawn picture belongs to the primary surface, so that is the one to
        // compare with the window.
        expectShown(primary, 640, 480);
        // The next block assigns dd and d3d anew, so the full-screen objects have to be gone
        // before it starts.
        Stop();
    }
    {
        SCOPED_TRACE("blit into the window");
        ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&d3d)), DD_OK);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        LPDIRECTDRAWSURFACE7 primary = nullptr;
        ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
        Keep(primary);
        LPDIRECTDRAWCLIPPER clipper = nullptr;
        ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
        Keep(clipper);
        // The clipper ties blits on the primary surface to the client area of this window.
        ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
        ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
        // The device gets a render target of its own here, since the primary surface was made
        // without a back buffer and without DDSCAPS_3DDEVICE.
        LPDIRECTDRAWSURFACE7 back = Target(400, 300);
        LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRGBDevice, back);
        ASSERT_TRUE(d);
        drawGradient(d, 400, 300);
        POINT origin{0, 0};
        // The primary surface is addressed in screen coordinates, so the corner of the client area
        // is converted first; frame and caption set it off from the window's own corner. The
        // comparison then reads the framebuffer from (0, 0).
        ClientToScreen(window, &origin);
        RECT onScreen{origin.x, origin.y, origin.x + 400, origin.y + 300};
        ASSERT_EQ(primary->Blt(&onScreen, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        // A blit swaps nothing, so the drawn picture is still in back.
        expectShown(back, 400, 300);
        Stop();
    }
    DestroyWindow(window);
    unsetenv("VARNEL_RASTER_THREADS");
}

}  // namespace
}  // namespace d3dtest

namespace d3dtest {
namespace {

// Every render format with every Z-buffer format: the near quad must win over the far one where
// they overlap, by depth, or by stencil where the Z-buffer has some.
TEST_F(Draw, EveryTargetFormatWithEveryZBufferFormat) {
    // Six target formats times six Z-buffer formats give 36 runs, each with its own surfaces and
    // device.
    const Format targets[] = {Format::R5G6B5,   Format::X1R5G5B5, Format::A1R5G5B5,
                              Format::R8G8B8,   Format::X8R8G8B8, Format::A8R8G8B8};
    const Format zs[] = {Format::D16, Format::D15S1, Format::D24X8, Format::D24S8, Format::D24X4S4, Format::D32};
    for (Format tf : targets)
        for (Format zf : zs) {
            SCOPED_TRACE(std::string(varnel::pixel::Name(tf)) + " with " + varnel::pixel::Name(zf));
            LPDIRECTDRAWSURFACE7 target = Target(16, 8, tf, kSysTarget, zf);
            LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
            ASSERT_TRUE(d);
            Untextured(d);
            // Decides which test has to protect the left half. It also guards the clear below,
            // which would fail with D3DERR_STENCILBUFFER_NOTPRESENT on a format without stencil
            // bits.
            const bool stencil = varnel::pixel::Info(zf).stencilBits > 0;
            ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (stencil ? D3DCLEAR_STENCIL : 0), 0,
                               1.0f, 0),
                      D3D_OK);
            ASSERT_EQ(d->BeginScene(), D3D_OK);
            // Left half: red, near; it marks the stencil with 1.
            d->SetRenderState(D3DRENDERSTATE_STENCILENABLE, stencil);
            // A reference of 1 fits even the single stencil bit of D15S1.
            d->SetRenderState(D3DRENDERSTATE_STENCILREF, 1);
            d->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS);
            d->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_REPLACE);
            auto left = Quad(0, 0, 8, 8, 0.3f, kRed);
            EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, left.data(), 4, 0), D3D_OK);
            // Everywhere: green, far; or, with a stencil, near but kept off the marked half.
            d->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_NOTEQUAL);
            d->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_KEEP);
            // With a stencil, 0.1 is nearer than the red at 0.3 and would win by depth, so only
            // the mark keeps it off the left half: 1 equals the reference and fails NOTEQUAL,
            // while the 0 on the right passes. Without one, 0.6 loses to 0.3 on the left and beats
            // the cleared 1.0 on the right.
            auto all = Quad(0, 0, 16, 8, stencil ? 0.1f : 0.6f, kGreen);
            EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, all.data(), 4, 0), D3D_OK);
            ASSERT_EQ(d->EndScene(), D3D_OK);
            const std::vector<uint32_t> px = Pixels(target);
            size_t wrong = 0;
            // Alpha is forced to FF before the comparison, so only the colour channels count.
            // Wrong pixels are summed to give one result for each pair of formats.
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    wrong += (px[y * 16 + x] | 0xFF000000u) != (x < 8 ? kRed : kGreen);
            EXPECT_EQ(wrong, 0u);
        }
}

TEST_F(Draw, TheViewportLimitsClearsAndDraws) {
    LPDIRECTDRAWSURFACE7 target = Target(16, 16);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    ASSERT_TRUE(d);
    Untextured(d);
    // Left 4, top 2, width 8, height 6: columns 4..11 and rows 2..7.
    D3DVIEWPORT7 vp{4, 2, 8, 6, 0, 1};
    ASSERT_EQ(d->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0), D3D_OK);
    // A clear without rectangles covers the viewport's 48 pixels, not the 256 of the target.
    EXPECT_EQ(Count(Pixels(target), kBlue), 8u * 6u);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    // These vertices are already in screen coordinates, so the viewport cuts the quad without
    // moving or scaling it.
    auto quad = Quad(0, 0, 16, 16, 0.5f, kRed);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<uint32_t> px = Pixels(target);
    EXPECT_EQ(Count(px, kRed), 8u * 6u);
    // The first and the last pixel inside: (4, 2) and (4 + 8 - 1, 2 + 6 - 1) = (11, 7). Together
    // with the count they fix the place of the drawn area as well as its size.
    EXPECT_EQ(px[2 * 16 + 4], kRed);
    EXPECT_EQ(px[7 * 16 + 11], kRed);
}

}  // namespace
}  // namespace d3dtest
