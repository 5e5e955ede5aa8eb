// The Qt host: the application object, events, the modal loops of menus and message boxes,
// cursor, screen information and vertical-blank pacing.
#include "host/qt/qt_host.h"

#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QEventLoop>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <thread>

#include "host/qt/qt_window.h"
#include "win32/core.h"
#include "win32/host_events.h"

namespace varnel::host {

std::unique_ptr<Host> CreateQtHost(int& argc, char** argv, std::string* error) {
    auto host = std::make_unique<qt::QtHost>(argc, argv);
    if (!QGuiApplication::primaryScreen()) {
        if (error) *error = "Qt found no screen";
        return nullptr;
    }
    return host;
}

}  // namespace varnel::host

namespace varnel::host::qt {

namespace {
// While the menu loop run from the keyboard is open, every key goes to it through the Win32
// queue, whichever widget Qt would give it to (an open pop-up holds the keyboard), and no Qt
// shortcut (the bar's own mnemonics) sees it.
class KeyboardMenuKeys final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        const win32::KeyboardMenu& menu = win32::CurrentKeyboardMenu();
        if (!menu.active) return false;
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // A key reaches the window first, then its widget: it is taken at the first step.
        if (receiver->isWindowType()) ForwardKey(menu.hwnd, static_cast<QKeyEvent*>(event), type == QEvent::KeyPress);
        return true;
    }
};

// The Win98-like "windows" style, except that a lone Alt does not take the keyboard to the menu
// bar: Alt and its combinations belong to the application's accelerators.
class HostStyle final : public QProxyStyle {
public:
    explicit HostStyle(QStyle* base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};
}  // namespace

QtHost::QtHost(int& argc, char** argv) {
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(new HostStyle(QStyleFactory::create("windows")));
    QApplication::setQuitOnLastWindowClosed(false);
    const char* script = std::getenv("VARNEL_INPUT");
    followActivation_ = !(script && *script);
    // The filter belongs to the application object, which deletes it.
    auto* menuKeys = new KeyboardMenuKeys;
    menuKeys->setParent(app_.get());
    app_->installEventFilter(menuKeys);
    QObject::connect(app_.get(), &QGuiApplication::applicationStateChanged, app_.get(), [this](Qt::ApplicationState s) {
        // Keys still down when another application takes the keyboard are released there.
        if (s != Qt::ApplicationActive) win32::events::ReleaseHeldKeys();
        if (!followActivation_ || menuOpen_) return;
        if (s == Qt::ApplicationActive) win32::events::AppActivation(true);
        else if (s == Qt::ApplicationInactive) win32::events::AppActivation(false);
    });
}

QtHost::~QtHost() {
    for (auto& [h, w] : windows_) delete w;
    windows_.clear();
    app_.reset();
}

std::optional<ScreenInfo> QtHost::Screen() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    ScreenInfo info;
    info.width = uint32_t(s->size().width());
    info.height = uint32_t(s->size().height());
    info.bpp = uint32_t(s->depth());
    double hz = s->refreshRate();
    info.refreshHz = hz >= 1 ? uint32_t(hz + 0.5) : 60;
    return info;
}

TopWindow* QtHost::Find(HWND hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second;
}

void QtHost::CreateNativeWindow(HWND hwnd) {
    if (Find(hwnd)) return;
    windows_[hwnd] = new TopWindow(this, hwnd);
}

void QtHost::DestroyNativeWindow(HWND hwnd) {
    TopWindow* w = Find(hwnd);
    if (!w) return;
    windows_.erase(hwnd);
    if (menuWindow_ == hwnd) {
        menuOpen_ = false;
        menuWindow_ = nullptr;
        chosen_.reset();
        win32::events::MenuLoopExit(hwnd);
    }
    w->hide();
    // The window may be in one of its own event handlers: deleted from the event loop later.
    w->deleteLater();
}

void QtHost::SetTitle(HWND hwnd, const std::string& title) {
    if (TopWindow* w = Find(hwnd)) w->setWindowTitle(QString::fromLatin1(title.c_str()));
}

void QtHost::SetIcon(HWND hwnd, int width, int height, const uint32_t* argb) {
    TopWindow* w = Find(hwnd);
    if (!w) return;
    if (!argb || width <= 0 || height <= 0) {
        w->setWindowIcon(QIcon());
        return;
    }
    QImage image(reinterpret_cast<const uchar*>(argb), width, height, width * 4, QImage::Format_ARGB32);
    w->setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
}

void QtHost::Place(HWND hwnd, const Placement& placement) {
    if (TopWindow* w = Find(hwnd)) w->Place(placement);
}

void QtHost::MenuChanged(HWND hwnd) {
    if (TopWindow* w = Find(hwnd)) w->MarkMenuDirty();
}

void QtHost::KeyboardMenuChanged(HWND hwnd) {
    TopWindow* w = Find(hwnd);
    if (!w) return;
    // The pop-ups are taken from the bar as it is now.
    if (w->MenuDirty() && win32::CurrentKeyboardMenu().open.empty()) w->RefreshMenuBar();
    w->ShowKeyboardMenu(win32::CurrentKeyboardMenu());
}

void QtHost::Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitch, const RECT& dirty) {
    if (TopWindow* w = Find(hwnd)) w->Client()->Present(pixels, width, height, pitch, dirty);
}

void QtHost::Pump() {
    ++pumpDepth_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (pumpDepth_ == 1) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& [h, w] : windows_)
        if (w->MenuDirty() && !menuOpen_) w->RefreshMenuBar();
    // While a menu is open the application's loop does not get control back.
    if (menuOpen_ && !inMenuLoop_) ModalMenuLoop();
    --pumpDepth_;
}

void QtHost::ModalMenuLoop() {
    inMenuLoop_ = true;
    while (menuOpen_) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(10);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A command chosen as the menu closed is the application's loop's to dispatch, after
        // the menu loop, not this one's.
        if (!menuOpen_) break;
        // Timers and posted messages still reach the window procedures.
        win32::DispatchForModalLoop();
        CheckMenuClosed();
    }
    inMenuLoop_ = false;
}

void QtHost::MenuShown(HWND hwnd, HMENU popup, int index) {
    if (!menuOpen_) {
        menuOpen_ = true;
        menuWindow_ = hwnd;
        win32::events::MenuLoopEnter(hwnd);
    }
    win32::events::MenuPopupOpened(hwnd, popup, index);
}

void QtHost::MenuHidden(HWND) {
    // Moving from one title to the next hides a menu and shows the next within a millisecond:
    // the loop ends only once no pop-up is left open.
    QTimer::singleShot(30, app_.get(), [this] {
        // A click elsewhere closed the pop-ups of the keyboard's menu loop: it ends.
        if (win32::CurrentKeyboardMenu().active && !win32::CurrentKeyboardMenu().open.empty() &&
            !QApplication::activePopupWidget())
            win32::events::KeyboardMenuCancel();
        CheckMenuClosed();
    });
}

void QtHost::MenuChosen(HWND hwnd, UINT id) {
    if (win32::CurrentKeyboardMenu().active) {
        win32::events::KeyboardMenuChoose(id);
        return;
    }
    if (!menuOpen_) {
        win32::events::MenuCommand(hwnd, id);
        return;
    }
    chosen_ = std::make_pair(hwnd, id);
    CheckMenuClosed();
}

void QtHost::CheckMenuClosed() {
    if (!menuOpen_ || QApplication::activePopupWidget()) return;
    HWND hwnd = menuWindow_;
    menuOpen_ = false;
    menuWindow_ = nullptr;
    win32::events::MenuLoopExit(hwnd);
    if (chosen_) {
        auto [window, id] = *chosen_;
        chosen_.reset();
        win32::events::MenuCommand(window, id);
    }
}

void QtHost::Wait(int timeoutMs) {
    QTimer wake;
    if (timeoutMs >= 0) {
        wake.setSingleShot(true);
        wake.start(timeoutMs);
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int QtHost::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    TopWindow* parent = Find(owner);
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromLatin1(caption.c_str()));
    box.setText(QString::fromLatin1(text.c_str()));
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct Button {
        QMessageBox::StandardButton qt;
        int id;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (auto& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    box.setDefaultButton(buttons.front().qt);
    if (buttons.size() == 1) box.setEscapeButton(buttons.front().qt);
    // The nested loop goes on delivering the application's timers and posted messages.
    QTimer modal;
    QObject::connect(&modal, &QTimer::timeout, &box, [] { win32::DispatchForModalLoop(); });
    modal.start(10);
    int answer = box.exec();
    modal.stop();
    for (auto& b : buttons)
        if (answer == b.qt) return b.id;
    // Closed by the frame: the way out of the box.
    for (auto& b : buttons)
        if (b.id == IDCANCEL || b.id == IDNO) return b.id;
    return buttons.front().id;
}

void QtHost::Beep() { QApplication::beep(); }

void QtHost::SetCursorVisible(bool visible) {
    cursorVisible_ = visible;
    for (auto& [h, w] : windows_) w->Client()->setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);
}

void QtHost::ClipCursor(const RECT* rect) {
    if (rect)
        clip_ = *rect;
    else
        clip_.reset();
}

bool QtHost::CursorPos(POINT* pos) {
    // In full screen the picture is scaled: report the position in the emulated screen.
    QPoint p = QCursor::pos();
    for (auto& [h, w] : windows_) {
        if (!w->isFullScreen()) continue;
        QPoint local = w->Client()->mapFromGlobal(p);
        QPoint fb = w->Client()->ToFramebuffer(local);
        *pos = POINT{fb.x(), fb.y()};
        return true;
    }
    *pos = POINT{p.x(), p.y()};
    return true;
}

void QtHost::WaitVerticalBlank() {
    auto info = Screen();
    double hz = info && info->refreshHz ? double(info->refreshHz) : 60.0;
    auto period = std::chrono::duration<double>(1.0 / hz);
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - vblankStart_).count();
    double next = (std::floor(elapsed / period.count()) + 1) * period.count();
    std::this_thread::sleep_until(vblankStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(next)));
}

void ForwardKey(HWND hwnd, QKeyEvent* event, bool down) {
    bool extended = false;
    UINT vk = VirtualKeyFromQt(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0, &extended);
    if (!vk) return;
    // Qt repeats a held key as release-press pairs; Windows repeats the key-down only.
    if (!down && event->isAutoRepeat()) return;
    // A window manager's own shortcut (or another window) may have taken the release of a
    // modifier: the event says what is held now.
    Qt::KeyboardModifiers m = event->modifiers();
    win32::events::SyncModifiers(m & Qt::ShiftModifier, m & Qt::ControlModifier, m & Qt::AltModifier, vk);
    win32::events::Key(hwnd, vk, down, event->isAutoRepeat(), extended);
}

UINT VirtualKeyFromQt(int key, bool keypad, bool* extended) {
    *extended = false;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return UINT('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return keypad ? UINT(VK_NUMPAD0 + (key - Qt::Key_0)) : UINT('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return UINT(VK_F1 + (key - Qt::Key_F1));
    auto navigation = [&](UINT vk) {
        *extended = !keypad;  // the grey keys are extended, the keypad's are not
        return vk;
    };
    switch (key) {
    case Qt::Key_Return: return VK_RETURN;
    case Qt::Key_Enter: *extended = true; return VK_RETURN;  // keypad Enter
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Insert: return navigation(VK_INSERT);
    case Qt::Key_Delete: return navigation(VK_DELETE);
    case Qt::Key_Home: return navigation(VK_HOME);
    case Qt::Key_End: return navigation(VK_END);
    case Qt::Key_PageUp: return navigation(VK_PRIOR);
    case Qt::Key_PageDown: return navigation(VK_NEXT);
    case Qt::Key_Left: return navigation(VK_LEFT);
    case Qt::Key_Right: return navigation(VK_RIGHT);
    case Qt::Key_Up: return navigation(VK_UP);
    case Qt::Key_Down: return navigation(VK_DOWN);
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return VK_LWIN;
    case Qt::Key_Super_R: return VK_RWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Asterisk: return keypad ? UINT(VK_MULTIPLY) : UINT('8');
    case Qt::Key_Plus: return keypad ? UINT(VK_ADD) : 0xBBu;        // the '=' / '+' key
    case Qt::Key_Minus: return keypad ? UINT(VK_SUBTRACT) : 0xBDu;
    case Qt::Key_Slash: return keypad ? UINT(VK_DIVIDE) : 0xBFu;
    case Qt::Key_Period: return keypad ? UINT(VK_DECIMAL) : 0xBEu;
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma: case Qt::Key_Less: return 0xBC;
    case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0xDE;
    case Qt::Key_Underscore: return 0xBD;
    // Shifted digits arrive as their symbols.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    default: return 0;
    }
}

}  // namespace varnel::host::qt
