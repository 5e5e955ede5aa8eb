// The Qt host's windows: placement from the model, the menu bar built from the HMENU model, the
// client widget that shows the framebuffer, and the user's actions sent back to the Win32 core.
#include "host/qt/qt_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "host/qt/qt_host.h"
#include "win32/core.h"
#include "win32/host_events.h"

namespace varnel::host::qt {

namespace ev = varnel::win32::events;
using varnel::win32::GetMenuObject;
using varnel::win32::kMenuHeight;

// -- Client widget --

ClientWidget::ClientWidget(QtHost* host, HWND hwnd, QWidget* parent) : QWidget(parent), host_(host), hwnd_(hwnd) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(0, 0);
}

void ClientWidget::Present(const uint32_t* pixels, int width, int height, int pitch, const RECT& dirty) {
    RECT d = dirty;
    bool resized = image_.width() != width || image_.height() != height;
    if (resized) {
        image_ = QImage(width, height, QImage::Format_RGB32);
        d = RECT{0, 0, width, height};
    }
    // RGB32 wants an opaque alpha byte; the framebuffer leaves it 0.
    for (int y = d.top; y < d.bottom; ++y) {
        const uint32_t* src = pixels + size_t(y) * size_t(pitch);
        auto* dst = reinterpret_cast<uint32_t*>(image_.scanLine(y));
        for (int x = d.left; x < d.right; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    // The black beyond a smaller picture is painted when the picture changes size.
    if (scaled_ || resized)
        update();
    else
        update(QRect(d.left, d.top, d.right - d.left, d.bottom - d.top));
}

void ClientWidget::SetScaled(bool scaled) {
    if (scaled_ == scaled) return;
    scaled_ = scaled;
    update();
}

QPoint ClientWidget::ToFramebuffer(const QPoint& p) const {
    if (!scaled_ || width() <= 0 || height() <= 0 || image_.isNull()) return p;
    return QPoint(p.x() * image_.width() / width(), p.y() * image_.height() / height());
}

bool ClientWidget::OnPicture(const QPoint& p) const {
    return scaled_ || image_.isNull() || (p.x() >= 0 && p.y() >= 0 && p.x() < image_.width() && p.y() < image_.height());
}

void ClientWidget::paintEvent(QPaintEvent* event) {
    if (auto* top = qobject_cast<TopWindow*>(window())) top->Painted();
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (scaled_) {
        // Full screen: the emulated mode fills the real screen (nearest sampling: fast and sharp).
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), image_);
        return;
    }
    QRect r = event->rect();
    painter.drawImage(r.topLeft(), image_, r);
    if (r.right() >= image_.width()) painter.fillRect(QRect(image_.width(), r.top(), r.right() + 1 - image_.width(), r.height()), Qt::black);
    if (r.bottom() >= image_.height()) painter.fillRect(QRect(r.left(), image_.height(), r.width(), r.bottom() + 1 - image_.height()), Qt::black);
}

bool ClientWidget::event(QEvent* event) {
    // Every key goes to the application (its accelerators), none to Qt shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ClientWidget::Key(QKeyEvent* event, bool down) { ForwardKey(hwnd_, event, down); }

void ClientWidget::keyPressEvent(QKeyEvent* event) { Key(event, true); }
void ClientWidget::keyReleaseEvent(QKeyEvent* event) { Key(event, false); }

void ClientWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Modifiers released while another window had the keyboard are up now.
    Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    ev::SyncModifiers(m & Qt::ShiftModifier, m & Qt::ControlModifier, m & Qt::AltModifier);
}

void ClientWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A pop-up menu borrows the keyboard and gives it back; anything else takes it away, and
    // the releases of the keys still down will go elsewhere.
    if (event->reason() != Qt::PopupFocusReason) ev::ReleaseHeldKeys();
}

void ClientWidget::mouseMoveEvent(QMouseEvent* event) {
    QPoint local = event->position().toPoint();
    if (const auto& clip = host_->CursorClip()) {
        QPoint global = mapToGlobal(local);
        QPoint clamped(std::clamp<int>(global.x(), clip->left, std::max<int>(clip->left, clip->right - 1)),
                       std::clamp<int>(global.y(), clip->top, std::max<int>(clip->top, clip->bottom - 1)));
        if (clamped != global && !isFullScreen()) {
            QCursor::setPos(clamped);
            local = mapFromGlobal(clamped);
        }
    }
    if (!OnPicture(local)) return;
    QPoint p = ToFramebuffer(local);
    ev::MouseMove(hwnd_, p.x(), p.y());
}

static int ButtonIndex(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
    }
}

void ClientWidget::mousePressEvent(QMouseEvent* event) {
    if (!OnPicture(event->position().toPoint())) return;
    QPoint p = ToFramebuffer(event->position().toPoint());
    ev::MouseButton(hwnd_, ButtonIndex(event->button()), true, p.x(), p.y());
}

void ClientWidget::mouseReleaseEvent(QMouseEvent* event) {
    QPoint p = ToFramebuffer(event->position().toPoint());
    ev::MouseButton(hwnd_, ButtonIndex(event->button()), false, p.x(), p.y());
}

// -- Top-level window --

TopWindow::TopWindow(QtHost* host, HWND hwnd) : QWidget(nullptr), host_(host), hwnd_(hwnd) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    bar_ = new QMenuBar(this);
    bar_->setNativeMenuBar(false);
    // The bar is exactly as high as AdjustWindowRect counts it, whatever the font.
    bar_->setFixedHeight(kMenuHeight);
    QFont font = bar_->font();
    font.setPixelSize(12);
    bar_->setFont(font);
    bar_->setMinimumWidth(0);
    bar_->hide();
    client_ = new ClientWidget(host, hwnd, this);
    layout->addWidget(bar_);
    layout->addWidget(client_, 1);
    setFocusProxy(client_);
    client_->setCursor(host->CursorVisible() ? Qt::ArrowCursor : Qt::BlankCursor);
}

QSize TopWindow::ClientSizeNow() const {
    int menu = bar_->isVisibleTo(this) ? kMenuHeight : 0;
    return QSize(width(), std::max(0, height() - menu));
}

QPoint TopWindow::ClientOriginNow() const {
    int menu = bar_->isVisibleTo(this) ? kMenuHeight : 0;
    return geometry().topLeft() + QPoint(0, menu);
}

void TopWindow::Place(const Placement& p) {
    placing_ = true;
    PlaceNow(p);
    placing_ = false;
}

void TopWindow::PlaceNow(const Placement& p) {
    placement_ = p;
    placed_ = true;
    bool barVisible = p.menuBar && !p.fullScreen;
    if (bar_->isVisibleTo(this) != barVisible) bar_->setVisible(barVisible);
    if (barVisible && menuDirty_) RefreshMenuBar();
    client_->SetScaled(p.fullScreen);
    if (!p.visible) {
        if (isVisible()) hide();
        return;
    }
    // A minimised window stays minimised whatever else changes (full screen on or off): it takes
    // its new state when it is restored, never by passing through a normal window meanwhile.
    if (p.minimized) {
        Qt::WindowStates wanted = Qt::WindowMinimized | (p.fullScreen ? Qt::WindowFullScreen : Qt::WindowNoState);
        if (windowState() != wanted) {
            if (p.fullScreen) {
                setMinimumSize(0, 0);
                setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            }
            setWindowState(wanted);
        }
        if (!isVisible()) show();
        return;
    }
    if (p.fullScreen) {
        if (!isFullScreen() || isMinimized()) {
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            showFullScreen();
        }
        client_->setFocus();
        return;
    }
    int menu = barVisible ? kMenuHeight : 0;
    int w = p.client.right - p.client.left, h = p.client.bottom - p.client.top;
    QRect g(p.client.left, p.client.top - menu, std::max(w, 1), std::max(h + menu, 1));
    if (isFullScreen()) showNormal();
    // Where the window manager decides the geometry, the window keeps the one it was given and
    // the client area takes its top-left corner.
    if (!managerPlaces_) {
        if (p.resizable) {
            setMinimumSize(1, 1);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            setFixedSize(g.size());
        }
        if (geometry() != g) {
            expectedSizes_.push_back(QSize(w, h));
            expectedOrigins_.push_back(QPoint(p.client.left, p.client.top));
            if (expectedSizes_.size() > 8) expectedSizes_.pop_front();
            if (expectedOrigins_.size() > 8) expectedOrigins_.pop_front();
            setGeometry(g);
        }
    }
    if (isMinimized()) showNormal();
    if (!isVisible()) {
        awaitingPlacement_ = true;
        show();
        client_->setFocus();
    }
}

void TopWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!placed_ || placement_.fullScreen || placement_.minimized || isMinimized() || isFullScreen()) return;
    QSize now = ClientSizeNow();
    QSize model(placement_.client.right - placement_.client.left, placement_.client.bottom - placement_.client.top);
    if (now == model) {
        expectedSizes_.clear();
        return;
    }
    // A size we asked for earlier, arriving late.
    auto it = std::find(expectedSizes_.begin(), expectedSizes_.end(), now);
    if (it != expectedSizes_.end()) {
        expectedSizes_.erase(expectedSizes_.begin(), it + 1);
        return;
    }
    if (!event->spontaneous()) return;  // our own request, or the menu bar shown or hidden
    // The window manager placing the new window at a size of its own decides its geometry from
    // now on. Its size is honoured like a user's: the application hears of it through WM_SIZING,
    // which may limit it, and WM_SIZE.
    if (awaitingPlacement_) managerPlaces_ = true;
    int w = now.width(), h = now.height();
    if (!ev::UserResize(hwnd_, &w, &h)) Place(placement_);
}

void TopWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!placed_ || placement_.fullScreen || placement_.minimized || isMinimized() || isFullScreen()) return;
    QPoint now = ClientOriginNow();
    if (now == QPoint(placement_.client.left, placement_.client.top)) {
        expectedOrigins_.clear();
        return;
    }
    auto it = std::find(expectedOrigins_.begin(), expectedOrigins_.end(), now);
    if (it != expectedOrigins_.end()) {
        expectedOrigins_.erase(expectedOrigins_.begin(), it + 1);
        return;
    }
    if (!event->spontaneous()) return;
    if (awaitingPlacement_) managerPlaces_ = true;
    ev::UserMove(hwnd_, now.x(), now.y());
}

void TopWindow::closeEvent(QCloseEvent* event) {
    // The close button is a system command; the window procedure decides, DefWindowProcA destroys.
    event->ignore();
    ev::SysCommand(hwnd_, SC_CLOSE);
}

void TopWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !placed_ || placing_) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (isMinimized() && !placement_.minimized) {
        ev::SysCommand(hwnd_, SC_MINIMIZE);
    } else if (!isMinimized() && (change->oldState() & Qt::WindowMinimized) && placement_.minimized) {
        ev::SysCommand(hwnd_, SC_RESTORE);
    }
}

// -- Menus --

namespace {
QString ItemText(const std::string& text) { return QString::fromLatin1(text.c_str()); }

std::string Signature(HMENU model) {
    std::string s;
    if (auto* m = GetMenuObject(model))
        for (auto& item : m->items)
            s += std::to_string(item.flags) + ":" + std::to_string(uintptr_t(varnel::win32::Raw(item.popup))) + ":" +
                 item.text + "\n";
    return s;
}
}  // namespace

void TopWindow::RefreshMenuBar() {
    menuDirty_ = false;
    HMENU model = nullptr;
    if (auto* w = varnel::win32::GetWindow(hwnd_)) model = w->menu;
    std::string signature = Signature(model);
    if (signature == barSignature_) return;
    barSignature_ = signature;
    for (QMenu* old : bar_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    bar_->clear();
    auto* m = GetMenuObject(model);
    if (!m) return;
    for (size_t i = 0; i < m->items.size(); ++i) {
        const auto& item = m->items[i];
        bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
        if (item.flags & MF_SEPARATOR) {
            bar_->addSeparator();
        } else if (item.flags & MF_POPUP) {
            QMenu* popup = MakePopup(item.popup, int(i), bar_, true);
            popup->setTitle(ItemText(item.text));
            bar_->addMenu(popup)->setEnabled(enabled);
        } else {
            // A command straight on the bar: a menu loop of its own around the command.
            QAction* a = bar_->addAction(ItemText(item.text));
            a->setEnabled(enabled);
            UINT id = UINT(item.id);
            HWND hwnd = hwnd_;
            connect(a, &QAction::triggered, this, [hwnd, id] {
                ev::MenuLoopEnter(hwnd);
                ev::MenuCommand(hwnd, id);
                ev::MenuLoopExit(hwnd);
            });
        }
    }
}

QMenu* TopWindow::MakePopup(HMENU model, int index, QWidget* parent, bool topLevel) {
    auto* menu = new QMenu(parent);
    FillMenu(menu, model);
    connect(menu, &QMenu::aboutToShow, this, [this, menu, model, index, topLevel] {
        // WM_INITMENUPOPUP first: the application may change the items before they show. The
        // pop-ups of the keyboard's menu loop have had theirs from the loop.
        if (!mirroring_) {
            if (win32::CurrentKeyboardMenu().active) {
                if (topLevel) {
                    ev::KeyboardMenuOpenedByMouse(model, index);
                    keyboardPopups_.assign(1, menu);
                }
            } else {
                host_->MenuShown(hwnd_, model, index);
            }
        }
        FillMenu(menu, model);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (!mirroring_) host_->MenuHidden(hwnd_);
    });
    connect(menu, &QMenu::hovered, this, [this, menu](QAction* action) {
        if (mirroring_ || !win32::CurrentKeyboardMenu().active) return;
        for (size_t level = 0; level < keyboardPopups_.size(); ++level)
            if (keyboardPopups_[level] == menu) ev::KeyboardMenuHover(int(level), int(menu->actions().indexOf(action)));
    });
    return menu;
}

void TopWindow::ShowKeyboardMenu(const win32::KeyboardMenu& k) {
    mirroring_ = true;
    // The pop-ups wanted, level by level: each one is refilled from the model as it opens, so
    // the next level is looked up only once its parent shows.
    size_t keep = 0;
    QMenu* parent = nullptr;
    QAction* opener = nullptr;
    for (size_t level = 0; k.active && level < k.open.size(); ++level) {
        QList<QAction*> actions = level == 0 ? bar_->actions() : parent->actions();
        int index = level == 0 ? k.title : k.open[level - 1].item;
        opener = index >= 0 && index < actions.size() ? actions[index] : nullptr;
        QMenu* menu = opener ? opener->menu() : nullptr;
        if (!menu) break;
        if (keep == level && level < keyboardPopups_.size() && keyboardPopups_[level] == menu && menu->isVisible()) {
            ++keep;
        } else {
            // Everything from this level on is replaced.
            for (size_t i = keyboardPopups_.size(); i-- > level;)
                if (keyboardPopups_[i]) keyboardPopups_[i]->hide();
            keyboardPopups_.resize(level);
            QPoint at;
            if (level == 0) {
                QRect title = bar_->actionGeometry(opener);
                // In full screen the bar is hidden: the pop-up opens at the top of the screen.
                at = bar_->isVisible() ? bar_->mapToGlobal(title.bottomLeft())
                                       : client_->mapToGlobal(QPoint(std::max(title.left(), 0), 0));
            } else {
                at = parent->mapToGlobal(parent->actionGeometry(opener).topRight());
            }
            menu->popup(at);
            keyboardPopups_.push_back(menu);
            keep = level + 1;
        }
        QList<QAction*> items = menu->actions();
        int item = k.open[level].item;
        menu->setActiveAction(item >= 0 && item < items.size() ? items[item] : nullptr);
        parent = menu;
    }
    for (size_t i = keyboardPopups_.size(); i-- > keep;)
        if (keyboardPopups_[i]) keyboardPopups_[i]->hide();
    keyboardPopups_.resize(keep);
    if (!k.active) {
        keyboardPopups_.clear();
        if (isActiveWindow()) client_->setFocus();
    }
    mirroring_ = false;
}

void TopWindow::FillMenu(QMenu* menu, HMENU model) {
    for (QMenu* old : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    menu->clear();
    auto* m = GetMenuObject(model);
    if (!m) return;
    for (size_t i = 0; i < m->items.size(); ++i) {
        const auto& item = m->items[i];
        bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
        if (item.flags & MF_SEPARATOR) {
            menu->addSeparator();
        } else if (item.flags & MF_POPUP) {
            QMenu* sub = MakePopup(item.popup, int(i), menu, false);
            sub->setTitle(ItemText(item.text));
            menu->addMenu(sub)->setEnabled(enabled);
        } else {
            QAction* a = menu->addAction(ItemText(item.text));
            a->setEnabled(enabled);
            if (item.flags & MF_CHECKED) {
                a->setCheckable(true);
                a->setChecked(true);
            }
            UINT id = UINT(item.id);
            HWND hwnd = hwnd_;
            QtHost* host = host_;
            connect(a, &QAction::triggered, this, [host, hwnd, id] { host->MenuChosen(hwnd, id); });
        }
    }
}

}  // namespace varnel::host::qt
