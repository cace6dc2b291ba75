// SPDX-License-Identifier: MIT
// A long text served on the X clipboard from the server's own thread, read the way other
// programs read it: xclip in each text format, and Qt's own reader in this process.
#include "platform/x11/ClipboardTextServer.h"
#include "platform/x11/PasteSelections.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;

namespace {

// 6 MB, more than one piece of an incremental transfer, with two- and four-byte characters.
QByteArray longText(bool ascii)
{
    QByteArray text;
    for (int line = 0; text.size() < 6 * 1024 * 1024; ++line)
        text += QByteArray::number(line) + (ascii ? " plain line of text\n" : " caf\xc3\xa9 \xf0\x9f\x99\x82 line\n");
    return text;
}

// The event loop runs meanwhile: Qt answers for a text of its own on this thread.
QByteArray readWithXclip(const QString &target)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
    QByteArray read;
    QObject::connect(&xclip, &QProcess::readyReadStandardOutput, [&] { read += xclip.readAllStandardOutput(); });
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 60000))
        return "xclip did not finish";
    return read + xclip.readAllStandardOutput();
}

bool served(const QByteArray &text)
{
    return ClipboardTextServer::instance().servedText() == text;
}

// Serves the text and waits until this application's Qt has seen the change too: a copy of
// its own made before would carry an older time than the server's, and be refused.
bool serve(const QByteArray &text)
{
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
    return ClipboardTextServer::serveLongText(text)
        && QTest::qWaitFor([&] { return served(text) && !changes.isEmpty(); }, 15000);
}

} // namespace

class ClipboardTextServerTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(ClipboardTextServer::serveLongText(longText(true)), "needs an X display"); }

    void readersGetTheWholeTextInEveryTextFormat_data()
    {
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QString>("target");
        for (const char *target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"})
            QTest::newRow(target) << false << target;
        QTest::newRow("STRING, all ASCII") << true << "STRING";
    }
    void readersGetTheWholeTextInEveryTextFormat()
    {
        QFETCH(bool, ascii);
        QFETCH(QString, target);
        const QByteArray text = longText(ascii);
        QVERIFY(serve(text));
        const QByteArray read = readWithXclip(target);
        QCOMPARE(read.size(), text.size());
        QVERIFY(read == text);
    }

    // STRING is Latin-1: offered only when the bytes are the same.
    void latinOneIsOfferedOnlyForAscii()
    {
        for (const bool ascii : {false, true}) {
            const QByteArray text = longText(ascii);
            QVERIFY(serve(text));
            const QList<QByteArray> targets = readWithXclip(QStringLiteral("TARGETS")).split('\n');
            QVERIFY(targets.contains("UTF8_STRING"));
            QCOMPARE(targets.contains("STRING"), ascii);
        }
    }

    // Qt's own reader (as in another Qt program) takes the pieces of the incremental transfer.
    void qtReadsTheWholeText()
    {
        const QByteArray text = longText(false);
        QVERIFY(serve(text));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 15000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(text));
    }

    // A newer copy takes the clipboard; the served text is let go. Taken as a snapshot while
    // served, the text goes back to the server when the snapshot is restored.
    void newerCopyTakesTheClipboardAndASnapshotGivesTheTextBack()
    {
        const QByteArray text = longText(false);
        QVERIFY(serve(text));
        const ClipboardSnapshot snapshot = ClipboardSnapshot::take(QGuiApplication::clipboard(), QClipboard::Clipboard);

        QGuiApplication::clipboard()->setText(QStringLiteral("newer"));
        QTRY_VERIFY_WITH_TIMEOUT(!ClipboardTextServer::instance().servedText(), 15000);
        QCOMPARE(readWithXclip(QStringLiteral("UTF8_STRING")), QByteArray("newer"));

        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        snapshot.restore(QGuiApplication::clipboard(), QClipboard::Clipboard);
        QTRY_VERIFY_WITH_TIMEOUT(served(text) && !changes.isEmpty(), 15000);
        QVERIFY(readWithXclip(QStringLiteral("UTF8_STRING")) == text);
    }

    // A short text stays with QClipboard, whose one write of it is short.
    void shortTextGoesThroughQClipboard()
    {
        QVERIFY(!ClipboardTextServer::serveLongText("short"));
        putTextOnClipboard("short caf\xc3\xa9");
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        QCOMPARE(readWithXclip(QStringLiteral("UTF8_STRING")), QByteArray("short caf\xc3\xa9"));
    }
};

QTEST_MAIN(ClipboardTextServerTest)
#include "tst_clipboardtextserver.moc"
