// SPDX-License-Identifier: MIT
#include "platform/bus/ApplicationLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace lumora;

// Tests ApplicationLauncher's choice of program and its detached start. Every program it touches
// is a file created under one temporary folder.
class TestApplicationLauncher final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Writes content to a path under the temporary folder, creating parent folders first. The file
    // gets owner read and write, plus owner execute when asked. Returns an empty string if the
    // file cannot be opened.
    QString makeFile(const QString &relativePath, const QByteArray &content, bool executable)
    {
        const QString path = m_dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        file.setPermissions(permissions);
        return path;
    }

    // One row of locate()'s table on one line, its columns in the order they are added.
    static void row(const char *name, const char *appPath, bool appPathSet, const char *ownDirectory, const char *path,
                    const char *expected)
    {
        QTest::newRow(name) << QString::fromUtf8(appPath) << appPathSet << QString::fromUtf8(ownDirectory)
                            << QString::fromUtf8(path) << QString::fromUtf8(expected);
    }

private Q_SLOTS:
    // Fixture layout: configured holds an executable, a plain file and a folder; beside holds an
    // executable lumora; besidePlain holds a non-executable lumora; bin holds an executable
    // lumora; empty holds nothing.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        makeFile(QStringLiteral("configured/app"), "#!/bin/sh\n", true);
        makeFile(QStringLiteral("configured/plain"), "not a program", false);
        QDir().mkpath(m_dir.filePath(QStringLiteral("configured/folder")));
        makeFile(QStringLiteral("beside/lumora"), "#!/bin/sh\n", true);
        makeFile(QStringLiteral("besidePlain/lumora"), "not a program", false);
        makeFile(QStringLiteral("bin/lumora"), "#!/bin/sh\n", true);
        QDir().mkpath(m_dir.filePath(QStringLiteral("empty")));
    }

    // `expected` is the relative path chosen, or "error:" and a part of the message.
    void locate_data()
    {
        QTest::addColumn<QString>("appPath"); // LUMORA_APP_PATH, relative to the temporary folder
        QTest::addColumn<bool>("appPathSet");
        QTest::addColumn<QString>("ownDirectory");
        QTest::addColumn<QString>("path"); // PATH entries
        QTest::addColumn<QString>("expected");

        // The configured path is taken even though beside and bin both hold a valid lumora.
        row("configured wins over beside and PATH", "configured/app", true, "beside", "bin", "configured/app");
        row("configured but missing: no fallback", "configured/gone", true, "beside", "bin",
            "error:configured/gone” (from LUMORA_APP_PATH) does not exist");
        row("configured but not executable", "configured/plain", true, "beside", "bin",
            "error:is not an executable file");
        row("configured is a folder", "configured/folder", true, "beside", "bin", "error:is not an executable file");
        // appPathSet with an empty appPath inserts LUMORA_APP_PATH as an empty string, which must
        // be treated like no variable at all.
        row("empty variable counts as unset", "", true, "beside", "bin", "beside/lumora");
        row("beside the tool", "", false, "beside", "bin", "beside/lumora");
        // besidePlain's lumora cannot run, so the search moves on to PATH. Its first entry, empty,
        // has no lumora, and the match is found in bin.
        row("beside but not executable: PATH", "", false, "besidePlain", "empty:bin", "bin/lumora");
        row("on PATH", "", false, "empty", "empty:bin", "bin/lumora");
        row("nowhere", "", false, "empty", "empty", "error:Set LUMORA_APP_PATH");
    }

    void locate()
    {
        QFETCH(QString, appPath);
        QFETCH(bool, appPathSet);
        QFETCH(QString, ownDirectory);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        // The environment starts empty rather than copying this process's, so locate() sees only
        // the variables inserted here.
        QProcessEnvironment environment;
        if (appPathSet)
            environment.insert(QStringLiteral("LUMORA_APP_PATH"),
                               appPath.isEmpty() ? QString() : m_dir.filePath(appPath));
        QStringList entries;
        // Each PATH entry is made absolute under the temporary folder. For example, "empty:bin"
        // becomes "<tmp>/empty:<tmp>/bin".
        for (const QString &entry : path.split(QLatin1Char(':')))
            entries.append(m_dir.filePath(entry));
        environment.insert(QStringLiteral("PATH"), entries.join(QLatin1Char(':')));

        QString chosen;
        QString error;
        try {
            chosen = ApplicationLauncher::locate(environment, m_dir.filePath(ownDirectory));
        } catch (const LaunchError &e) {
            error = e.message();
        }
        // mid(6) drops the six-character "error:" prefix. What remains only has to appear
        // somewhere in the message.
        if (expected.startsWith(QLatin1String("error:"))) {
            QVERIFY2(chosen.isEmpty(), qPrintable(chosen));
            QVERIFY2(error.contains(expected.mid(6)), qPrintable(error));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(chosen, m_dir.filePath(expected));
        }
    }

    // The started program records who its parent is, which session it leads and where its
    // standard streams go.
    void startDetachedUnties()
    {
        const QString report = m_dir.filePath(QStringLiteral("report"));
        // The script writes its line to a .tmp file and then renames it. The report therefore
        // appears complete, and the wait below never reads half a line.
        const QString script =
            makeFile(QStringLiteral("detached/app"),
                     QStringLiteral("#!/bin/sh\n"
                                    "echo \"$$ $(ps -o ppid= -p $$ | tr -d ' ') $(ps -o sid= -p $$ | tr -d ' ') "
                                    "$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) "
                                    "$MARK\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(report)
                         .toUtf8(),
                     true);
        // MARK is set in this process before the start. Finding it in the report shows that the
        // started program inherits the environment.
        qputenv("MARK", "inherited");
        const qint64 pid = ApplicationLauncher::startDetached(script);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList fields = QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char(' '));
        // The seven fields are: pid, parent pid, session id, the targets of descriptors 0, 1 and
        // 2, and MARK.
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields.at(0).toLongLong(), pid);
        QVERIFY2(fields.at(1).toLongLong() != ::getpid(), "the application must not be our child");
        QVERIFY2(fields.at(2).toLongLong() != ::getsid(0), "the application must be in a session of its own");
        QCOMPARE(fields.at(3), QStringLiteral("/dev/null"));
        QCOMPARE(fields.at(4), QStringLiteral("/dev/null"));
        QCOMPARE(fields.at(5), QStringLiteral("/dev/null"));
        QCOMPARE(fields.at(6), QStringLiteral("inherited"));
    }

    void startDetachedFailureIsAnError()
    {
        // configured/gone was never created, so starting it must throw LaunchError instead of
        // returning a pid.
        QVERIFY_THROWS_EXCEPTION(LaunchError,
                                 ApplicationLauncher::startDetached(m_dir.filePath(QStringLiteral("configured/gone"))));
    }
};

QTEST_GUILESS_MAIN(TestApplicationLauncher)
#include "tst_applicationlauncher.moc"
