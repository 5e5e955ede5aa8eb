// The Qt host's widgets: one top-level window per Win32 top-level window, made of a menu bar that
// mirrors the window's HMENU and a client widget that shows its framebuffer and forwards input.
#pragma once

#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <string>
#include <vector>

#include "host/host.h"
#include "win32/core.h"

namespace varnel::host::qt {

class QtHost;

class ClientWidget final : public QWidget {
    Q_OBJECT
public:
    ClientWidget(QtHost* host, HWND hwnd, QWidget* parent);
    void Present(const uint32_t* pixels, int width, int height, int pitch, const RECT& dirty);
    void SetScaled(bool scaled);
    const QImage& Image() const { return image_; }
    // Framebuffer coordinates of a point of the widget (they differ when the picture is scaled).
    QPoint ToFramebuffer(const QPoint& p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the application

private:
    void Key(QKeyEvent* event, bool down);
    // Whether a point of the widget shows the framebuffer (in a window larger than the client
    // area the rest is black and belongs to no window).
    bool OnPicture(const QPoint& p) const;
    QtHost* host_;
    HWND hwnd_;
    QImage image_;  // RGB32, the framebuffer's size
    bool scaled_ = false;
};

class TopWindow final : public QWidget {
    Q_OBJECT
public:
    TopWindow(QtHost* host, HWND hwnd);
    HWND Handle() const { return hwnd_; }
    ClientWidget* Client() const { return client_; }
    QMenuBar* Bar() const { return bar_; }
    void Place(const Placement& p);
    // Rebuilds the bar's titles from the model when they changed.
    void RefreshMenuBar();
    void MarkMenuDirty() { menuDirty_ = true; }
    bool MenuDirty() const { return menuDirty_; }
    // Shows the menu loop run from the keyboard: its open pop-ups and highlighted items.
    void ShowKeyboardMenu(const win32::KeyboardMenu& menu);
    // The client area has been painted once since the window was shown: the window manager has
    // placed it.
    void Painted() { awaitingPlacement_ = false; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void FillMenu(QMenu* menu, HMENU model);
    QMenu* MakePopup(HMENU model, int index, QWidget* parent, bool topLevel);
    QSize ClientSizeNow() const;
    QPoint ClientOriginNow() const;

    QtHost* host_;
    HWND hwnd_;
    QMenuBar* bar_;
    ClientWidget* client_;
    Placement placement_;
    void PlaceNow(const Placement& p);
    bool placed_ = false;
    // Inside Place: the window state changes are the model's own and are not reported back to it
    // as the user's minimise or restore.
    bool placing_ = false;
    bool menuDirty_ = true;
    std::string barSignature_;
    std::deque<QSize> expectedSizes_;   // sizes we asked for and whose resize events are ours
    std::deque<QPoint> expectedOrigins_;
    // Shown, and not yet painted: a size or position arriving now is the window manager's
    // placement of the new window.
    bool awaitingPlacement_ = false;
    // The window manager placed the window elsewhere or at another size than asked: it decides
    // this window's geometry, and asking it again would only be ignored (Qt would then believe a
    // size the window does not have). The client area then sits in the top-left corner of the
    // real window.
    bool managerPlaces_ = false;
    // The pop-ups shown for the menu loop run from the keyboard, outermost first, and whether
    // the host itself is opening or closing them (their signals are then not the user's).
    std::vector<QPointer<QMenu>> keyboardPopups_;
    bool mirroring_ = false;
};

}  // namespace varnel::host::qt
