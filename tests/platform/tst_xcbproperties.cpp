// SPDX-License-Identifier: MIT
// Needs the X display (scripts/test runs Xvfb). Works on windows of its own that it never
// maps, so it leaves the rest of the display alone.
#include "platform/x11/XcbProperties.h"

#include <QTest>

#include <cstring>
#include <memory>

using namespace lumora;

namespace {

// Deleter for the connection's unique_ptr, so the connection is closed when the test object goes
// or when `reset` replaces it.
struct ConnectionCloser {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

} // namespace

class TestXcbProperties final : public QObject {
    Q_OBJECT

private:
    // Null until `initTestCase` connects; stays null when that test case is skipped for want of a
    // display.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> m_connection;
    // Root window of the screen `xcb_connect` picked; every test window is made as its child.
    xcb_window_t m_root = XCB_WINDOW_NONE;

    xcb_connection_t *connection() const { return m_connection.get(); }

    // A 10×10 child of the root with depth and visual copied from it and no attributes; it is
    // never mapped, so nothing on the display changes.
    xcb_window_t createWindow()
    {
        const xcb_window_t window = xcb_generate_id(connection());
        xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        return window;
    }

    // Replaces the whole property. `count` is in units of `format`, so it is bytes for format 8
    // and 32-bit items for format 32. The round trip afterwards ensures the server has stored the
    // value before the code under test reads it.
    void setProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint8_t format, const void *data,
                     uint32_t count)
    {
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window, name, type, format, count, data);
        sync();
    }

    // A round trip, so that the server has handled every request sent before.
    void sync()
    {
        // The reply is only waited for and then dropped.
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
    }

    // `only_if_exists` is 0, so a name not yet known to the server is interned here; a failed
    // request gives `XCB_ATOM_NONE`.
    xcb_atom_t atom(const char *name)
    {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection(), xcb_intern_atom(connection(), 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display");
        int screen = 0;
        // `screen` receives the default screen number taken from `DISPLAY`.
        m_connection.reset(xcb_connect(nullptr, &screen));
        QVERIFY(!xcb_connection_has_error(connection()));
        m_root = XcbProperties::rootWindow(connection(), screen);
        QVERIFY(m_root != XCB_WINDOW_NONE);
    }

    // WM_CLASS holds the instance name, then the class name, each NUL-terminated, and `expected`
    // is the class. A null `expected` means no value at all. Explicit lengths keep the embedded
    // NULs in the byte arrays. In the Latin-1 row the single byte E9 is é under STRING. In the
    // UTF-8 row the pair C3 A9 is é under UTF8_STRING.
    void windowClass_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("instance and class")
            << QByteArray("STRING") << QByteArray("xterm\0XTerm\0", 12) << QStringLiteral("XTerm");
        QTest::newRow("Latin-1") << QByteArray("STRING") << QByteArray("cafe\0Caf\xe9\0", 10)
                                 << QStringLiteral("Caf\u00e9");
        QTest::newRow("UTF-8") << QByteArray("UTF8_STRING") << QByteArray("cafe\0Caf\xc3\xa9\0", 11)
                               << QStringLiteral("Caf\u00e9");
        // The class runs to the end of the data when the final NUL is missing.
        QTest::newRow("no terminating NUL")
            << QByteArray("STRING") << QByteArray("xterm\0XTerm", 11) << QStringLiteral("XTerm");
        // A missing class and an empty class both count as no class.
        QTest::newRow("instance only") << QByteArray("STRING") << QByteArray("xterm\0", 6) << QString();
        QTest::newRow("empty class") << QByteArray("STRING") << QByteArray("xterm\0\0", 7) << QString();
        // An empty type means the property is never set.
        QTest::newRow("unset") << QByteArray() << QByteArray() << QString();
    }

    void windowClass()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        const xcb_window_t window = createWindow();
        if (!type.isEmpty())
            setProperty(window, XCB_ATOM_WM_CLASS, atom(type.constData()), 8, value.constData(),
                        uint32_t(value.size()));

        const XcbProperties properties(connection());
        // Starts true, so the check below proves `windowClass` clears it for a living window.
        bool gone = true;
        const std::optional<QString> windowClass = properties.windowClass(window, &gone);
        QVERIFY(!gone);
        QCOMPARE(windowClass.value_or(QString()), expected);
        // Checks presence separately from the string, because `value_or` cannot tell no value from
        // an empty one.
        QCOMPARE(windowClass.has_value(), !expected.isNull());
        xcb_destroy_window(connection(), window);
    }

    void goneWindowHasNoClass()
    {
        const xcb_window_t window = createWindow();
        const QByteArray value("xterm\0XTerm\0", 12);
        setProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, value.constData(), uint32_t(value.size()));
        // The round trip after destroying the window makes the id unknown to the server before it
        // is queried.
        xcb_destroy_window(connection(), window);
        sync();

        const XcbProperties properties(connection());
        // Starts false, so the check proves `windowClass` sets it for a destroyed window.
        bool gone = false;
        QVERIFY(!properties.windowClass(window, &gone).has_value());
        QVERIFY(gone);
        QVERIFY(!properties.processId(window).has_value());
    }

    void processId_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<uint>("value");
        QTest::addColumn<qint32>("expected"); // 0: none
        QTest::newRow("a process") << QByteArray("CARDINAL") << 4242u << 4242;
        QTest::newRow("zero") << QByteArray("CARDINAL") << 0u << 0;
        // 0x80000000 is one past the largest `qint32`, so it cannot be a process id and gives no
        // value.
        QTest::newRow("beyond a pid") << QByteArray("CARDINAL") << 0x80000000u << 0;
        // Only CARDINAL is read; the same number under INTEGER gives no value.
        QTest::newRow("wrong type") << QByteArray("INTEGER") << 4242u << 0;
        QTest::newRow("unset") << QByteArray() << 0u << 0;
    }

    void processId()
    {
        QFETCH(QByteArray, type);
        QFETCH(uint, value);
        QFETCH(qint32, expected);
        const xcb_window_t window = createWindow();
        // Copied into a `uint32_t` so the one format-32 item is exactly four bytes.
        const uint32_t pid = value;
        if (!type.isEmpty())
            setProperty(window, atom("_NET_WM_PID"), atom(type.constData()), 32, &pid, 1);

        const XcbProperties properties(connection());
        const std::optional<qint32> processId = properties.processId(window);
        QCOMPARE(processId.value_or(0), expected);
        QCOMPARE(processId.has_value(), expected != 0);
        xcb_destroy_window(connection(), window);
    }

    void windowListKeepsItsOrder()
    {
        const xcb_window_t holder = createWindow();
        const xcb_window_t listed[] = {createWindow(), createWindow(), createWindow()};
        const xcb_atom_t name = atom("_LUMORA_TEST_WINDOWS");
        // Three format-32 window ids; the read below must return them in this order.
        setProperty(holder, name, XCB_ATOM_WINDOW, 32, listed, 3);

        const XcbProperties properties(connection());
        QCOMPARE(properties.windows(holder, name), std::vector<xcb_window_t>(std::begin(listed), std::end(listed)));
        // An unset property and the `NONE` atom both give an empty list.
        QCOMPARE(properties.windows(holder, atom("_LUMORA_TEST_UNSET")), std::vector<xcb_window_t>{});
        QCOMPARE(properties.windows(holder, XCB_ATOM_NONE), std::vector<xcb_window_t>{});
        for (xcb_window_t window : listed)
            xcb_destroy_window(connection(), window);
        xcb_destroy_window(connection(), holder);
    }

    void missingAtomsComeBackAsNone()
    {
        // WM_CLASS is predefined, while the second name is never interned by this test, so it
        // comes back as `NONE` in its place.
        const QList<xcb_atom_t> atoms =
            XcbProperties::existingAtoms(connection(), {"WM_CLASS", "_LUMORA_TEST_NEVER_INTERNED_ANYWHERE"});
        QCOMPARE(atoms, (QList<xcb_atom_t>{XCB_ATOM_WM_CLASS, XCB_ATOM_NONE}));
    }
};

QTEST_GUILESS_MAIN(TestXcbProperties)
#include "tst_xcbproperties.moc"
