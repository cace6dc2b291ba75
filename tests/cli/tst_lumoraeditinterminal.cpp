// SPDX-License-Identifier: MIT
// lumora-edit run inside a real xterm records that terminal as the application to return
// focus to. Needs the X display with a window manager; runs alone (it changes the active
// window) and on a session bus of its own.
#include "lumora/ComposerRequest.h"
#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

class TestLumoraEditInTerminal final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestNamesTheTerminal()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display");
        lumora::test::TestHome root;
        QVERIFY(root.isValid());
        const QString binaries = qEnvironmentVariable("LUMORA_TEST_BINARY_DIR");
        const QString log = root.filePath("log");
        QVERIFY(QDir().mkpath(log));
        QFile prompt(root.filePath("prompt.md"));
        QVERIFY(prompt.open(QIODevice::WriteOnly));
        prompt.write("from a terminal");
        prompt.close();

        QProcessEnvironment environment = root.environment();
        environment.insert("LUMORA_RESPONDER_LOG", log);
        environment.insert("LUMORA_RESPONDER_REPLY", "cancel");

        QProcess responder;
        responder.setProcessEnvironment(environment);
        responder.start(binaries + "/tests/cli/lumora-test-responder", {});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log + "/pid"), 10000);

        QProcess terminal;
        terminal.setProcessEnvironment(environment);
        // The window manager focuses a new window a moment after it maps; the tool reads the
        // active window as it starts, so start it only once the terminal is the active window.
        const QString waitThenEdit = QStringLiteral(
            "for i in $(seq 100); do [ \"$(xdotool getactivewindow 2>/dev/null)\" = \"$WINDOWID\" ] && break; "
            "sleep 0.05; done; exec \"$0\" \"$1\"");
        terminal.start("xterm",
                       {"-T", "lumora-edit-test", "-e", "sh", "-c", waitThenEdit, binaries + "/cli/lumora-edit",
                        prompt.fileName()});
        QVERIFY(terminal.waitForStarted());
        const qint64 terminalPid = terminal.processId();
        QVERIFY(terminal.waitForFinished(30000)); // the tool ends, and with it the terminal
        responder.terminate();
        responder.waitForFinished();

        const QStringList seen = QDir(log + "/requests").entryList(QDir::Files);
        QCOMPARE(seen.size(), 1);
        QFile file(log + "/requests/" + seen.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ComposerRequest request = ComposerRequest::fromJson(JsonCoding::decodeObject(file.readAll()));
        QCOMPARE(request.sourceApplicationBundleIdentifier, QStringLiteral("XTerm"));
        QCOMPARE(request.sourceApplicationPID, qint32(terminalPid));
    }
};

QTEST_GUILESS_MAIN(TestLumoraEditInTerminal)
#include "tst_lumoraeditinterminal.moc"
