// What the host is told beyond placement: the client size limits a window procedure's WM_SIZING
// allows (the window manager's hints), and where a framebuffer goes in an area of another size
// (full screen keeps the emulated mode's aspect ratio; mouse positions follow the same transform).
#include <algorithm>
#include <memory>
#include <vector>

#include "fixture.h"
#include "host/host.h"

using namespace win32test;

namespace {

// The null host, recording the size limits it is given.
class LimitsHost : public varnel::host::Host {
public:
    struct Told {
        HWND hwnd;
        SIZE low, high;
    };
    std::vector<Told> told;
    LimitsHost() : inner_(varnel::host::CreateNullHost()) {}
    const char* Name() const override { return "limits"; }
    bool HasDisplay() const override { return false; }
    std::optional<varnel::host::ScreenInfo> Screen() override { return std::nullopt; }
    void CreateNativeWindow(HWND) override {}
    void DestroyNativeWindow(HWND) override {}
    void SetTitle(HWND, const std::string&) override {}
    void SetIcon(HWND, int, int, const uint32_t*) override {}
    void Place(HWND, const varnel::host::Placement&) override {}
    void SetSizeLimits(HWND h, SIZE low, SIZE high) override { told.push_back({h, low, high}); }
    void MenuChanged(HWND) override {}
    void Present(HWND, const uint32_t*, int, int, int, const RECT&) override {}
    void Pump() override {}
    void Wait(int ms) override { inner_->Wait(ms); }
    int MessageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void Beep() override {}
    void SetCursorVisible(bool) override {}
    void ClipCursor(const RECT*) override {}
    bool CursorPos(POINT*) override { return false; }
    void WaitVerticalBlank() override {}

private:
    std::unique_ptr<varnel::host::Host> inner_;
};

class SizeLimitsTest : public Win32Test {
protected:
    LimitsHost* host = nullptr;
    void SetUp() override {
        Win32Test::SetUp();
        auto owned = std::make_unique<LimitsHost>();
        host = owned.get();
        varnel::host::Install(std::move(owned));
    }
    void TearDown() override {
        varnel::host::Install(nullptr);
        Win32Test::TearDown();
    }
};

// A procedure that keeps the client area between 128 x 100 and `maxWidth` x 300, left and top
// edges where they were proposed (as the shell does).
int maxWidth = 400;
bool Limit(HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT* result) {
    if (msg != WM_SIZING) return false;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, GetWindowLongA(h, GWL_STYLE), GetMenu(h) != nullptr);
    auto* r = reinterpret_cast<RECT*>(lp);
    const LONG fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    const LONG w = std::clamp<LONG>(r->right - r->left - fw, 128, maxWidth);
    const LONG h2 = std::clamp<LONG>(r->bottom - r->top - fh, 100, 300);
    r->right = r->left + fw + w;
    r->bottom = r->top + fh + h2;
    *result = TRUE;
    return true;
}

}  // namespace

TEST_F(SizeLimitsTest, TheWindowProcedureSaysWhatSizesItAllowsOnceSettled) {
    maxWidth = 400;
    Hook() = Limit;
    HWND h = MakeWindow();
    // Asked as the window is shown (the window manager learns the limits before it places the
    // window), from the bottom-right corner; not again at the next look at the queue.
    ShowWindow(h, SW_SHOW);
    ASSERT_EQ(host->told.size(), 1u);
    EXPECT_EQ(Messages({WM_SIZING}).size(), 2u);
    Drain();
    EXPECT_EQ(host->told[0].low.cx, 128);
    EXPECT_EQ(host->told[0].low.cy, 100);
    EXPECT_EQ(host->told[0].high.cx, 400);
    EXPECT_EQ(host->told[0].high.cy, 300);
    size_t asked = Messages({WM_SIZING}).size();
    EXPECT_EQ(asked, 2u);
    for (const Logged& l : Log())
        if (l.msg == WM_SIZING) {
            EXPECT_EQ(l.wp, WPARAM(WMSZ_BOTTOMRIGHT));
        }

    // A move or a size change asks again, once the application looks at its queue (the
    // procedure then answers from a settled state); the host hears only of a change.
    SetWindowPos(h, nullptr, 50, 60, 300, 250, SWP_NOZORDER);
    EXPECT_EQ(Messages({WM_SIZING}).size(), asked);
    Drain();
    EXPECT_GT(Messages({WM_SIZING}).size(), asked);
    EXPECT_EQ(host->told.size(), 1u);
    maxWidth = 500;
    SetWindowPos(h, nullptr, 50, 60, 320, 250, SWP_NOZORDER);
    Drain();
    ASSERT_EQ(host->told.size(), 2u);
    EXPECT_EQ(host->told[1].high.cx, 500);

    // Minimised, nothing is asked.
    ShowWindow(h, SW_MINIMIZE);
    Drain();
    asked = Messages({WM_SIZING}).size();
    SetWindowPos(h, nullptr, 0, 0, 330, 250, SWP_NOZORDER);
    Drain();
    EXPECT_EQ(Messages({WM_SIZING}).size(), asked);
}

TEST_F(SizeLimitsTest, AProcedureThatLimitsNothingLeavesTheSmallestFrameAndNoLargestSize) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    Drain();
    ASSERT_EQ(host->told.size(), 1u);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, kShellStyle, FALSE);
    EXPECT_EQ(host->told[0].low.cx, varnel::win32::kMinTrackWidth - (frame.right - frame.left));
    EXPECT_EQ(host->told[0].low.cy, 0);
    EXPECT_EQ(host->told[0].high.cx, 0);
    EXPECT_EQ(host->told[0].high.cy, 0);

    // A window that cannot be resized is not asked.
    Log().clear();
    HWND fixed = MakeWindow(kShellStyle & ~WS_THICKFRAME);
    ShowWindow(fixed, SW_SHOW);
    Drain();
    EXPECT_TRUE(Messages({WM_SIZING}).empty());
    EXPECT_EQ(host->told.size(), 1u);
}

TEST(PictureTransform, FullScreenKeepsTheAspectRatioBetweenBars) {
    struct Case {
        int w, h, areaW, areaH;
        bool keepAspect;
        RECT want;
    };
    const Case cases[] = {
        {640, 480, 1280, 1024, true, {0, 32, 1280, 992}},    // 4:3 on 5:4: bars above and below
        {640, 480, 1280, 720, true, {160, 0, 1120, 720}},    // 4:3 on 16:9: bars left and right
        {800, 600, 800, 600, true, {0, 0, 800, 600}},        // an exact fit
        {640, 480, 643, 480, true, {1, 0, 641, 480}},        // an odd remainder: the right bar is wider
        {1024, 768, 1280, 1004, false, {0, 0, 1280, 1004}},  // a window: the whole client area
        {0, 0, 1280, 1024, true, {0, 0, 1280, 1024}},
    };
    for (const Case& c : cases) {
        const RECT r = varnel::host::PictureRect(c.w, c.h, c.areaW, c.areaH, c.keepAspect);
        EXPECT_EQ(r.left, c.want.left) << c.w << "x" << c.h << " in " << c.areaW << "x" << c.areaH;
        EXPECT_EQ(r.top, c.want.top) << c.w << "x" << c.h << " in " << c.areaW << "x" << c.areaH;
        EXPECT_EQ(r.right, c.want.right) << c.w << "x" << c.h << " in " << c.areaW << "x" << c.areaH;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.w << "x" << c.h << " in " << c.areaW << "x" << c.areaH;
    }

    // The mouse: corners of the picture reach its corner pixels; a bar is no pixel of it.
    const RECT picture{0, 32, 1280, 992};
    struct Point {
        int x, y;
        bool inside;
        LONG px, py;
    };
    const Point points[] = {
        {0, 32, true, 0, 0},     {1279, 991, true, 639, 479}, {641, 512, true, 320, 240},
        {5, 10, false, 2, 0},    {700, 1000, false, 350, 479},
    };
    for (const Point& p : points) {
        POINT pixel{-1, -1};
        EXPECT_EQ(varnel::host::AreaToPicture(picture, 640, 480, p.x, p.y, &pixel), p.inside) << p.x << "," << p.y;
        EXPECT_EQ(pixel.x, p.px) << p.x << "," << p.y;
        EXPECT_EQ(pixel.y, p.py) << p.x << "," << p.y;
    }
}
