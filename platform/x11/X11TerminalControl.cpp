// SPDX-License-Identifier: MIT
#include "platform/x11/X11TerminalControl.h"

#include "platform/x11/EwmhConnection.h"

#include <QCoreApplication>
#include <QFile>

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <vector>

namespace lumora {

struct X11TerminalControl::Connection {
    std::unique_ptr<EwmhConnection> x11;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;

    xcb_connection_t *xcb() const { return x11->xcb(); }

    // The keycodes of a keysym in the current keyboard map (read afresh: the map changes
    // when the user switches layouts).
    std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const
    {
        std::vector<xcb_keycode_t> codes;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(xcb());
        if (!symbols)
            return codes;
        if (xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, keysym)) {
            for (xcb_keycode_t *code = found; *code != XCB_NO_SYMBOL; ++code)
                codes.push_back(*code);
            std::free(found);
        }
        xcb_key_symbols_free(symbols);
        return codes;
    }

    void fake(uint8_t type, xcb_keycode_t code) const
    {
        xcb_test_fake_input(xcb(), type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    }
};

std::unique_ptr<X11TerminalControl> X11TerminalControl::open()
{
    auto x11 = EwmhConnection::open();
    if (!x11)
        return nullptr;
    auto connection = std::make_unique<Connection>();
    const QList<xcb_atom_t> atoms = XcbProperties::existingAtoms(x11->xcb(), {"CLIPBOARD", "TARGETS", "TIMESTAMP"});
    connection->clipboard = atoms.at(0);
    connection->targets = atoms.at(1);
    connection->timestamp = atoms.at(2);
    connection->x11 = std::move(x11);
    return std::unique_ptr<X11TerminalControl>(new X11TerminalControl(std::move(connection)));
}

X11TerminalControl::X11TerminalControl(std::unique_ptr<Connection> connection) : m_connection(std::move(connection))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TerminalControl::~X11TerminalControl()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11TerminalControl::canSendKeys()
{
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection->xcb(), &xcb_test_id);
    return xtest && xtest->present;
}

std::optional<FrontmostApplication> X11TerminalControl::frontmostApplication()
{
    const XcbProperties &properties = m_connection->x11->properties();
    const auto active = properties.activeWindow(m_connection->x11->root());
    if (!active)
        return std::nullopt;
    return FrontmostApplication{properties.windowClass(*active), properties.processId(*active)};
}

bool X11TerminalControl::isProcessRunning(qint32 pid)
{
    if (pid <= 0)
        return false;
    // A process that has exited but is not reaped yet still answers kill(pid, 0); its state
    // in /proc tells (the field after the parenthesised command name).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

std::optional<TerminalControl::WindowId> X11TerminalControl::focusedWindow(qint32 pid)
{
    const XcbProperties &properties = m_connection->x11->properties();
    const auto active = properties.activeWindow(m_connection->x11->root());
    if (!active || properties.processId(*active) != pid)
        return std::nullopt;
    // A window manager may leave a window that was just withdrawn named as the active one;
    // keys sent now would reach nobody.
    xcb_connection_t *xcb = m_connection->xcb();
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, *active), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    return *active;
}

std::optional<QString> X11TerminalControl::windowTitle(WindowId window)
{
    return m_connection->x11->title(window);
}

void X11TerminalControl::raiseWindow(WindowId window)
{
    m_connection->x11->activate(window);
}

bool X11TerminalControl::modifiersHeld()
{
    xcb_connection_t *xcb = m_connection->xcb();
    const auto mappingCookie = xcb_get_modifier_mapping(xcb);
    const auto keymapCookie = xcb_query_keymap(xcb);
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(xcb, mappingCookie, nullptr));
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(xcb, keymapCookie, nullptr));
    if (!mapping || !keymap)
        return false;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping.get());
    for (int i = 0; i < count; ++i) {
        const xcb_keycode_t code = codes[i];
        // Lock and NumLock are modifiers too, but their keys are only down while pressed;
        // being switched on does not count.
        if (code != 0 && (keymap->keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

bool X11TerminalControl::sendKey(Key key)
{
    const Connection &c = *m_connection;
    const auto main = c.keycodes(key == Key::Paste ? XK_Insert : XK_Return);
    const auto shift = key == Key::Paste ? c.keycodes(XK_Shift_L) : std::vector<xcb_keycode_t>{};
    if (main.empty() || (key == Key::Paste && shift.empty()))
        return false;
    if (!shift.empty())
        c.fake(XCB_KEY_PRESS, shift.front());
    c.fake(XCB_KEY_PRESS, main.front());
    c.fake(XCB_KEY_RELEASE, main.front());
    if (!shift.empty())
        c.fake(XCB_KEY_RELEASE, shift.front());
    xcb_flush(c.xcb());
    return true;
}

bool X11TerminalControl::sameClient(WindowId first, WindowId second)
{
    // The server hands every client its own range of resource ids.
    const uint32_t mask = xcb_get_setup(m_connection->xcb())->resource_id_mask;
    return (first & ~mask) == (second & ~mask);
}

bool X11TerminalControl::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    const Connection &c = *m_connection;
    // Only the paste selections; a question for the offered formats or the owner's time is
    // not yet the fetch.
    const bool pasteSelection =
        request->selection == XCB_ATOM_PRIMARY || (c.clipboard != XCB_ATOM_NONE && request->selection == c.clipboard);
    if (pasteSelection && request->target != c.targets && request->target != c.timestamp)
        Q_EMIT selectionContentsRequested(request->requestor);
    return false; // Qt answers it
}

namespace {

// Without an X display nothing can be typed into another application.
class NoTerminalControl final : public TerminalControl {
public:
    bool canSendKeys() override { return false; }
    std::optional<FrontmostApplication> frontmostApplication() override { return std::nullopt; }
    bool isProcessRunning(qint32) override { return false; }
    std::optional<WindowId> focusedWindow(qint32) override { return std::nullopt; }
    std::optional<QString> windowTitle(WindowId) override { return std::nullopt; }
    void raiseWindow(WindowId) override {}
    bool modifiersHeld() override { return false; }
    bool sendKey(Key) override { return false; }
    bool sameClient(WindowId first, WindowId second) override { return first == second; }
};

} // namespace

std::unique_ptr<TerminalControl> TerminalControl::create()
{
    if (auto x11 = X11TerminalControl::open())
        return x11;
    return std::make_unique<NoTerminalControl>();
}

} // namespace lumora
