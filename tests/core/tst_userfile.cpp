// SPDX-License-Identifier: MIT
// Writing the text back into the user's file keeps the file the user had: its mode, its other
// hard links, the link that names it; in a folder that takes no new files it is written in
// place, and on a full disk it keeps its old text.
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;

namespace {

struct stat statOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A folder in which not even root may make a new file: read-only, and immutable for root.
bool closeFolder(const QString &folder, bool close)
{
    if (::geteuid() == 0)
        return QProcess::execute(QStringLiteral("chattr"),
                                 {close ? QStringLiteral("+i") : QStringLiteral("-i"), folder})
            == 0;
    return ::chmod(QFile::encodeName(folder).constData(), close ? 0555 : 0700) == 0;
}

} // namespace

class UserFileTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { std::signal(SIGXFSZ, SIG_IGN); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_file = m_dir->filePath(QStringLiteral("folder/prompt.md"));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("folder"))));
        writeFileAtomically(m_file, "old text");
        QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0640), 0);
    }
    void cleanup()
    {
        closeFolder(m_dir->filePath(QStringLiteral("folder")), false);
        m_dir.reset();
    }

    void keepsWhatMakesTheFileTheUsers_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("sameInode");
        QTest::newRow("plain file: replaced") << "plain" << false;
        QTest::newRow("hard link: in place") << "hard link" << true;
        QTest::newRow("symbolic link: its target replaced") << "symbolic link" << false;
        QTest::newRow("folder takes no new files: in place") << "closed folder" << true;
    }

    void keepsWhatMakesTheFileTheUsers()
    {
        QFETCH(QString, situation);
        QFETCH(bool, sameInode);
        QString written = m_file;
        const QString other = m_dir->filePath(QStringLiteral("other-name.md"));
        if (situation == QLatin1String("hard link"))
            QCOMPARE(::link(QFile::encodeName(m_file).constData(), QFile::encodeName(other).constData()), 0);
        if (situation == QLatin1String("symbolic link")) {
            QCOMPARE(::symlink(QFile::encodeName(m_file).constData(), QFile::encodeName(other).constData()), 0);
            written = other;
        }
        if (situation == QLatin1String("closed folder")
            && !closeFolder(m_dir->filePath(QStringLiteral("folder")), true))
            QSKIP("cannot close a folder here (chattr)");
        const ino_t inode = statOf(m_file).st_ino;

        writeUserFile(written, "new text, longer than before");

        QCOMPARE(readWholeFile(m_file), QByteArray("new text, longer than before"));
        QCOMPARE(statOf(m_file).st_ino == inode, sameInode);
        QCOMPARE(statOf(m_file).st_mode & 07777, mode_t(0640));
        if (situation == QLatin1String("hard link") || situation == QLatin1String("symbolic link"))
            QCOMPARE(readWholeFile(other), QByteArray("new text, longer than before"));
        if (situation == QLatin1String("symbolic link")) {
            struct stat link {};
            QCOMPARE(::lstat(QFile::encodeName(other).constData(), &link), 0);
            QVERIFY(S_ISLNK(link.st_mode));
        }
        // Shorter again: nothing of the longer text is left at the end.
        writeUserFile(written, "short");
        QCOMPARE(readWholeFile(m_file), QByteArray("short"));
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("folder")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("prompt.md")});
    }

    // The hook runs while the old text is still there, once the new one is ready: a throw
    // from it leaves the file as it was, whether it would have been replaced or written in place.
    void checkBeforeReplacingCanKeepTheOldText_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("replaced") << false;
        QTest::newRow("in place") << true;
    }

    void checkBeforeReplacingCanKeepTheOldText()
    {
        QFETCH(bool, hardLink);
        const QString other = m_dir->filePath(QStringLiteral("other-name.md"));
        if (hardLink)
            QCOMPARE(::link(QFile::encodeName(m_file).constData(), QFile::encodeName(other).constData()), 0);
        QByteArray seen;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, writeUserFile(m_file, "new text", [&] {
                                     seen = readWholeFile(m_file);
                                     throw std::logic_error("changed meanwhile");
                                 }));
        QCOMPARE(seen, QByteArray("old text"));
        QCOMPARE(readWholeFile(m_file), QByteArray("old text"));
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("folder")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("prompt.md")});
        writeUserFile(m_file, "new text", [] {});
        QCOMPARE(readWholeFile(m_file), QByteArray("new text"));
    }

    // Written in place on a full disk: the old text stays and the message says how it was tried.
    void fullDiskInPlaceKeepsTheOldText()
    {
        const QString other = m_dir->filePath(QStringLiteral("other-name.md"));
        QCOMPARE(::link(QFile::encodeName(m_file).constData(), QFile::encodeName(other).constData()), 0);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit full{64, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        QString message;
        try {
            writeUserFile(m_file, QByteArray(4096, 'n'));
        } catch (const FileSystemError &error) {
            message = error.message();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY2(message.contains(QStringLiteral("in place (it has other hard links)")), qPrintable(message));
        QCOMPARE(readWholeFile(m_file), QByteArray("old text"));
    }

    void anotherOwnersFileKeepsItsOwner()
    {
        if (::geteuid() != 0)
            QSKIP("only root can write a file that belongs to another user");
        QCOMPARE(::chown(QFile::encodeName(m_file).constData(), 65534, 65534), 0);
        writeUserFile(m_file, "from root");
        QCOMPARE(readWholeFile(m_file), QByteArray("from root"));
        QCOMPARE(statOf(m_file).st_uid, uid_t(65534));
        QCOMPARE(statOf(m_file).st_gid, gid_t(65534));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

QTEST_GUILESS_MAIN(UserFileTest)
#include "tst_userfile.moc"
