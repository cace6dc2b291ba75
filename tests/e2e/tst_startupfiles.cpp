// SPDX-License-Identifier: MIT
// The real lumora with start-up files that are not files: a FIFO that nobody writes, and a link
// to /dev/zero. The editor set-up reads them shortly after the start; the application must go
// on answering (lumora-edit's window-frame question), offer the set-up, end on SIGTERM, and
// leave the start-up files as they were.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "TrayDesktop.h"

#include <sys/stat.h>

using namespace e2e;

class StartupFilesTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applicationKeepsAnswering_data();
    void applicationKeepsAnswering();
};

void StartupFilesTest::applicationKeepsAnswering_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "/dev/zero";
}

void StartupFilesTest::applicationKeepsAnswering()
{
    QFETCH(QString, kind);
    const lumora::test::TestHome root;
    QVERIFY(root.isValid());
    const QString home = root.home();
    // Whichever the account's shell chooses: all of them are the same kind of non-file.
    const QStringList names = {".bashrc", ".zshrc", ".profile"};
    for (const QString &name : names) {
        const QString path = home + "/" + name;
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(kind, path));
    }

    const QProcessEnvironment environment = EndToEnd::applicationEnvironment(root);
    QProcess lumora;
    lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(EndToEnd::startLumora(lumora, environment));

    // The set-up was looked at (the file reads as empty, so it is offered)...
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    // ...and lumora-edit is still answered.
    QElapsedTimer answered;
    answered.start();
    QProcess edit;
    edit.setProcessEnvironment(environment);
    edit.start(qEnvironmentVariable("LUMORA_E2E_EDIT"), {"--debug-window-frame", "preferences"});
    QVERIFY(edit.waitForFinished(60000));
    qInfo("lumora-edit answered after %lld ms", qint64(answered.elapsed()));
    QCOMPARE(edit.exitCode(), 0);
    QCOMPARE(QJsonDocument::fromJson(edit.readAllStandardOutput()).object().value("target").toString(),
             QStringLiteral("preferences"));

    // SIGTERM ends it, and the start-up files are what they were.
    lumora.terminate();
    QVERIFY(lumora.waitForFinished(30000));
    for (const QString &name : names) {
        const QFileInfo info(home + "/" + name);
        if (kind == "fifo") {
            struct stat status {};
            QCOMPARE(::lstat(QFile::encodeName(info.filePath()).constData(), &status), 0);
            QVERIFY(S_ISFIFO(status.st_mode));
        } else {
            QCOMPARE(info.symLinkTarget(), kind);
        }
    }
}

QTEST_MAIN(StartupFilesTest)
#include "tst_startupfiles.moc"
