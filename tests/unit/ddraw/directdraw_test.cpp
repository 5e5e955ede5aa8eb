// DirectDrawEnumerateExA, DirectDrawCreateEx and the machine-wide parts of IDirectDraw7:
// capabilities, display modes, video memory figures, QueryInterface.
#include "fixture.h"

using namespace ddtest;

namespace {

// Despite the name, three drivers: index 0 has no GUID and is the primary, index 1 has a GUID but
// no type and is listed as a non-display device, index 2 is an attached secondary display. Tests
// rely on this order.
const char* kTwoDrivers = R"({
  "desktop": {"width": 1024, "height": 768, "bpp": 16},
  "drivers": [
    {"memory": {"video": {"total": "16MB"}, "agp": {"total": "8MB"}}},
    {"guid": "{3D0C4A7E-5E11-4C3A-8D20-0000C0FFEE01}", "description": "3D Card", "name": "card",
     "modes": ["640x480x16", "800x600x16"], "memory": {"video": {"total": "12MB"}, "zbuffer": {"total": "4MB"}}},
    {"guid": "{3D0C4A7E-5E11-4C3A-8D20-0000C0FFEE02}", "type": "secondaryDisplay", "description": "Second Monitor"}
  ]
})";

// A copy of what one callback received. guid is zeroed when hasGuid is false, so check the flag
// before using it.
struct Enumerated {
    bool hasGuid;
    GUID guid;
    std::string description;
};

// Copies the GUID and description by value, so the list stays usable after enumeration returns.
// The context must be a std::vector<Enumerated>; the cast is unchecked.
BOOL WINAPI Collect(GUID* guid, LPSTR description, LPSTR, LPVOID context, HMONITOR) {
    auto* list = static_cast<std::vector<Enumerated>*>(context);
    list->push_back({guid != nullptr, guid ? *guid : GUID{}, description});
    return DDENUMRET_OK;
}

// Counts its calls through an int context and cancels at once, so the count shows whether the
// enumerator honours DDENUMRET_CANCEL.
BOOL WINAPI StopAtFirst(GUID*, LPSTR, LPSTR, LPVOID context, HMONITOR) {
    ++*static_cast<int*>(context);
    return DDENUMRET_CANCEL;
}

// Appends one mode as text with a trailing space, such as "640x480x16@60 ". It adds to whatever
// the string holds, so callers clear it between enumerations.
HRESULT WINAPI CollectModes(LPDDSURFACEDESC2 d, LPVOID context) {
    auto* list = static_cast<std::string*>(context);
    *list += std::to_string(d->dwWidth) + "x" + std::to_string(d->dwHeight) + "x" +
             std::to_string(d->ddpfPixelFormat.dwRGBBitCount) + "@" + std::to_string(d->dwRefreshRate) + " ";
    return DDENUMRET_OK;
}

}  // namespace

TEST_F(DDrawTest, EnumerationListsThePrimaryDriverWithoutAGuidAndTheOthersByFlag) {
    UseProfile(kTwoDrivers);
    struct Case {
        DWORD flags;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {"Primary Display Driver"}},
        {DDENUM_NONDISPLAYDEVICES, {"Primary Display Driver", "3D Card"}},
        {DDENUM_ATTACHEDSECONDARYDEVICES, {"Primary Display Driver", "Second Monitor"}},
        {DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES,
         {"Primary Display Driver", "3D Card", "Second Monitor"}},
    };
    for (const Case& c : cases) {
        std::vector<Enumerated> list;
        ASSERT_EQ(DirectDrawEnumerateExA(Collect, &list, c.flags), DD_OK);
        ASSERT_EQ(list.size(), c.expected.size()) << c.flags;
        // The order is checked as well as the contents: the primary comes first and is the one
        // entry passed with a null GUID.
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].description, c.expected[i]);
            EXPECT_EQ(list[i].hasGuid, i > 0);
        }
    }
    int calls = 0;
    // These flags would list two drivers, so a count of 1 proves the cancel took effect. Stopping
    // early still counts as success.
    EXPECT_EQ(DirectDrawEnumerateExA(StopAtFirst, &calls, DDENUM_NONDISPLAYDEVICES), DD_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
    // The context here is an int, which Collect would misread as a vector. The call depends on the
    // unknown flag being refused before a callback runs.
    EXPECT_EQ(DirectDrawEnumerateExA(Collect, &calls, 0x100), DDERR_INVALIDPARAMS);
}

TEST_F(DDrawTest, CreationFindsTheDriverByGuidAndRefusesBadArguments) {
    UseProfile(kTwoDrivers);
    std::vector<Enumerated> list;
    // With this flag the card is second in the list, and it is also index 1 in the profile, which
    // is what DriverIndex is compared with below.
    DirectDrawEnumerateExA(Collect, &list, DDENUM_NONDISPLAYDEVICES);
    IDirectDraw7* card = Create(&list[1].guid);
    ASSERT_TRUE(card);
    EXPECT_EQ(ddraw::DirectDrawOf(card)->DriverIndex(), 1);
    // A zeroed GUID is accepted and selects driver 0 instead of being refused as unknown.
    GUID zero{};
    IDirectDraw7* primary = Create(&zero);
    EXPECT_EQ(ddraw::DirectDrawOf(primary)->DriverIndex(), 0);

    // Starts non-null so that the null check after the failed creation proves the output was
    // cleared, not merely left alone.
    void* out = reinterpret_cast<void*>(1);
    GUID unknown = list[1].guid;
    // Changing one bit, 0x3D0C4A7E to 0x3D0C4A7F, gives a GUID that matches no driver in the
    // profile.
    unknown.Data1 ^= 1;
    EXPECT_EQ(DirectDrawCreateEx(&unknown, &out, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &out, IID_IDirectDrawSurface7, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
    // The last argument is the outer object for COM aggregation. The card serves as a handy
    // non-null pointer, and passing one is refused.
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &out, IID_IDirectDraw7, card), DDERR_INVALIDPARAMS);

    // QueryInterface answers for itself and nothing unrelated.
    void* same = nullptr;
    EXPECT_EQ(card->QueryInterface(IID_IDirectDraw7, &same), S_OK);
    EXPECT_EQ(same, card);
    // The successful query added a reference, taking the count to 2, so this release leaves 1.
    EXPECT_EQ(card->Release(), 1u);
    // same still holds the card's pointer here, so the null check shows that a failed query clears
    // its output. It takes no reference either, or the release below would not reach 0.
    EXPECT_EQ(card->QueryInterface(IID_IDirectDrawClipper, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(card->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DDrawTest, QueryInterfaceForDirect3DGoesToARegisteredFactory) {
    // Static storage lets the lambda write to it without a capture.
    static ddraw::DirectDraw* seen = nullptr;
    // The factory is registered without reference to an object, before dd exists. The pointer it
    // hands back is a marker that is compared but must not be dereferenced or released.
    ddraw::RegisterDirect3D([](ddraw::DirectDraw& owner, void** out) -> HRESULT {
        seen = &owner;
        *out = reinterpret_cast<void*>(0x1234);
        return S_OK;
    });
    IDirectDraw7* dd = Create();
    void* d3d = nullptr;
    EXPECT_EQ(dd->QueryInterface(IID_IDirect3D7, &d3d), S_OK);
    EXPECT_EQ(d3d, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(seen, ddraw::DirectDrawOf(dd));
    // The registration does not end with dd, so it is cleared here to keep the marker pointer from
    // reaching later tests.
    ddraw::RegisterDirect3D(nullptr);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, CapsComeFromTheProfileWithLiveMemoryFigures) {
    IDirectDraw7* dd = Create();
    DDCAPS hal{}, hel{};
    // Both sizes must be set before the call, since GetCaps checks dwSize to recognise the record.
    hal.dwSize = hel.dwSize = sizeof(DDCAPS);
    ASSERT_EQ(dd->GetCaps(&hal, &hel), DD_OK);
    EXPECT_EQ(sizeof(DDCAPS), 380u);
    EXPECT_TRUE(hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_TRUE(hal.dwCaps2 & DDCAPS2_FLIPNOVSYNC);
    EXPECT_TRUE(hal.dwCaps & DDCAPS_3D);
    EXPECT_FALSE(hel.dwCaps & DDCAPS_3D);
    EXPECT_EQ(hal.dwNumFourCCCodes, 7u);  // DXT1..DXT5, YUY2, UYVY
    // The default desktop takes 1024 * 768 * 4 = 3 MB of the 64 MB, leaving 61 MB. Total and free
    // agree because no surface has been created yet.
    const DWORD desktop = 1024 * 768 * 4;
    EXPECT_EQ(hal.dwVidMemTotal, (64u << 20) - desktop);
    EXPECT_EQ(hal.dwVidMemFree, (64u << 20) - desktop);
    // Either record alone; a wrong size or none at all is refused.
    EXPECT_EQ(dd->GetCaps(nullptr, &hel), DD_OK);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_INVALIDPARAMS);
    DDCAPS small{};
    small.dwSize = 124;
    EXPECT_EQ(dd->GetCaps(&small, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, DisplayModesInProfileOrderOncePerSizeUnlessRatesAreAsked) {
    // The first two modes differ in refresh rate alone, so they fold into one entry unless rates
    // are asked for. Without that flag the rate is reported as 0.
    UseProfile(R"({"drivers": [{"modes": ["640x480x16@60", "640x480x16@75", "800x600x32@60", "640x480x8@60"]}]})");
    IDirectDraw7* dd = Create();
    std::string modes;
    ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &modes, CollectModes), DD_OK);
    EXPECT_EQ(modes, "640x480x16@0 800x600x32@0 640x480x8@0 ");
    modes.clear();
    ASSERT_EQ(dd->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, &modes, CollectModes), DD_OK);
    EXPECT_EQ(modes, "640x480x16@60 640x480x16@75 800x600x32@60 640x480x8@60 ");
    // A template narrows the list to what it names.
    DDSURFACEDESC2 t{};
    t.dwSize = sizeof t;
    // Just the flagged fields are compared. Height and depth stay unset and are ignored, so both
    // the 16-bit and the 8-bit 640-wide modes match.
    t.dwFlags = DDSD_WIDTH;
    t.dwWidth = 640;
    modes.clear();
    ASSERT_EQ(dd->EnumDisplayModes(0, &t, &modes, CollectModes), DD_OK);
    EXPECT_EQ(modes, "640x480x16@0 640x480x8@0 ");
    // The refusal counts on sizeof(DDSURFACEDESC2) being something other than 124 in this build.
    t.dwSize = 124;
    EXPECT_EQ(dd->EnumDisplayModes(0, &t, &modes, CollectModes), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->EnumDisplayModes(0, nullptr, &modes, nullptr), DDERR_INVALIDPARAMS);
    // Each mode's pixel format.
    DDSURFACEDESC2 mode{};
    mode.dwSize = sizeof mode;
    // The profile names no desktop, so the default 1024x768x32 is reported although it is not in
    // the driver's mode list.
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 1024u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xFF0000u);
    EXPECT_EQ(dd->Release(), 0u);
}

TEST_F(DDrawTest, AvailableVideoMemoryComesFromThePoolTheCapsSelect) {
    UseProfile(R"({"desktop": {"width": 800, "height": 600, "bpp": 16},
                   "drivers": [{"memory": {"video": {"total": "16MB", "free": "10MB"},
                                           "zbuffer": {"total": "4MB", "free": "3MB"},
                                           "agp": {"total": "8MB"}}}]})");
    IDirectDraw7* dd = Create();
    // 960,000 bytes, which come off the total of the video pool. The profile's explicit free
    // figure is reported as given, without that deduction.
    const DWORD desktop = 800 * 600 * 2;
    // Depth buffers have their own pool. A plain texture may live in video or AGP memory, so the
    // two are summed: 16 + 8 MB total less the desktop, 10 + 8 MB free. Adding the local or
    // non-local flag picks one of them. The AGP pool states no free figure, so all 8 MB count as
    // free.
    struct Case {
        DWORD caps;
        DWORD total, free;
    } cases[] = {
        {DDSCAPS_PRIMARYSURFACE, (16u << 20) - desktop, 10u << 20},
        {DDSCAPS_OFFSCREENPLAIN, (16u << 20) - desktop, 10u << 20},
        {DDSCAPS_ZBUFFER, 4u << 20, 3u << 20},
        {DDSCAPS_TEXTURE, (24u << 20) - desktop, 18u << 20},
        {DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM, (16u << 20) - desktop, 10u << 20},
        {DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM, 8u << 20, 8u << 20},
    };
    for (const Case& c : cases) {
        DDSCAPS2 caps{c.caps, 0, 0, 0};
        DWORD total = 0, free = 0;
        ASSERT_EQ(dd->GetAvailableVidMem(&caps, &total, &free), DD_OK) << std::hex << c.caps;
        EXPECT_EQ(total, c.total) << std::hex << c.caps;
        EXPECT_EQ(free, c.free) << std::hex << c.caps;
    }
    // System memory belongs to none of these pools, so the caps are refused instead of being
    // answered with zeros.
    DDSCAPS2 system{DDSCAPS_SYSTEMMEMORY, 0, 0, 0};
    DWORD v = 0;
    EXPECT_EQ(dd->GetAvailableVidMem(&system, &v, &v), DDERR_INVALIDCAPS);
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &v, &v), DDERR_INVALIDPARAMS);
    DDSCAPS2 plain{DDSCAPS_OFFSCREENPLAIN, 0, 0, 0};
    EXPECT_EQ(dd->GetAvailableVidMem(&plain, nullptr, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->Release(), 0u);
}
