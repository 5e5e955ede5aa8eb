// The Qt host's full-screen picture on Qt's offscreen platform: an emulated mode of another aspect
// ratio than the screen is shown centred between black bars, and the mouse reaches the window
// procedure in the mode's coordinates through the same transform (nothing from a bar).
#include <QApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <vector>

#include "fixture.h"
#include "host/host.h"
#include "host/qt/qt_host.h"
#include "host/qt/qt_window.h"
#include "win32/services.h"

using namespace win32test;

TEST_F(Win32Test, FullScreenKeepsTheModesAspectRatioAndMapsTheMouseAlike) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "unit_win32";
    static char* argv[] = {name, nullptr};
    std::string error;
    auto owned = varnel::host::CreateQtHost(argc, argv, &error);
    ASSERT_TRUE(owned) << error;
    auto* host = static_cast<varnel::host::qt::QtHost*>(owned.get());
    varnel::host::Install(std::move(owned));

    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    // A 16:10 mode on the offscreen screen (4:3): bars above and below.
    varnel::win32::SetFullScreenPresentation(h, true, 640, 400);
    varnel::win32::Framebuffer fb;
    ASSERT_TRUE(varnel::win32::BeginFramebufferAccess(h, &fb));
    ASSERT_EQ(fb.width, 640);
    ASSERT_EQ(fb.height, 400);
    for (int i = 0; i < fb.width * fb.height; ++i) fb.pixels[i] = 0x00FF8000;
    varnel::win32::EndFramebufferAccess(h, nullptr);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    varnel::host::qt::TopWindow* top = host->Find(h);
    ASSERT_TRUE(top);
    varnel::host::qt::ClientWidget* client = top->Client();
    const QSize screen = client->size();
    ASSERT_GT(screen.width(), 0);
    const RECT want = varnel::host::PictureRect(640, 400, screen.width(), screen.height(), true);
    ASSERT_GT(want.top, 0) << "the offscreen screen is not 4:3 enough for bars";
    EXPECT_EQ(client->PictureArea(), QRect(want.left, want.top, want.right - want.left, want.bottom - want.top));

    // What the screen shows: the picture's colour inside, black on the bars.
    const QImage shown = client->grab().toImage();
    EXPECT_EQ(shown.pixel(screen.width() / 2, want.top / 2) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(shown.pixel(screen.width() / 2, screen.height() / 2) & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(shown.pixel(screen.width() / 2, screen.height() - 1 - want.top / 2) & 0xFFFFFF, 0x000000u);

    // The mouse: the picture's last pixel at its bottom-right corner, nothing from a bar.
    Drain();
    MSG m;
    auto move = [&](int x, int y) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y), client->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(client, &event);
        std::vector<POINT> moves;
        while (PeekMessageA(&m, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE))
            moves.push_back(POINT{short(LOWORD(m.lParam)), short(HIWORD(m.lParam))});
        return moves;
    };
    std::vector<POINT> moves = move(want.right - 1, want.bottom - 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 639);
    EXPECT_EQ(moves[0].y, 399);
    moves = move(want.left, want.top);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 0);
    EXPECT_EQ(moves[0].y, 0);
    EXPECT_TRUE(move(screen.width() / 2, want.top - 1).empty()) << "a point on the top bar";

    DestroyWindow(h);
    varnel::host::Install(nullptr);
}
