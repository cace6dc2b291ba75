// SPDX-License-Identifier: MIT
#include "platform/hotkeys/X11HotkeyBackend.h"

#include "platform/hotkeys/HotkeyKeyTracker.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xcb/xkb.h names a member `explicit`, a C++ keyword.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace lumora {

namespace {

constexpr uint8_t badAccess = 10;
// xmodmap and setxkbmap change the mapping one key at a time; grab again once they settle.
constexpr int regrabDelayMs = 20;
// Without detectable autorepeat, a release is held back this long to see whether the press
// of a repeat follows it.
constexpr int repeatPairWindowMs = 15;

std::optional<xcb_keysym_t> keysymFor(Qt::Key key)
{
    const int code = int(key);
    if (code >= Qt::Key_A && code <= Qt::Key_Z)
        return xcb_keysym_t(code - Qt::Key_A + XK_a);
    if (code >= 0x20 && code <= 0xff)
        return xcb_keysym_t(code); // Latin-1 keys share their codes with the keysyms
    if (code >= Qt::Key_F1 && code <= Qt::Key_F35)
        return xcb_keysym_t(XK_F1 + (code - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Backtab: return XK_ISO_Left_Tab;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Enter: return XK_KP_Enter;
    case Qt::Key_Insert: return XK_Insert;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Pause: return XK_Pause;
    case Qt::Key_Print: return XK_Print;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Down: return XK_Down;
    case Qt::Key_PageUp: return XK_Page_Up;
    case Qt::Key_PageDown: return XK_Page_Down;
    case Qt::Key_Menu: return XK_Menu;
    default: return std::nullopt;
    }
}

void ungrabVariants(xcb_connection_t *connection, xcb_window_t root, xcb_keycode_t keycode, quint16 modifiers)
{
    // Ungrabbing releases only this client's grabs, so it is safe for variants we never got.
    for (quint16 lock : HotkeyKeyTracker::lockVariants())
        xcb_ungrab_key(connection, keycode, root, modifiers | lock);
    xcb_flush(connection);
}

// Grabs the key on the root window once for each lock state; on any refusal undoes them and
// reports it.
GlobalHotkeyBackend::GrabResult grabVariants(xcb_connection_t *connection, xcb_window_t root, xcb_keycode_t keycode,
                                             quint16 modifiers)
{
    QList<xcb_void_cookie_t> cookies;
    for (quint16 lock : HotkeyKeyTracker::lockVariants()) {
        // owner_events false: the event always comes to the root window, also while one
        // of our own windows has the focus.
        cookies.append(xcb_grab_key_checked(connection, 0, root, modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
    }
    bool inUse = false;
    bool failed = false;
    for (const auto &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            (error->error_code == badAccess ? inUse : failed) = true;
            std::free(error);
        }
    }
    if (inUse || failed) {
        ungrabVariants(connection, root, keycode, modifiers);
        return inUse ? GlobalHotkeyBackend::GrabResult::InUse : GlobalHotkeyBackend::GrabResult::Unsupported;
    }
    return GlobalHotkeyBackend::GrabResult::Grabbed;
}

std::optional<xcb_keycode_t> keycodeFor(xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return std::nullopt;
    const xcb_keycode_t first = codes[0];
    std::free(codes);
    if (first == XCB_NO_SYMBOL)
        return std::nullopt;
    return first;
}

} // namespace

struct X11HotkeyBackend::Private {
    struct Registration {
        QKeyCombination combination;
        xcb_keycode_t keycode = 0;
        quint16 modifiers = 0;
    };

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t *symbols = nullptr;
    uint8_t xkbFirstEvent = 0;
    bool detectableAutoRepeat = false;
    HotkeyKeyTracker tracker;
    QHash<quint32, Registration> registrations;
    QTimer regrabTimer;
    QTimer flushTimer;

    std::optional<xcb_keycode_t> keycodeFor(xcb_keysym_t keysym) const { return lumora::keycodeFor(symbols, keysym); }
    GrabResult grabVariants(xcb_keycode_t keycode, quint16 modifiers)
    {
        return lumora::grabVariants(connection, root, keycode, modifiers);
    }
    void ungrabVariants(xcb_keycode_t keycode, quint16 modifiers)
    {
        lumora::ungrabVariants(connection, root, keycode, modifiers);
    }

    // Keys whose keycode changed are grabbed again on the new one. XKB also reports a "new
    // keyboard" whenever input switches between devices (a real keyboard and XTest, say),
    // often while a shortcut is held; combinations that kept their key are left alone.
    void regrabAll()
    {
        xcb_key_symbols_free(symbols);
        symbols = xcb_key_symbols_alloc(connection);
        for (auto it = registrations.begin(); it != registrations.end(); ++it) {
            Registration &registration = it.value();
            const auto keysym = keysymFor(registration.combination.key());
            const auto keycode = keysym ? keycodeFor(*keysym) : std::nullopt;
            if (keycode == registration.keycode)
                continue;
            ungrabVariants(registration.keycode, registration.modifiers);
            if (!keycode) {
                tracker.removeGrab(it.key());
                qWarning("Lumora hotkeys: %s has no key after the keyboard mapping changed",
                         qPrintable(QKeySequence(registration.combination).toString()));
                continue;
            }
            registration.keycode = *keycode;
            if (grabVariants(*keycode, registration.modifiers) != GrabResult::Grabbed) {
                tracker.removeGrab(it.key());
                qWarning("Lumora hotkeys: %s could not be grabbed again after the keyboard mapping changed",
                         qPrintable(QKeySequence(registration.combination).toString()));
                continue;
            }
            tracker.addGrab(it.key(), *keycode, registration.modifiers);
        }
    }
};

bool X11HotkeyBackend::isAvailable()
{
    // Under "offscreen" the interface exists but has no display; only a live xcb connection
    // can grab.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->display() && x11->connection();
}

X11HotkeyBackend::X11HotkeyBackend(QObject *parent) : GlobalHotkeyBackend(parent), d(std::make_unique<Private>())
{
    Q_ASSERT(isAvailable());
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    d->connection = x11->connection();
    d->root = DefaultRootWindow(x11->display());
    d->symbols = xcb_key_symbols_alloc(d->connection);

    if (const auto *xkb = xcb_get_extension_data(d->connection, &xcb_xkb_id); xkb && xkb->present) {
        d->xkbFirstEvent = xkb->first_event;
        // With detectable autorepeat a held key sends repeated presses and one real release,
        // instead of release/press pairs.
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        auto cookie = xcb_xkb_per_client_flags(d->connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
        if (auto *reply = xcb_xkb_per_client_flags_reply(d->connection, cookie, nullptr)) {
            d->detectableAutoRepeat = (reply->value & flag) != 0;
            std::free(reply);
        }
    }
    d->tracker.setDetectableAutoRepeat(d->detectableAutoRepeat);
    d->tracker.onKeyDown = [this](quint32 id) { Q_EMIT keyDown(id); };
    d->tracker.onKeyUp = [this](quint32 id) { Q_EMIT keyUp(id); };

    d->regrabTimer.setSingleShot(true);
    d->regrabTimer.setInterval(regrabDelayMs);
    connect(&d->regrabTimer, &QTimer::timeout, this, [this] { d->regrabAll(); });
    d->flushTimer.setSingleShot(true);
    d->flushTimer.setInterval(repeatPairWindowMs);
    connect(&d->flushTimer, &QTimer::timeout, this, [this] { d->tracker.flush(); });

    qGuiApp->installNativeEventFilter(this);
}

X11HotkeyBackend::~X11HotkeyBackend()
{
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    for (const auto &registration : std::as_const(d->registrations))
        d->ungrabVariants(registration.keycode, registration.modifiers);
    xcb_key_symbols_free(d->symbols);
}

bool X11HotkeyBackend::detectableAutoRepeat() const
{
    return d->detectableAutoRepeat;
}

GlobalHotkeyBackend::GrabResult X11HotkeyBackend::grab(quint32 id, QKeyCombination combination)
{
    ungrab(id);
    const auto modifiers = HotkeyKeyTracker::modifierMask(combination.keyboardModifiers());
    const auto keysym = keysymFor(combination.key());
    if (!modifiers || !keysym || isReservedBySystem(combination))
        return GrabResult::Unsupported;
    const auto keycode = d->keycodeFor(*keysym);
    if (!keycode)
        return GrabResult::Unsupported;
    // The server lets one client grab a combination twice; two of our own names on one
    // combination would still fight, so the second is told it is in use.
    if (d->tracker.hasGrab(*keycode, *modifiers))
        return GrabResult::InUse;
    const GrabResult result = d->grabVariants(*keycode, *modifiers);
    if (result != GrabResult::Grabbed)
        return result;
    d->registrations.insert(id, {combination, *keycode, *modifiers});
    d->tracker.addGrab(id, *keycode, *modifiers);
    return result;
}

GlobalHotkeyBackend::GrabResult X11HotkeyBackend::probe(QKeyCombination combination)
{
    const auto modifiers = HotkeyKeyTracker::modifierMask(combination.keyboardModifiers());
    const auto keysym = keysymFor(combination.key());
    if (!isAvailable() || !modifiers || !keysym || isReservedBySystem(combination))
        return GrabResult::Unsupported;
    // A client of its own: the server then refuses what this process holds as well, and
    // closing the connection releases whatever the probe got.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(DisplayString(x11->display()), &screen);
    GrabResult result = GrabResult::Unsupported;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen && screens.rem; ++i)
            xcb_screen_next(&screens);
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
        const auto keycode = keycodeFor(symbols, *keysym);
        if (keycode && screens.rem) {
            const xcb_window_t root = screens.data->root;
            result = grabVariants(connection, root, *keycode, *modifiers);
            if (result == GrabResult::Grabbed) {
                ungrabVariants(connection, root, *keycode, *modifiers);
                // A round trip: the server has let go before this process grabs on its own
                // connection (requests of two connections are not ordered otherwise).
                std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            }
        }
        xcb_key_symbols_free(symbols);
    }
    xcb_disconnect(connection);
    return result;
}

void X11HotkeyBackend::ungrab(quint32 id)
{
    const auto it = d->registrations.constFind(id);
    if (it == d->registrations.cend())
        return;
    d->ungrabVariants(it->keycode, it->modifiers);
    d->registrations.erase(it);
    d->tracker.removeGrab(id);
}

bool X11HotkeyBackend::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & ~0x80;
    switch (type) {
    case XCB_KEY_PRESS: {
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        if (key->event == d->root)
            d->tracker.press(key->detail, key->state, key->time);
        break;
    }
    case XCB_KEY_RELEASE: {
        const auto *key = reinterpret_cast<const xcb_key_release_event_t *>(event);
        if (key->event == d->root) {
            d->tracker.release(key->detail, key->time);
            if (!d->detectableAutoRepeat)
                d->flushTimer.start();
        }
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        if (mapping->request != XCB_MAPPING_POINTER)
            d->regrabTimer.start();
        break;
    }
    default:
        // Clients that use XKB (Qt does) get XKB map notifications instead of core ones.
        if (d->xkbFirstEvent && type == d->xkbFirstEvent) {
            const uint8_t xkbType = reinterpret_cast<const uint8_t *>(event)[1];
            if (xkbType == XCB_XKB_MAP_NOTIFY || xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY)
                d->regrabTimer.start();
        }
        break;
    }
    return false;
}

} // namespace lumora
