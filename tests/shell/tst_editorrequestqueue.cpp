// SPDX-License-Identifier: MIT
#include "shell/EditorRequestQueue.h"
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace lumora;
using Disposition = ComposerResponse::Disposition;

class EditorRequestQueueTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void scanListsWaitingRequestsOldestFirstWithoutTheOpenOne();
    void scanRetiresAnsweredRequests_data();
    void scanRetiresAnsweredRequests();
    void scanQuarantinesUndecodableFiles_data();
    void scanQuarantinesUndecodableFiles();
    void answeringWritesResponseMarkerAndRetires();
    void answeringRetiresTheShownFileWhateverItsName_data();
    void answeringRetiresTheShownFileWhateverItsName();
    void answeringFailsWithoutTouchingTheQueueWhenTheResponseCannotBeWritten();
    void markerFailureStillRetires();
    void quitSweepAnswersEveryWaitingFile();
    void indexReadsAgainWhatChanged_data();
    void indexReadsAgainWhatChanged();

private:
    static ComposerRequest request(const QString &text, qint64 ageSeconds = 0)
    {
        return ComposerRequest{QUuid::createUuid(),
                               QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                               QStringLiteral("/tmp"),
                               text,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
    }
    static QString writeAs(const QString &fileName, const QByteArray &bytes)
    {
        FileStore::ensureDirectoriesExist();
        const QString path = QDir(FileStore::requestsDirectory()).filePath(fileName);
        writeFileAtomically(path, bytes);
        return path;
    }
    static QStringList filesIn(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static QStringList texts(const QList<RequestFileIO::PendingRequest> &pending)
    {
        QStringList result;
        for (const auto &entry : pending)
            result.append(entry.request.initialText);
        return result;
    }
    static const ErrorLogEntry &lastEntry() { return ErrorLogManager::shared().entries().first(); }

    std::unique_ptr<lumora::test::TestHome> m_home;
};

void EditorRequestQueueTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
    ErrorLogManager::shared().setEntries({});
    FileStore::ensureDirectoriesExist();
    ErrorLogStore::ensureDirectoriesExist();
}

// Three requests wait in the queue. The first two go through RequestFileIO, and the third is
// planted under a name that holds no id. Every scan passes std::nullopt or an id, and that
// argument decides which request the list leaves out.
void EditorRequestQueueTest::scanListsWaitingRequestsOldestFirstWithoutTheOpenOne()
{
    // An empty queue gives an empty list. It also logs nothing, which the check at the end of this
    // test relies on.
    QVERIFY(EditorRequestQueue::recoverablePendingRequests(std::nullopt).isEmpty());

    const ComposerRequest first = request(QStringLiteral("first"));
    RequestFileIO::writeRequest(first);
    QTest::qWait(20); // distinct creation times
    const ComposerRequest second = request(QStringLiteral("second"));
    RequestFileIO::writeRequest(second);
    QTest::qWait(20);
    // A decodable file whose name is no id is shown like any other, by the id inside it.
    const ComposerRequest third = request(QStringLiteral("third"));
    writeAs(QStringLiteral("notes.json"), JsonCoding::encode(third.toJson()));

    // The list follows the order in which the files were written, so a file's name plays no part
    // in where it sits in the list.
    QCOMPARE(texts(EditorRequestQueue::recoverablePendingRequests(std::nullopt)),
             (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    // Passing the id of the request the composer shows drops only that request. The rest keep
    // their order.
    QCOMPARE(texts(EditorRequestQueue::recoverablePendingRequests(first.id)),
             (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
    // A decodable file with a name that is not an id is no error, so the shared log stays empty.
    QVERIFY(ErrorLogManager::shared().entries().isEmpty());
}

// A request counts as answered when it has a response file, a completion marker, or both. There is
// no row with neither, because the "waiting" request in each run covers that case.
void EditorRequestQueueTest::scanRetiresAnsweredRequests_data()
{
    QTest::addColumn<bool>("withResponse");
    QTest::addColumn<bool>("withMarker");
    QTest::newRow("response") << true << false;
    QTest::newRow("marker") << false << true;
    QTest::newRow("both") << true << true;
}

// One answered request and one waiting request share the queue. A single scan must list only the
// waiting one and clean up after the answered one.
void EditorRequestQueueTest::scanRetiresAnsweredRequests()
{
    QFETCH(bool, withResponse);
    QFETCH(bool, withMarker);
    const ComposerRequest answered = request(QStringLiteral("answered"));
    RequestFileIO::writeRequest(answered);
    if (withResponse)
        RequestFileIO::writeResponse(ComposerResponse{answered.id, QDateTime::currentDateTimeUtc(),
                                                      Disposition::Submitted, QStringLiteral("x")});
    if (withMarker)
        RequestFileIO::markRequestCompleted(answered.id);
    const ComposerRequest waiting = request(QStringLiteral("waiting"));
    RequestFileIO::writeRequest(waiting);

    QCOMPARE(texts(EditorRequestQueue::recoverablePendingRequests(std::nullopt)),
             QStringList{QStringLiteral("waiting")});
    // The scan deletes both the answered request file and its marker.
    QVERIFY(!QFile::exists(FileStore::requestURL(answered.id)));
    QVERIFY(!RequestFileIO::completedRequestMarkerExists(answered.id));
    // The response is left where it is, so it exists afterwards only in the rows that wrote one.
    QCOMPARE(RequestFileIO::responseExists(answered.id), withResponse); // the tool still reads it
}

// The broken file is named either by a fresh id or by a plain name. This decides whether a
// cancellation response can be addressed to it.
void EditorRequestQueueTest::scanQuarantinesUndecodableFiles_data()
{
    QTest::addColumn<bool>("namedByUuid");
    QTest::newRow("named by an id") << true;
    QTest::newRow("other name") << false;
}

// An undecodable file must not hide the good request beside it. It is moved into the malformed
// folder and logged once, and its waiting tool is answered only when its name is an id.
void EditorRequestQueueTest::scanQuarantinesUndecodableFiles()
{
    QFETCH(bool, namedByUuid);
    const QUuid id = QUuid::createUuid();
    // The id is lowercased, so an id written in lowercase letters in a file name still counts as
    // an id.
    const QString name = namedByUuid ? uuidText(id).toLower() + QStringLiteral(".json") : QStringLiteral("broken.json");
    // Truncated JSON, which fails to decode whatever the file's name.
    writeAs(name, QByteArray("{\"id\": 12"));
    RequestFileIO::writeRequest(request(QStringLiteral("good")));

    QCOMPARE(texts(EditorRequestQueue::recoverablePendingRequests(std::nullopt)), QStringList{QStringLiteral("good")});
    // Moved aside unchanged, under a new name.
    const QStringList moved = filesIn(FileStore::malformedRequestsDirectory());
    QCOMPARE(moved.size(), 1);
    // The new name is the old base name followed by "-invalid-" and a suffix, so "broken.json"
    // becomes "broken-invalid-…".
    QVERIFY(moved.first().startsWith(QFileInfo(name).completeBaseName() + QStringLiteral("-invalid-")));
    QCOMPARE(readWholeFile(QDir(FileStore::malformedRequestsDirectory()).filePath(moved.first())),
             QByteArray("{\"id\": 12"));
    // The quarantine produces exactly one log entry. That makes the front of the log the entry to
    // check.
    QCOMPARE(ErrorLogManager::shared().entries().size(), 1);
    QCOMPARE(lastEntry().title, QStringLiteral("Ignored malformed pending request."));
    QCOMPARE(lastEntry().source, QStringLiteral("Request Queue"));
    QVERIFY(lastEntry().detail.startsWith(name + QStringLiteral(" could not be decoded: ")));
    QVERIFY(lastEntry().detail.endsWith(QStringLiteral("Moved the request to ") + moved.first() + QStringLiteral(".")));
    if (namedByUuid) {
        // Its tool is released with a cancellation.
        const ComposerResponse response = RequestFileIO::readResponse(id);
        QVERIFY(response.disposition == Disposition::Cancelled);
        QCOMPARE(response.updatedText, std::nullopt);
        QVERIFY(
            lastEntry().detail.contains(QStringLiteral("Wrote a cancellation response for the waiting CLI. Moved")));
    } else {
        // With no id to address, the scan writes no response at all.
        QVERIFY(filesIn(FileStore::responsesDirectory()).isEmpty());
        QVERIFY(lastEntry().detail.contains(
            QStringLiteral("No cancellation response could be written because the filename was not a valid UUID.")));
    }
}

// Answering a shown request takes three steps: it writes the response, it marks the request
// completed, and it removes the request file together with its marker.
void EditorRequestQueueTest::answeringWritesResponseMarkerAndRetires()
{
    const ComposerRequest shown = request(QStringLiteral("old"));
    RequestFileIO::writeRequest(shown);
    // An empty string is submitted, and the request's own path is passed as the file to retire.
    EditorRequestQueue::completeExternalEditorRequest(shown.id, Disposition::Submitted, QStringLiteral(""),
                                                      FileStore::requestURL(shown.id));
    const ComposerResponse response = RequestFileIO::readResponse(shown.id);
    QVERIFY(response.disposition == Disposition::Submitted);
    QCOMPARE(response.updatedText, std::optional(QString())); // an empty text is answered like any other
    QVERIFY(!QFile::exists(FileStore::requestURL(shown.id)));
    QVERIFY(!RequestFileIO::completedRequestMarkerExists(shown.id)); // retired with its request
    QVERIFY(ErrorLogManager::shared().entries().isEmpty());
}

// A file named by no id, or by the id of some other request, holds the request "inside". Its name
// never matches the id being answered.
void EditorRequestQueueTest::answeringRetiresTheShownFileWhateverItsName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("no id in the name") << "prompt.json";
    QTest::newRow("another request's id") << uuidText(QUuid::createUuid()) + QStringLiteral(".json");
}

// The file to retire is the url the scan returned, not a path built from the answered id.
// Otherwise a file with a mismatched name would never leave the queue.
void EditorRequestQueueTest::answeringRetiresTheShownFileWhateverItsName()
{
    QFETCH(QString, fileName);
    const ComposerRequest inside = request(QStringLiteral("text"));
    const QString path = writeAs(fileName, JsonCoding::encode(inside.toJson()));
    const auto pending = EditorRequestQueue::recoverablePendingRequests(std::nullopt);
    QCOMPARE(pending.size(), 1);
    // The scan reports the path that writeAs actually used. This is the url the caller later
    // passes back.
    QCOMPARE(pending.first().url, path);

    // The response is addressed by the id inside the file, and the passed path is what gets
    // removed.
    EditorRequestQueue::completeExternalEditorRequest(inside.id, Disposition::Cancelled, std::nullopt, path);
    QVERIFY(RequestFileIO::responseExists(inside.id));
    QVERIFY(!QFile::exists(path));
    // Not shown again.
    QVERIFY(EditorRequestQueue::recoverablePendingRequests(std::nullopt).isEmpty());
}

// When the response cannot be written, answering throws. It must also leave the request file in
// place and write no marker.
void EditorRequestQueueTest::answeringFailsWithoutTouchingTheQueueWhenTheResponseCannotBeWritten()
{
    const ComposerRequest shown = request(QStringLiteral("text"));
    RequestFileIO::writeRequest(shown);
    // The responses folder is removed and a plain file takes its name, so no response can be
    // created under it.
    QVERIFY(QDir(FileStore::responsesDirectory()).removeRecursively());
    writeFileAtomically(FileStore::responsesDirectory(), "in the way"); // a file where the folder goes

    QVERIFY_THROWS_EXCEPTION(Error,
                             EditorRequestQueue::completeExternalEditorRequest(shown.id, Disposition::Submitted,
                                                                               QStringLiteral("x"),
                                                                               FileStore::requestURL(shown.id)));
    // The request file is still there after the throw.
    QVERIFY(QFile::exists(FileStore::requestURL(shown.id)));
    QVERIFY(!RequestFileIO::completedRequestMarkerExists(shown.id));
}

// A marker that cannot be written only gets logged. The response is still delivered and the
// request file is still removed.
void EditorRequestQueueTest::markerFailureStillRetires()
{
    const ComposerRequest shown = request(QStringLiteral("text"));
    RequestFileIO::writeRequest(shown);
    // A folder where the marker goes: the marker cannot be written (for root too).
    QVERIFY(QDir().mkpath(FileStore::completedRequestMarkerURL(shown.id)));
    EditorRequestQueue::completeExternalEditorRequest(shown.id, Disposition::Submitted, QStringLiteral("x"),
                                                      FileStore::requestURL(shown.id));
    QVERIFY(RequestFileIO::responseExists(shown.id)); // the tool gets its answer
    QVERIFY(!QFile::exists(FileStore::requestURL(shown.id)));
    // The entry is looked up by its title instead of its position, because other entries may also
    // be logged.
    const auto &entries = ErrorLogManager::shared().entries();
    const auto marker = std::find_if(entries.begin(), entries.end(), [](const ErrorLogEntry &entry) {
        return entry.title == QStringLiteral("Completed editor request but failed to mark it as finished.");
    });
    QVERIFY(marker != entries.end());
    // The detail starts with the request's id, then ": ".
    QVERIFY(marker->detail.startsWith(uuidText(shown.id) + QStringLiteral(": ")));
    QCOMPARE(marker->source, QStringLiteral("External Editor"));
}

// Five files are set up for the sweep. Two are plain waiting requests, one has already been
// answered, one is named by an id but cannot be decoded, and one is decodable but named
// "notes.json".
void EditorRequestQueueTest::quitSweepAnswersEveryWaitingFile()
{
    const ComposerRequest open = request(QStringLiteral("open"));
    const ComposerRequest waiting = request(QStringLiteral("waiting"));
    RequestFileIO::writeRequest(open);
    RequestFileIO::writeRequest(waiting);
    const ComposerRequest answered = request(QStringLiteral("answered"));
    RequestFileIO::writeRequest(answered);
    RequestFileIO::markRequestCompleted(answered.id);
    const QUuid undecodable = QUuid::createUuid();
    writeAs(uuidText(undecodable) + QStringLiteral(".json"), "not json");
    writeAs(QStringLiteral("notes.json"), JsonCoding::encode(request(QStringLiteral("x")).toJson()));

    // Unlike a scan, the sweep takes no id to leave out, so the "open" request is cancelled too.
    EditorRequestQueue::cancelPendingEditorRequestsOnTermination();

    // Every file named by an id gets a Cancelled response, even the one that cannot be decoded,
    // and none is left with a marker.
    for (const QUuid &id : {open.id, waiting.id, undecodable}) {
        QVERIFY(RequestFileIO::readResponse(id).disposition == Disposition::Cancelled);
        QVERIFY(!RequestFileIO::completedRequestMarkerExists(id));
    }
    QVERIFY(!RequestFileIO::responseExists(answered.id)); // answered before: only retired
    // All requests and markers are gone afterwards, which means the request named by an id is
    // removed rather than moved aside.
    QVERIFY(filesIn(FileStore::requestsDirectory()).isEmpty());
    QVERIFY(filesIn(FileStore::completedRequestsDirectory()).isEmpty());
    // Only the file without an id in its name is moved aside.
    const QStringList moved = filesIn(FileStore::malformedRequestsDirectory());
    QCOMPARE(moved.size(), 1);
    // "notes.json" could not be answered, because no id comes from its name, so it is the one file
    // moved aside.
    QVERIFY(moved.first().startsWith(QStringLiteral("notes-invalid-")));
    QVERIFY(lastEntry().detail.contains(QStringLiteral("The request filename is not a valid UUID.")));
}

// Each row names one change made after both indexes have scanned the three requests. It also gives
// the texts a fresh scan must list afterwards.
void EditorRequestQueueTest::indexReadsAgainWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    const QString alpha = QStringLiteral("alpha"), bravo = QStringLiteral("bravo"), charlie = QStringLiteral("charlie");
    QTest::newRow("unchanged") << QString() << QStringList{alpha, bravo, charlie};
    QTest::newRow("an arrival") << QStringLiteral("arrive")
                                << QStringList{alpha, bravo, charlie, QStringLiteral("delta")};
    QTest::newRow("replaced by a new version")
        << QStringLiteral("replace") << QStringList{alpha, QStringLiteral("bravo 2"), charlie};
    QTest::newRow("rewritten in place, same size")
        << QStringLiteral("overwrite") << QStringList{alpha, QStringLiteral("BRAVO"), charlie};
    // A change in the clock tick of the scan that read the file leaves its modification time as it was.
    QTest::newRow("rewritten in place in the tick of the scan")
        << QStringLiteral("overwrite in the same tick") << QStringList{alpha, QStringLiteral("BRAVO"), charlie};
    QTest::newRow("turned unreadable") << QStringLiteral("garble") << QStringList{alpha, charlie};
    QTest::newRow("removed") << QStringLiteral("remove") << QStringList{alpha, charlie};
    QTest::newRow("answered here, file left behind") << QStringLiteral("answer") << QStringList{alpha, charlie};
    QTest::newRow("forgotten, its answer not written")
        << QStringLiteral("forget") << QStringList{alpha, bravo, charlie};
    // Its text went to the composer; when it waits again, the text is there again.
    QTest::newRow("shown, then waiting again") << QStringLiteral("show") << QStringList{alpha, bravo, charlie};
    // Removing the folder deletes all three files, so only the request written afterwards remains.
    QTest::newRow("queue folder made anew") << QStringLiteral("new folder") << QStringList{QStringLiteral("delta")};
}

// Two PendingRequestIndex objects are primed with one scan each. One watches the folder, and the
// other relies only on file stamps. After the change, both must agree with each other and with the
// static scan that keeps no memory.
void EditorRequestQueueTest::indexReadsAgainWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    const ComposerRequest bravo = request(QStringLiteral("bravo"));
    for (const ComposerRequest &each : {request(QStringLiteral("alpha")), bravo, request(QStringLiteral("charlie"))})
        RequestFileIO::writeRequest(each);
    const QString path = FileStore::requestURL(bravo.id);
    const bool sameTick = change == QLatin1String("overwrite in the same tick");
    // The tick of the scan, as the file's time: a time at or after the scan's start.
    const auto stampAtScanTime = [&] {
        // The first entry leaves the access time alone through UTIME_OMIT. The second sets the
        // modification time to now plus 3600 seconds, with no nanoseconds, so it falls at or after
        // any scan's start.
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    if (sameTick)
        stampAtScanTime();
    // Stamped an hour in the past, the file is older than the first scan. An index that trusts
    // stamps would therefore keep using its stored data instead of reading the file.
    if (change == QLatin1String("show")) {
        // Settled before the first scan: later scans carry it over without reading it again.
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    // With the folder watched, and with only the files' stamps to go by.
    using Index = EditorRequestQueue::PendingRequestIndex;
    // Each index keeps its own memory, so one change is seen by both independently.
    Index watching(Index::Watch::Folder), stamps(Index::Watch::None);
    for (Index *index : {&watching, &stamps})
        QCOMPARE(index->recoverablePendingRequests(std::nullopt).size(), 3);

    if (change == QLatin1String("arrive")) {
        RequestFileIO::writeRequest(request(QStringLiteral("delta")));
    } else if (change == QLatin1String("replace")) {
        // The same id with new text: writeRequest replaces the file that "bravo" was read from.
        ComposerRequest next = bravo;
        next.initialText = QStringLiteral("bravo 2");
        RequestFileIO::writeRequest(next);
    } else if (change.startsWith(QLatin1String("overwrite"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // "bravo" and "BRAVO" are both five bytes long. The rewrite keeps the file size the same,
        // so only its content and time differ.
        const QByteArray bytes = file.readAll().replace("\"bravo\"", "\"BRAVO\"");
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        // Stamping again puts the time back an hour ahead, at or after the first scan's start, the
        // same as before the rewrite.
        if (sameTick)
            stampAtScanTime();
    } else if (change == QLatin1String("garble")) {
        // The file is replaced with text that does not decode. The next scan logs it and moves it
        // out of the folder.
        writeFileAtomically(path, "{ not a request");
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("new folder")) {
        QVERIFY(QDir(FileStore::requestsDirectory()).removeRecursively());
        RequestFileIO::writeRequest(request(QStringLiteral("delta")));
    } else if (change == QLatin1String("forget")) {
        // Forgetting drops only the index's memory of the file. The file stays, so the next scan
        // reads it again and lists "bravo".
        watching.forget(path);
        stamps.forget(path);
    } else if (change == QLatin1String("show")) {
        for (Index *index : {&watching, &stamps}) {
            // After the text is released, a scan that leaves out bravo.id lists only the other
            // two. The final scan must still bring back "bravo" with its text.
            index->releaseText(path);
            QStringList waiting = texts(index->recoverablePendingRequests(bravo.id));
            waiting.sort();
            QCOMPARE(waiting, (QStringList{QStringLiteral("alpha"), QStringLiteral("charlie")}));
        }
    } else if (change == QLatin1String("answer")) {
        // Forgotten, answered with a response, and marked, the file is left for the next scan to
        // retire.
        watching.forget(path);
        stamps.forget(path);
        RequestFileIO::writeResponse(
            {bravo.id, QDateTime::currentDateTimeUtc(), Disposition::Submitted, QStringLiteral("x")});
        RequestFileIO::markRequestCompleted(bravo.id);
    }

    const QList<RequestFileIO::PendingRequest> listed = watching.recoverablePendingRequests(std::nullopt);
    QStringList listedTexts = texts(listed);
    listedTexts.sort();
    expected.sort(); // written in one clock tick, the files may list in any order
    QCOMPARE(listedTexts, expected);
    // What the other index and a reader without memory find, and the index once more.
    QCOMPARE(stamps.recoverablePendingRequests(std::nullopt), listed);
    QCOMPARE(EditorRequestQueue::recoverablePendingRequests(std::nullopt), listed);
    // Scanning the watching index a second time must return the same result.
    QCOMPARE(watching.recoverablePendingRequests(std::nullopt), listed);
    // Only the garbled file produces a log entry.
    QCOMPARE(ErrorLogManager::shared().entries().size(), change == QLatin1String("garble") ? 1 : 0);
    if (change == QLatin1String("garble") || change == QLatin1String("answer"))
        QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(EditorRequestQueueTest)
#include "tst_editorrequestqueue.moc"
