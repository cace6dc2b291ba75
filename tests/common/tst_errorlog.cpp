// SPDX-License-Identifier: MIT
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

// Each test runs against a fresh test home, and checks the shared manager's memory, its change
// signal and the file the store writes.
class ErrorLogTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recordTrimsAndFillsDetail_data();
    void recordTrimsAndFillsDetail();
    void keepsTheNewestHundred();
    void dismissAndRemoveAll();
    void survivesAMissingFolder();
    void logThatCouldNotBeWrittenIsWrittenOnceItCanBe_data();
    void logThatCouldNotBeWrittenIsWrittenOnceItCanBe();
    void loadReadsTheStoredListAsItStands();
    void loadRefusesIncompleteEntries_data();
    void loadRefusesIncompleteEntries();

private:
    // Reads back through the store's own loader, so the checks see what the disk holds rather than
    // the manager's in-memory list.
    QList<ErrorLogEntry> storedEntries() const { return ErrorLogStore::load(); }

    std::unique_ptr<lumora::test::TestHome> m_home;
};

void ErrorLogTest::init()
{
    // A new home per test gives each test its own log file, and it is entered before anything asks
    // the store for a path.
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
    // The shared manager lives across tests, so its list is emptied here or earlier entries would
    // carry into the next test.
    ErrorLogManager::shared().setEntries({});
    // Tests that need the folder missing remove it themselves after this.
    ErrorLogStore::ensureDirectoriesExist();
}

void ErrorLogTest::recordTrimsAndFillsDetail_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedDetail");

    // The title loses its blanks and newline, an empty detail gets the fixed fallback text, and
    // the padded source " Launch " is kept exactly as given.
    QTest::newRow("blanks trimmed, empty detail filled") << "  Disk full\n"
                                                         << ""
                                                         << " Launch " << true << "Disk full"
                                                         << "No additional details were captured.";
    QTest::newRow("detail of blanks filled") << "T"
                                             << " \n\t"
                                             << "Request Queue" << true << "T"
                                             << "No additional details were captured.";
    QTest::newRow("detail trimmed") << "T"
                                    << "\n why \n"
                                    << "Quick Tasks" << true << "T"
                                    << "why";
    // A title made only of blanks is dropped: the last three columns are unused for this row.
    QTest::newRow("title of blanks dropped") << " \n \t"
                                             << "detail"
                                             << "Launch" << false << ""
                                             << "";
}

void ErrorLogTest::recordTrimsAndFillsDetail()
{
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, source);
    QFETCH(bool, stored);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedDetail);

    ErrorLogManager &log = ErrorLogManager::shared();
    QSignalSpy changed(&log, &ErrorLogManager::didChange);
    log.record(title, detail, source);
    // A dropped record must leave no trace at all: no entry, no change signal, and no file on
    // disk.
    if (!stored) {
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(ErrorLogStore::filePath()));
        return;
    }
    QCOMPARE(changed.count(), 1);
    QCOMPARE(log.entries().size(), 1);
    const ErrorLogEntry &entry = log.entries().first();
    QCOMPARE(entry.title, storedTitle);
    QCOMPARE(entry.detail, storedDetail);
    QCOMPARE(entry.source, source); // kept as given, blanks and all
    // The record time is taken from the clock at recording, so it lies within a few seconds of
    // now.
    QVERIFY(qAbs(entry.recordedAt.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    // The file holds the same entry (dates to whole seconds).
    const QList<ErrorLogEntry> stored_ = storedEntries();
    QCOMPARE(stored_.size(), 1);
    // Ids and titles are compared rather than whole entries, because the stored date is cut to
    // whole seconds.
    QCOMPARE(stored_.first().id, entry.id);
    QCOMPARE(stored_.first().title, storedTitle);
    const QByteArray bytes = readWholeFile(ErrorLogStore::filePath());
    // Keys sorted as the shared encoder writes them.
    QVERIFY(bytes.indexOf("\"detail\"") < bytes.indexOf("\"id\""));
    QVERIFY(bytes.indexOf("\"recordedAt\"") < bytes.indexOf("\"source\""));
}

void ErrorLogTest::keepsTheNewestHundred()
{
    ErrorLogManager &log = ErrorLogManager::shared();
    // One hundred and one records: the list keeps 100, newest first, so "entry 0" falls out,
    // "entry 100" leads and "entry 1" is last, both in memory and in the file.
    for (int i = 0; i < 101; ++i)
        log.record(QStringLiteral("entry %1").arg(i), QString(), QStringLiteral("Launch"));
    QCOMPARE(log.entries().size(), 100);
    QCOMPARE(log.entries().first().title, QStringLiteral("entry 100"));
    QCOMPARE(log.entries().last().title, QStringLiteral("entry 1"));
    const QList<ErrorLogEntry> stored = storedEntries();
    QCOMPARE(stored.size(), 100);
    QCOMPARE(stored.first().title, QStringLiteral("entry 100"));
    QCOMPARE(stored.last().title, QStringLiteral("entry 1"));
}

void ErrorLogTest::dismissAndRemoveAll()
{
    ErrorLogManager &log = ErrorLogManager::shared();
    for (const char *title : {"a", "b", "c"})
        log.record(QString::fromLatin1(title), QStringLiteral("d"), QStringLiteral("Launch"));
    QSignalSpy changed(&log, &ErrorLogManager::didChange);
    // The file's modification time before the unknown dismiss, to prove that call writes nothing.
    const QDateTime before = QFileInfo(ErrorLogStore::filePath()).lastModified();

    log.dismiss(QUuid::createUuid()); // not in the list: no write, no signal
    QCOMPARE(changed.count(), 0);
    QCOMPARE(log.entries().size(), 3);
    QCOMPARE(QFileInfo(ErrorLogStore::filePath()).lastModified(), before);

    // The list is newest first (c, b, a), so index 1 is "b"; dismissing it leaves c then a, and
    // the file is rewritten to match.
    log.dismiss(log.entries().at(1).id);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(log.entries().size(), 2);
    QCOMPARE(log.entries().at(0).title, QStringLiteral("c"));
    QCOMPARE(log.entries().at(1).title, QStringLiteral("a"));
    QCOMPARE(storedEntries().size(), 2);
    QCOMPARE(storedEntries().at(1).id, log.entries().at(1).id);

    log.removeAllEntries();
    QCOMPARE(changed.count(), 2);
    QVERIFY(log.entries().isEmpty());
    // Removing all entries writes an empty JSON array; the file is kept rather than deleted.
    QCOMPARE(JsonCoding::decodeValue(readWholeFile(ErrorLogStore::filePath())).toArray().size(), 0);

    log.removeAllEntries(); // already empty: nothing at all
    QCOMPARE(changed.count(), 2);
}

void ErrorLogTest::survivesAMissingFolder()
{
    // With the folder gone every write fails, yet the entry still reaches memory and the signal
    // still fires; record does not make the folder again.
    QVERIFY(QDir(ErrorLogStore::directory()).removeRecursively());
    ErrorLogManager &log = ErrorLogManager::shared();
    QSignalSpy changed(&log, &ErrorLogManager::didChange);
    log.record(QStringLiteral("Kept in memory"), QString(), QStringLiteral("Launch"));
    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!QFile::exists(ErrorLogStore::directory()));
}

// A log written while its folder took nothing (as on a full disk): once it takes the file again
// the log is written, after a short delay while the application runs, or at quit.
void ErrorLogTest::logThatCouldNotBeWrittenIsWrittenOnceItCanBe_data()
{
    QTest::addColumn<bool>("atQuit");
    QTest::newRow("while running") << false;
    QTest::newRow("at quit") << true;
}

void ErrorLogTest::logThatCouldNotBeWrittenIsWrittenOnceItCanBe()
{
    QFETCH(bool, atQuit);
    QVERIFY(QDir(ErrorLogStore::directory()).removeRecursively());
    ErrorLogManager &log = ErrorLogManager::shared();
    log.record(QStringLiteral("Written later"), QString(), QStringLiteral("Quick Tasks"));
    QVERIFY(!QFile::exists(ErrorLogStore::filePath()));
    ErrorLogStore::ensureDirectoriesExist(); // space again; nothing in the log changes
    // At quit the retry is called directly; while running the test only waits, up to 20 seconds,
    // for the delayed retry to write on its own.
    if (atQuit)
        log.retryFailedWrite();
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ErrorLogStore::filePath()), 20000);
    const QList<ErrorLogEntry> stored = storedEntries();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().id, log.entries().first().id);
    QCOMPARE(stored.first().title, QStringLiteral("Written later"));
    // The file is deleted after a successful write so that the next retry, if it wrote again,
    // would make it reappear.
    QVERIFY(QFile::remove(ErrorLogStore::filePath()));
    log.retryFailedWrite(); // written already: nothing more to do
    QVERIFY(!QFile::exists(ErrorLogStore::filePath()));
}

void ErrorLogTest::loadReadsTheStoredListAsItStands()
{
    QVERIFY(storedEntries().isEmpty()); // no file: empty, and nothing written
    QVERIFY(!QFile::exists(ErrorLogStore::filePath()));

    QJsonArray array;
    // One hundred and fifty entries, more than the 100 the manager keeps, with dates rising one
    // second apart so the list is oldest first.
    for (int i = 0; i < 150; ++i) {
        array.append(ErrorLogEntry{QUuid::createUuid(), QStringLiteral("old %1").arg(i), QStringLiteral("d"),
                                   QStringLiteral("Launch"), QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC)}
                         .toJson());
    }
    writeFileAtomically(ErrorLogStore::filePath(), JsonCoding::encode(QJsonValue(array)));
    const QList<ErrorLogEntry> loaded = storedEntries();
    QCOMPARE(loaded.size(), 150);
    QCOMPARE(loaded.first().title, QStringLiteral("old 0")); // order as stored, not re-sorted

    ErrorLogManager &log = ErrorLogManager::shared();
    // setEntries takes all 150 as loaded; the next record puts "new" in front and trims to 100,
    // leaving "new" followed by "old 0" through "old 98".
    log.setEntries(loaded);
    log.record(QStringLiteral("new"), QString(), QStringLiteral("Launch"));
    QCOMPARE(log.entries().size(), 100);
    QCOMPARE(log.entries().first().title, QStringLiteral("new"));
    QCOMPARE(log.entries().last().title, QStringLiteral("old 98"));
}

void ErrorLogTest::loadRefusesIncompleteEntries_data()
{
    QTest::addColumn<QByteArray>("contents");
    // A shared fragment with detail, id and date but no source or title, so each row adds or swaps
    // only what it breaks.
    const QByteArray entry =
        R"("detail":"d","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","recordedAt":"2025-03-01T09:30:05Z")";
    // Everything but the source field.
    QTest::newRow("no source") << QByteArray("[{" + entry + ",\"title\":\"t\"}]");
    QTest::newRow("bad id") << QByteArray(R"([{"detail":"d","id":"nope","recordedAt":0,"source":"s","title":"t"}])");
    // Keeps the fields before the date and replaces the date with a word that is not a date.
    QTest::newRow("bad date") << QByteArray("[{" + entry.left(entry.indexOf("\"recordedAt\""))
                                            + R"("recordedAt":"tomorrow","source":"s","title":"t"}])");
    // Valid JSON, but an object where a list is expected.
    QTest::newRow("not a list") << QByteArray(R"({"entries":[]})");
    QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
}

void ErrorLogTest::loadRefusesIncompleteEntries()
{
    QFETCH(QByteArray, contents);
    writeFileAtomically(ErrorLogStore::filePath(), contents);
    // Each malformed file makes load throw Error rather than return a partial or empty list.
    QVERIFY_THROWS_EXCEPTION(Error, ErrorLogStore::load());
}

QTEST_GUILESS_MAIN(ErrorLogTest)
#include "tst_errorlog.moc"
