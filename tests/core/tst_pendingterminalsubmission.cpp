// SPDX-License-Identifier: MIT
#include "lumora/AtomicFile.h"
#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/PendingTerminalSubmissionTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <memory>

using namespace lumora;
namespace FileIO = PendingTerminalSubmissionFileIO;
using State = PendingTerminalSubmission::State;

Q_DECLARE_METATYPE(State)

class PendingTerminalSubmissionTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a fresh temporary directory; the record folder inside it is not created here.
    void init();
    void recordRoundTripsWithSortedKeys();
    void recordDecoding_data();
    void recordDecoding();
    void loadAllReadsOnlyRecordFilesOldestFirst();
    void loadAllFailsOnOneBadRecord();
    void pruneKeepsTheMostRecentlyDelivered_data();
    void pruneKeepsTheMostRecentlyDelivered();
    void performMarksDeliveredAndPrunes();
    void performKeepsFailedDeliveries_data();
    void performKeepsFailedDeliveries();
    void performStopsWhenTheRecordCannotBeStored();
    void settlingFailuresGoToTheHandlerOnly_data();
    void settlingFailuresGoToTheHandlerOnly();
    void cancelRemovesTheRecordEvenDuringDelivery();

private:
    // The folder does not exist at first; FileIO::write creates it when it is missing, as
    // recordRoundTripsWithSortedKeys relies on.
    QString folder() const { return m_dir->filePath(QStringLiteral("PendingTerminalSubmissions")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

static QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Every record's creation and update times are offsets in seconds from this instant.
static const QDateTime base = utc(2025, 3, 1, 9, 0, 0);

// Builds a record with creation and update times offset from base; only Failed records carry a
// lastError, and each call gets a fresh random identifier unless one is given.
static PendingTerminalSubmission record(State state, int createdOffset, int updatedOffset,
                                        QUuid id = QUuid::createUuid())
{
    return {id,
            base.addSecs(createdOffset),
            base.addSecs(updatedOffset),
            QStringLiteral("echo hello/world"),
            4711,
            QStringLiteral("ada@host: ~"),
            state,
            state == State::Failed ? std::optional(QStringLiteral("The window went away.")) : std::nullopt};
}

// Waits on the main thread's event loop until the future has finished, and returns what it
// failed with (empty when it succeeded).
static std::optional<QString> outcome(QFuture<void> future)
{
    // qWaitFor runs the event loop so that the timers and delays driving the future can fire;
    // after ten seconds it gives up, and the returned text makes the comparison fail instead of
    // hanging.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000))
        return QStringLiteral("(still running)");
    try {
        // The future has finished, so this only rethrows the exception it failed with, if any;
        // catching Error gives its message.
        future.waitForFinished();
    } catch (const Error &error) {
        return error.message();
    }
    return std::nullopt;
}

void PendingTerminalSubmissionTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void PendingTerminalSubmissionTest::recordRoundTripsWithSortedKeys()
{
    const PendingTerminalSubmission failed = record(State::Failed, 0, 5);
    const QByteArray bytes = JsonCoding::encode(failed.toJson());
    // The keys in the order sorted encoding must place them; each must appear after the one before
    // it.
    const QList<QByteArray> keys = {"createdAt",           "id",   "lastError", "state", "terminalProcessIdentifier",
                                    "terminalWindowTitle", "text", "updatedAt"};
    qsizetype previous = -1;
    for (const QByteArray &key : keys) {
        // Searching for the quoted key followed by " :" finds the key itself rather than the same
        // word inside a value.
        const qsizetype at = bytes.indexOf("\"" + key + "\" :");
        QVERIFY2(at > previous, key.constData());
        previous = at;
    }
    // The state is written in lower case.
    QVERIFY(bytes.contains(R"("state" : "failed")"));
    QCOMPARE(PendingTerminalSubmission::fromJson(JsonCoding::decodeObject(bytes)), failed);

    PendingTerminalSubmission pending = record(State::Pending, 0, 0);
    pending.terminalWindowTitle.reset();
    // The file keeps only whole seconds, so the record read back differs until updatedAt is set
    // back to base.
    pending.updatedAt = base.addMSecs(400); // written to whole seconds
    FileIO::write(pending, folder());
    const PendingTerminalSubmission read = FileIO::read(pending.id, folder());
    QVERIFY(!(read == pending));
    pending.updatedAt = base;
    QCOMPARE(read, pending);
    const QByteArray file = readWholeFile(FileIO::url(pending.id, folder()));
    // Absent optionals are left out instead of being written as null.
    QVERIFY(!file.contains("terminalWindowTitle") && !file.contains("lastError") && !file.contains("null"));
    // The file name is the upper-case identifier followed by ".json".
    QCOMPARE(QFileInfo(FileIO::url(pending.id, folder())).fileName(), uuidText(pending.id) + QStringLiteral(".json"));
}

void PendingTerminalSubmissionTest::recordDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failingKey");
    // The head has no state; it also shows that createdAt may be numeric and updatedAt a date
    // string.
    const QByteArray head =
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":0,"updatedAt":"2025-03-01T09:00:00Z","text":"x","terminalProcessIdentifier":12)";
    QTest::newRow("pending") << head + R"(,"state":"pending"})" << QString();
    // Null optionals read as absent and unknown keys are ignored.
    QTest::newRow("null optionals, unknown key")
        << head + R"(,"state":"delivered","lastError":null,"terminalWindowTitle":null,"x":1})" << QString();
    // The state must match its lower-case spelling exactly.
    QTest::newRow("capitalised state") << head + R"(,"state":"Delivered"})" << QStringLiteral("state");
    QTest::newRow("no state") << head + "}" << QStringLiteral("state");
    // 4294967296 is 2^32, out of the pid's range, so the refusal names that key.
    QTest::newRow("pid beyond 32 bits") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":0,"updatedAt":0,"text":"x","terminalProcessIdentifier":4294967296,"state":"pending"})")
                                        << QStringLiteral("terminalProcessIdentifier");
    QTest::newRow("no text") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":0,"updatedAt":0,"terminalProcessIdentifier":1,"state":"pending"})")
                             << QStringLiteral("text");
}

void PendingTerminalSubmissionTest::recordDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failingKey);
    try {
        const auto decoded = PendingTerminalSubmission::fromJson(JsonCoding::decodeObject(json));
        // An empty failingKey means decoding must succeed and leave both optionals absent.
        QVERIFY2(failingKey.isEmpty(), "decoded although it should fail");
        QCOMPARE(decoded.lastError, std::nullopt);
        QCOMPARE(decoded.terminalWindowTitle, std::nullopt);
    } catch (const DecodingError &error) {
        QVERIFY2(!failingKey.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.path(), failingKey);
    }
}

void PendingTerminalSubmissionTest::loadAllReadsOnlyRecordFilesOldestFirst()
{
    // A missing folder gives an empty list instead of an error.
    QCOMPARE(FileIO::loadAll(folder()).size(), 0); // no folder
    QVERIFY(QDir().mkpath(folder()));
    QCOMPARE(FileIO::loadAll(folder()).size(), 0); // empty folder

    const auto newer = record(State::Delivered, 20, 20);
    // older was created first but updated last, so the expected order shows loadAll sorts by
    // creation time.
    const auto older = record(State::Failed, 10, 30);
    FileIO::write(newer, folder());
    FileIO::write(older, folder());
    const QDir dir(folder());
    // None of these is a record file, and none of them decodes.
    for (const char *name : {"notes.txt", ".hidden.json", "UPPER.JSON", "partial.json.tmp"})
        writeFileAtomically(dir.filePath(QString::fromLatin1(name)), "not a record");
    QCOMPARE(FileIO::loadAll(folder()), (QList<PendingTerminalSubmission>{older, newer}));

    FileIO::remove(older.id, folder());
    // Removing a record that is already gone does nothing and does not throw.
    FileIO::remove(older.id, folder()); // gone already: nothing happens
    QCOMPARE(FileIO::loadAll(folder()), QList<PendingTerminalSubmission>{newer});
}

void PendingTerminalSubmissionTest::loadAllFailsOnOneBadRecord()
{
    for (int i = 0; i < 3; ++i)
        FileIO::write(record(State::Delivered, i, i), folder());
    // The ".json" name makes loadAll try this file, and it fails to decode.
    writeFileAtomically(QDir(folder()).filePath(QStringLiteral("damaged.json")), R"({"id": "x"})");
    QVERIFY_THROWS_EXCEPTION(DecodingError, FileIO::loadAll(folder()));
    // pruneDelivered fails on the same file before deleting anything, so all four files remain.
    QVERIFY_THROWS_EXCEPTION(DecodingError, FileIO::pruneDelivered(0, folder()));
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 4); // nothing deleted
}

void PendingTerminalSubmissionTest::pruneKeepsTheMostRecentlyDelivered_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("deliveredLeft");
    // Keeping more than exist keeps all 52; zero or a negative count removes every delivered
    // record.
    QTest::newRow("keep 50 of 52") << 50 << 50;
    QTest::newRow("keep more than there are") << 60 << 52;
    QTest::newRow("keep none") << 0 << 0;
    QTest::newRow("negative count") << -3 << 0;
}

void PendingTerminalSubmissionTest::pruneKeepsTheMostRecentlyDelivered()
{
    QFETCH(int, keep);
    QFETCH(int, deliveredLeft);
    // Delivered records created in one order and updated in the reverse one, so that a
    // prune by creation date would keep the wrong ones.
    QList<QUuid> byUpdate; // most recently updated first
    for (int i = 0; i < 52; ++i) {
        // Created at i and updated at 1000 - i, so index i in byUpdate is the record's rank by
        // update, 0 being the newest.
        const auto delivered = record(State::Delivered, i, 1000 - i);
        FileIO::write(delivered, folder());
        byUpdate.append(delivered.id);
    }
    for (int i = 0; i < 3; ++i) {
        // Failed and pending records are older than every delivered one, yet none may be pruned:
        // six remain whatever keep is.
        FileIO::write(record(State::Failed, 0, -100), folder());
        FileIO::write(record(State::Pending, 0, -100), folder());
    }
    FileIO::pruneDelivered(keep, folder());

    int delivered = 0;
    int others = 0;
    for (const auto &left : FileIO::loadAll(folder())) {
        if (left.state != State::Delivered) {
            ++others;
            continue;
        }
        ++delivered;
        // Every delivered record that remains must rank within the first deliveredLeft by update
        // time.
        QVERIFY2(byUpdate.indexOf(left.id) < deliveredLeft, "a more recently delivered record was pruned");
    }
    QCOMPARE(delivered, deliveredLeft);
    QCOMPARE(others, 6);
}

void PendingTerminalSubmissionTest::performMarksDeliveredAndPrunes()
{
    for (int i = 0; i < 50; ++i)
        FileIO::write(record(State::Delivered, i, i), folder());
    // loadAll sorts by creation, and these records were created and updated at the same offsets,
    // so the first one is also the least recently updated.
    const QUuid oldest = FileIO::loadAll(folder()).constFirst().id;

    QStringList cleanupMessages;
    const QDateTime settledAt = utc(2025, 4, 1, 12, 0, 0);
    // The transaction takes the folder, a clock for settling timestamps, and a handler for
    // failures that happen after delivery.
    PendingTerminalSubmissionTransaction transaction(
        folder(), [&] { return settledAt; }, [&](const QString &message) { cleanupMessages.append(message); });
    PendingTerminalSubmission submission = record(State::Pending, 2000, 2000);
    std::optional<PendingTerminalSubmission> seenDuringDelivery;
    // perform stores the submission, runs the delivery, then rewrites the record as Delivered
    // stamped with the clock and prunes delivered records.
    const QFuture<void> done = transaction.perform(submission, [&] {
        seenDuringDelivery = FileIO::read(submission.id, folder());
        return async::delay(std::chrono::milliseconds(20), this);
    });
    QCOMPARE(outcome(done), std::nullopt);
    QCOMPARE(seenDuringDelivery, std::optional(submission)); // stored unchanged before delivery

    PendingTerminalSubmission expected = submission;
    expected.state = State::Delivered;
    expected.updatedAt = settledAt;
    QCOMPARE(FileIO::read(submission.id, folder()), expected);
    const auto left = FileIO::loadAll(folder());
    // Settling brings the delivered count to 51, and the prune drops the oldest to leave 50.
    QCOMPARE(left.size(), 50);
    QVERIFY(std::none_of(left.begin(), left.end(), [&](const auto &r) { return r.id == oldest; }));
    QCOMPARE(cleanupMessages, QStringList());
}

// The three ways a delivery can end without success.
enum class DeliveryEnd { FutureFails, ThrowsAtOnce, Cancelled };
Q_DECLARE_METATYPE(DeliveryEnd)

void PendingTerminalSubmissionTest::performKeepsFailedDeliveries_data()
{
    QTest::addColumn<DeliveryEnd>("end");
    QTest::addColumn<QString>("reason");
    // The reason must become both the record's lastError and the error's description.
    QTest::newRow("future fails") << DeliveryEnd::FutureFails
                                  << QStringLiteral("The terminal never asked for the text.");
    QTest::newRow("throws at once") << DeliveryEnd::ThrowsAtOnce << QStringLiteral("No window to paste into.");
    QTest::newRow("cancelled") << DeliveryEnd::Cancelled << QStringLiteral("The delivery was cancelled.");
}

void PendingTerminalSubmissionTest::performKeepsFailedDeliveries()
{
    QFETCH(DeliveryEnd, end);
    QFETCH(QString, reason);
    QStringList cleanupMessages;
    const QDateTime settledAt = utc(2025, 4, 1, 12, 0, 0);
    PendingTerminalSubmissionTransaction transaction(
        folder(), [&] { return settledAt; }, [&](const QString &message) { cleanupMessages.append(message); });
    const PendingTerminalSubmission submission = record(State::Pending, 0, 0);
    const QFuture<void> done = transaction.perform(submission, [&]() -> QFuture<void> {
        switch (end) {
        case DeliveryEnd::FutureFails: {
            async::Promise<void> promise;
            QTimer::singleShot(10, this, [promise, reason]() mutable { promise.fail(Error(reason)); });
            return promise.future();
        }
        // A delivery function that throws at once is handled like one whose future fails.
        case DeliveryEnd::ThrowsAtOnce: throw Error(reason);
        case DeliveryEnd::Cancelled: {
            // The promise is deleted unfulfilled, which cancels its future; the transaction
            // supplies the cancellation reason itself, since this code passes none.
            auto *promise = new async::Promise<void>;
            const QFuture<void> future = promise->future();
            QTimer::singleShot(10, this, [promise] { delete promise; }); // abandoned: cancelled
            return future;
        }
        }
        // Unreachable; every enumerator returns or throws above.
        return {};
    });
    const QString path = FileIO::url(submission.id, folder());
    // The caller's message is the delivery reason followed by a sentence naming the kept record's
    // path.
    QCOMPARE(outcome(done),
             std::optional(reason + QStringLiteral(" Lumora kept the complete text at ") + path + QStringLiteral(".")));
    try {
        // The failure carries the reason and the record path as separate fields as well.
        QFuture<void>(done).waitForFinished();
    } catch (const PendingTerminalSubmissionDeliveryError &error) {
        QCOMPARE(error.deliveryErrorDescription(), reason);
        QCOMPARE(error.recoveryURL(), path);
    }

    // The record is kept, marked Failed, stamped with the clock and holding the reason.
    PendingTerminalSubmission expected = submission;
    expected.state = State::Failed;
    expected.updatedAt = settledAt;
    expected.lastError = reason;
    QCOMPARE(FileIO::read(submission.id, folder()), expected);
    QCOMPARE(cleanupMessages, QStringList());
}

void PendingTerminalSubmissionTest::performStopsWhenTheRecordCannotBeStored()
{
    // A file in place of the folder makes the first write, before delivery, fail.
    writeFileAtomically(folder(), "a file where the folder belongs");
    int handlerCalls = 0;
    PendingTerminalSubmissionTransaction transaction(folder(), {}, [&](const QString &) { ++handlerCalls; });
    bool delivered = false;
    const QFuture<void> done = transaction.perform(record(State::Pending, 0, 0), [&] {
        delivered = true;
        return async::ready();
    });
    // perform has already finished with FileSystemError; the delivery never ran and the handler
    // was not called, since this failure goes to the caller.
    QVERIFY(done.isFinished());
    QVERIFY_THROWS_EXCEPTION(FileSystemError, QFuture<void>(done).waitForFinished());
    QVERIFY(!delivered);
    QCOMPARE(handlerCalls, 0);
}

void PendingTerminalSubmissionTest::settlingFailuresGoToTheHandlerOnly_data()
{
    QTest::addColumn<bool>("deliverySucceeds");
    QTest::addColumn<bool>("folderReplaced"); // else a damaged record makes the prune fail
    QTest::addColumn<QString>("messageStart");
    // The handler's message for a delivered text always starts with this, whether the rewrite or
    // the prune failed.
    const QString receipt =
        QStringLiteral("The terminal received the text, but Lumora could not retain its delivered recovery receipt: ");
    QTest::newRow("delivered, rewrite fails") << true << true << receipt;
    QTest::newRow("delivered, prune fails") << true << false << receipt;
    QTest::newRow("failed, rewrite fails")
        << false << true << QStringLiteral("Failed to update the terminal recovery file: ");
}

void PendingTerminalSubmissionTest::settlingFailuresGoToTheHandlerOnly()
{
    QFETCH(bool, deliverySucceeds);
    QFETCH(bool, folderReplaced);
    QFETCH(QString, messageStart);
    QStringList cleanupMessages;
    PendingTerminalSubmissionTransaction transaction(folder(), {},
                                                     [&](const QString &message) { cleanupMessages.append(message); });
    const PendingTerminalSubmission submission = record(State::Pending, 0, 0);
    const QFuture<void> done = transaction.perform(submission, [&]() -> QFuture<void> {
        // The folder is broken after perform has stored the record: replacing it with a file makes
        // the rewrite fail, while adding a damaged record lets the rewrite succeed and makes the
        // prune fail on decoding.
        if (folderReplaced) {
            QDir(folder()).removeRecursively();
            writeFileAtomically(folder(), "in the way");
        } else {
            writeFileAtomically(QDir(folder()).filePath(QStringLiteral("damaged.json")), "{");
        }
        if (deliverySucceeds)
            return async::ready();
        return async::failed<void>(Error(QStringLiteral("Paste refused.")));
    });
    const auto result = outcome(done);
    QCOMPARE(result.has_value(), !deliverySucceeds); // the caller sees only the delivery's own result
    // Exactly one handler message, made of the expected prefix followed by a detail.
    QCOMPARE(cleanupMessages.size(), 1);
    QVERIFY2(cleanupMessages.constFirst().startsWith(messageStart), qPrintable(cleanupMessages.constFirst()));
    QVERIFY(cleanupMessages.constFirst().size() > messageStart.size());
    if (!folderReplaced)
        QCOMPARE(FileIO::read(submission.id, folder()).state, State::Delivered);
}

void PendingTerminalSubmissionTest::cancelRemovesTheRecordEvenDuringDelivery()
{
    QStringList cleanupMessages;
    PendingTerminalSubmissionTransaction transaction(folder(), {},
                                                     [&](const QString &message) { cleanupMessages.append(message); });
    const PendingTerminalSubmission submission = record(State::Pending, 0, 0);
    const QString path = FileIO::url(submission.id, folder());
    bool goneDuringDelivery = false;
    const QFuture<void> done = transaction.perform(submission, [&] {
        // The zero timer runs cancel while the delivery is still pending, after perform has stored
        // the record.
        QTimer::singleShot(0, this, [&] {
            transaction.cancel(submission.id);
            goneDuringDelivery = !QFileInfo::exists(path);
        });
        // The delivery completes 30 ms later, after the cancel has run.
        return async::delay(std::chrono::milliseconds(30), this);
    });
    QCOMPARE(outcome(done), std::nullopt);
    QVERIFY(goneDuringDelivery);
    QCOMPARE(FileIO::read(submission.id, folder()).state, State::Delivered); // the settling write recreates it

    // Once settled, cancel removes the file; a second cancel finds nothing and sends no handler
    // message.
    transaction.cancel(submission.id);
    QVERIFY(!QFileInfo::exists(path));
    transaction.cancel(submission.id); // nothing there: no message
    QCOMPARE(cleanupMessages, QStringList());
}

QTEST_GUILESS_MAIN(PendingTerminalSubmissionTest)
#include "tst_pendingterminalsubmission.moc"
