// SPDX-License-Identifier: MIT
// Every file the system writes, written when the disk takes only part of it: the old file must
// stay whole, no temporary file may be left behind, and a caller that can hear of the failure
// must hear of it. The file-size limit (with SIGXFSZ ignored) makes the write fail the way a
// full disk does, without root.
#include "agents/QuickTaskStore.h"
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/RequestFileIO.h"
#include "lumora/UserDefaults.h"
#include "../support/FileSizeLimit.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace lumora;
using lumora::test::FileSizeLimit;

namespace {

constexpr rlim_t limit = 1024;
const QString longText = QString(4096, QLatin1Char('x'));
const QUuid fixedId = QUuid::fromString(QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"));

struct Writer {
    const char *name;
    std::function<QString()> path;
    QByteArray before; // what the file holds before the write
    std::function<void()> write;
    bool throws; // the caller hears of the failure through an exception
};

const std::vector<Writer> &writers()
{
    static const std::vector<Writer> table{
        {"request", [] { return FileStore::requestURL(fixedId); }, "{}",
         [] {
        RequestFileIO::writeRequest({fixedId, QDateTime::currentDateTimeUtc(), {}, longText, {}, {}, {}});
         },
         true},
        {"response", [] { return FileStore::responseURL(fixedId); }, "{}",
         [] {
        RequestFileIO::writeResponse(
            {fixedId, QDateTime::currentDateTimeUtc(), ComposerResponse::Disposition::Submitted, longText});
         },
         true},
        {"recovery record",
         [] { return PendingTerminalSubmissionFileIO::url(fixedId, FileStore::pendingTerminalSubmissionsDirectory()); },
         "{}",
         [] {
        PendingTerminalSubmission record;
        record.id = fixedId;
        record.createdAt = record.updatedAt = QDateTime::currentDateTimeUtc();
        record.text = longText;
        PendingTerminalSubmissionFileIO::write(record, FileStore::pendingTerminalSubmissionsDirectory());
         },
         true},
        {"settings", [] { return UserDefaults::standardFilePath(); }, "{\"Kept\": true}",
         [] { UserDefaults(UserDefaults::standardFilePath()).setValue(QStringLiteral("Long"), longText); }, false},
        {"quick-task session list", [] { return QuickTaskStore::sessionsFileURL(); }, "[]",
         [] {
        QuickTaskSession session;
        session.id = fixedId;
        session.prompt = longText;
        session.startedAt = QDateTime::currentDateTimeUtc();
        QuickTaskStore::saveSessions({session});
         },
         true},
        {"error log", [] { return ErrorLogStore::filePath(); }, "[]",
         [] { ErrorLogManager::shared().record(QStringLiteral("Disk full"), longText, QStringLiteral("Launch")); },
         false},
        };
    return table;
}

} // namespace

class FullDiskTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { std::signal(SIGXFSZ, SIG_IGN); }
    void init()
    {
        m_home = std::make_unique<lumora::test::TestHome>();
        m_home->enter();
        ErrorLogManager::shared().setEntries({});
    }

    void writeThatDoesNotFitKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < writers().size(); ++i)
            QTest::newRow(writers()[i].name) << int(i);
    }

    void writeThatDoesNotFitKeepsTheOldFile()
    {
        QFETCH(int, index);
        const Writer &writer = writers()[size_t(index)];
        const QString path = writer.path();
        FileStore::createDirectory(QFileInfo(path).absolutePath());
        writeFileAtomically(path, writer.before);

        bool threw = false;
        {
            const FileSizeLimit full(limit);
            try {
                writer.write();
            } catch (const FileSystemError &) {
                threw = true;
            }
        }
        QCOMPARE(threw, writer.throws);
        QCOMPARE(readWholeFile(path), writer.before);
        QCOMPARE(
            QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden),
            QStringList());

        // The same write goes through once there is room again.
        writer.write();
        QVERIFY(readWholeFile(path).contains(longText.toUtf8()));
    }

private:
    std::unique_ptr<lumora::test::TestHome> m_home;
};

QTEST_GUILESS_MAIN(FullDiskTest)
#include "tst_fulldisk.moc"
