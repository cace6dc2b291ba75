// SPDX-License-Identifier: MIT
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/RequestFileIO.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;

// Each slot is a Qt Test case that runs against the data folders of a fresh test home; every slot
// ending in _data supplies the rows for the slot of the same name without that suffix.
class RequestFileIOTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesAndReadsBothRecords();
    void listsOnlyVisibleJsonEntries();
    void listsInCreationOrder();
    void listingRecreatesDeletedFolders();
    void loadFailsAsAWholeOnOneUnreadableFile();
    void removalOfMissingFilesIsNoError();
    void retiresRequestThenMarker_data();
    void retiresRequestThenMarker();
    void retireKeepsMarkerWhenRequestCannotGo();
    void quarantineKeepsEveryFileUnderAFreshName();
    void requestIdentifierFromFileName_data();
    void requestIdentifierFromFileName();
    void folderFailureStopsBeforeAnyFileIsTouched_data();
    void folderFailureStopsBeforeAnyFileIsTouched();
    void concurrentWritersNeverShowHalfAFile();
    void onlyRegularFilesAreRead_data();
    void answersNobodyCollectedGoAfterAWeek();
    void onlyRegularFilesAreRead();

private:
    // Replaced in init, so the previous test's home is destroyed before the next test starts and
    // no files carry over between tests.
    std::unique_ptr<lumora::test::TestHome> m_data;
};

static QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

static ComposerRequest makeRequest(const QString &text)
{
    // Each request gets a new random id but the same fixed creation time, so the ordering tests
    // can only get their order from file dates and not from this field.
    return {QUuid::createUuid(), utc(2025, 3, 1, 9, 30, 5), QStringLiteral("/work"), text, std::nullopt, std::nullopt,
            std::nullopt};
}

static void touch(const QString &path, const QByteArray &bytes = "{}")
{
    // Writes through writeFileAtomically, so touching an existing path replaces the file.
    // listsInCreationOrder relies on this to make a rewritten file the newest.
    writeFileAtomically(path, bytes);
}

static QStringList fileNames(const QStringList &paths)
{
    // Keeps only the last path component, so expected lists do not depend on where the temporary
    // home was created.
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

// Creation dates come from a coarse clock; a pause makes successive files distinct.
static void waitForNextTick()
{
    QThread::msleep(30);
}

void RequestFileIOTest::init()
{
    // Qt Test calls init before each test function, so every case starts with a new, empty home
    // and its folders.
    m_data = std::make_unique<lumora::test::TestHome>();
    m_data->enter();
}

void RequestFileIOTest::writesAndReadsBothRecords()
{
    ComposerRequest request = makeRequest(QStringLiteral("first"));
    RequestFileIO::writeRequest(request);
    QCOMPARE(RequestFileIO::readRequest(FileStore::requestURL(request.id)), request);
    request.initialText = QStringLiteral("replaced");
    // Writing again under the same id replaces the earlier record, so the read returns the changed
    // text.
    RequestFileIO::writeRequest(request);
    QCOMPARE(RequestFileIO::readRequest(FileStore::requestURL(request.id)), request);

    QVERIFY(!RequestFileIO::responseExists(request.id));
    const ComposerResponse response{request.id, utc(2025, 3, 1, 9, 31, 0), ComposerResponse::Disposition::Submitted,
                                    QStringLiteral("edited")};
    RequestFileIO::writeResponse(response);
    QVERIFY(RequestFileIO::responseExists(request.id));
    QCOMPARE(RequestFileIO::readResponse(request.id), response);

    QVERIFY(!RequestFileIO::completedRequestMarkerExists(request.id));
    RequestFileIO::markRequestCompleted(request.id);
    QVERIFY(RequestFileIO::completedRequestMarkerExists(request.id));
    // The marker has no content; only whether it exists is checked.
    QCOMPARE(QFileInfo(FileStore::completedRequestMarkerURL(request.id)).size(), 0);

    // Reading a response that was never written throws FileSystemError; it does not return an
    // empty record.
    QVERIFY_THROWS_EXCEPTION(FileSystemError, RequestFileIO::readResponse(QUuid::createUuid()));
}

void RequestFileIOTest::listsOnlyVisibleJsonEntries()
{
    FileStore::ensureDirectoriesExist();
    const QDir requests(FileStore::requestsDirectory());
    // Hidden names, an upper-case extension, another extension and a temporary suffix must all be
    // left out of the listing.
    for (const char *name : {"a.json", ".b.json", "c.JSON", "d.txt", "f.json.tmp"})
        touch(requests.filePath(QString::fromLatin1(name)));
    // A folder with a matching name is still listed, because the listing filters by name only;
    // reading it fails later, as onlyRegularFilesAreRead checks.
    QVERIFY(requests.mkdir(QStringLiteral("e.json")));
    QStringList listed = fileNames(RequestFileIO::pendingRequestURLs());
    listed.sort();
    QCOMPARE(listed, (QStringList{QStringLiteral("a.json"), QStringLiteral("e.json")}));
}

void RequestFileIOTest::listsInCreationOrder()
{
    FileStore::ensureDirectoriesExist();
    const QDir requests(FileStore::requestsDirectory());
    // Names chosen against alphabetical order, so that only the dates can give this order.
    for (const char *name : {"z.json", "m.json", "a.json", "q.json"}) {
        touch(requests.filePath(QString::fromLatin1(name)));
        waitForNextTick();
    }
    // Rewriting a file replaces it, which makes it the newest.
    touch(requests.filePath(QStringLiteral("m.json")), "{\"again\": true}");
    waitForNextTick();
    // A link to nowhere has no date to read: it counts as the distant past.
    QVERIFY(QFile::link(requests.filePath(QStringLiteral("missing")), requests.filePath(QStringLiteral("w.json"))));
    // Expected order: w first as the oldest, then z, a and q in the order they were written, and m
    // last because its rewrite came after q.
    QCOMPARE(fileNames(RequestFileIO::pendingRequestURLs()),
             (QStringList{QStringLiteral("w.json"), QStringLiteral("z.json"), QStringLiteral("a.json"),
                          QStringLiteral("q.json"), QStringLiteral("m.json")}));
}

void RequestFileIOTest::listingRecreatesDeletedFolders()
{
    FileStore::ensureDirectoriesExist();
    QVERIFY(QDir(FileStore::requestsDirectory()).removeRecursively());
    QVERIFY(QDir(FileStore::responsesDirectory()).removeRecursively());
    // Listing two missing folders returns an empty list instead of failing, and it recreates both
    // folders on the way.
    QCOMPARE(RequestFileIO::pendingRequestURLs(), QStringList());
    QVERIFY(QFileInfo(FileStore::requestsDirectory()).isDir());
    QVERIFY(QFileInfo(FileStore::responsesDirectory()).isDir());
}

void RequestFileIOTest::loadFailsAsAWholeOnOneUnreadableFile()
{
    const ComposerRequest first = makeRequest(QStringLiteral("one"));
    RequestFileIO::writeRequest(first);
    waitForNextTick();
    const ComposerRequest second = makeRequest(QStringLiteral("two"));
    RequestFileIO::writeRequest(second);
    const QList<RequestFileIO::PendingRequest> loaded = RequestFileIO::loadPendingRequests();
    QCOMPARE(loaded.size(), 2);
    // Entries come oldest first, and each one pairs the decoded request with the path it was read
    // from.
    QCOMPARE(loaded.at(0), (RequestFileIO::PendingRequest{FileStore::requestURL(first.id), first}));
    QCOMPARE(loaded.at(1).request, second);

    // The pause keeps the broken file after the two good ones.
    waitForNextTick();
    touch(QDir(FileStore::requestsDirectory()).filePath(QStringLiteral("broken.json")), "{\"id\": ");
    // One truncated file makes the whole load throw; the two good requests are not returned on
    // their own.
    QVERIFY_THROWS_EXCEPTION(DecodingError, RequestFileIO::loadPendingRequests());
}

void RequestFileIOTest::removalOfMissingFilesIsNoError()
{
    const QUuid id = QUuid::createUuid();
    // Every call here targets files that were never created, and none of them may throw.
    RequestFileIO::removeResponse(id);
    RequestFileIO::removeRequest(id);
    RequestFileIO::retireCompletedRequestArtifacts(id);
    RequestFileIO::writeResponse(
        {id, utc(2025, 1, 1, 0, 0, 0), ComposerResponse::Disposition::Cancelled, std::nullopt});
    RequestFileIO::removeResponse(id);
    QVERIFY(!RequestFileIO::responseExists(id));
}

void RequestFileIOTest::retiresRequestThenMarker_data()
{
    // Each row chooses whether the request file and the completion marker exist before retiring;
    // the response is written in every row.
    QTest::addColumn<bool>("request");
    QTest::addColumn<bool>("marker");
    QTest::newRow("both") << true << true;
    QTest::newRow("marker only") << false << true;
    QTest::newRow("request only") << true << false;
    QTest::newRow("neither") << false << false;
}

void RequestFileIOTest::retiresRequestThenMarker()
{
    QFETCH(bool, request);
    QFETCH(bool, marker);
    ComposerRequest record = makeRequest(QStringLiteral("x"));
    if (request)
        RequestFileIO::writeRequest(record);
    if (marker)
        RequestFileIO::markRequestCompleted(record.id);
    const ComposerResponse response{record.id, utc(2025, 1, 1, 0, 0, 0), ComposerResponse::Disposition::Cancelled,
                                    std::nullopt};
    RequestFileIO::writeResponse(response);

    RequestFileIO::retireCompletedRequestArtifacts(record.id);
    RequestFileIO::retireCompletedRequestArtifacts(record.id); // again: harmless
    // Both files are gone after retiring in all four rows, whichever of them existed beforehand.
    QVERIFY(!QFileInfo::exists(FileStore::requestURL(record.id)));
    QVERIFY(!RequestFileIO::completedRequestMarkerExists(record.id));
    QCOMPARE(RequestFileIO::readResponse(record.id), response); // the response is not touched
}

// Makes a file impossible to remove: a read-only folder for an ordinary user, the
// immutable flag for root (who ignores folder permissions). Returns the undo step, or
// nothing when neither works here.
static std::function<void()> makeUnremovable(const QString &file)
{
    // The folder is taken because removing an entry needs write permission on its folder, not on
    // the file itself.
    const QByteArray folder = QFile::encodeName(QFileInfo(file).path());
    if (::geteuid() != 0) {
        ::chmod(folder.constData(), 0555);
        return [folder] { ::chmod(folder.constData(), 0755); };
    }
    // Root path: the file's flags are read, the immutable bit is added and the flags are written
    // back through a read-only descriptor. Any failure, such as a file system without flag
    // support, returns an empty function so the caller can skip.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return {};
    int flags = 0;
    // The comma expression adds the bit and writes the flags only after the read has succeeded,
    // and set is true only if both ioctl calls returned 0.
    const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!set)
        return {};
    const QByteArray native = QFile::encodeName(file);
    // The undo step reopens the file by path and clears only the immutable bit, leaving any other
    // flags as they were.
    return [native] {
        const int undo = ::open(native.constData(), O_RDONLY);
        int current = 0;
        if (undo >= 0 && ::ioctl(undo, FS_IOC_GETFLAGS, &current) == 0) {
            current &= ~FS_IMMUTABLE_FL;
            ::ioctl(undo, FS_IOC_SETFLAGS, &current);
        }
        if (undo >= 0)
            ::close(undo);
    };
}

void RequestFileIOTest::retireKeepsMarkerWhenRequestCannotGo()
{
    const ComposerRequest request = makeRequest(QStringLiteral("stuck"));
    RequestFileIO::writeRequest(request);
    RequestFileIO::markRequestCompleted(request.id);
    const auto undo = makeUnremovable(FileStore::requestURL(request.id));
    // An empty std::function converts to false, which is how neither method working is detected.
    if (!undo)
        QSKIP("no way to make a file unremovable here");
    bool threw = false;
    try {
        RequestFileIO::retireCompletedRequestArtifacts(request.id);
    } catch (const FileSystemError &) {
        threw = true;
    }
    // Both states are captured before undo and asserted after it, so a failing check cannot return
    // early and leave the file locked, which would stop the test home from being removed.
    const bool requestLeft = QFileInfo::exists(FileStore::requestURL(request.id));
    const bool markerLeft = RequestFileIO::completedRequestMarkerExists(request.id);
    undo();
    QVERIFY(threw);
    QVERIFY(requestLeft);
    QVERIFY(markerLeft); // so the request still reads as answered
}

void RequestFileIOTest::quarantineKeepsEveryFileUnderAFreshName()
{
    FileStore::ensureDirectoriesExist();
    const QString source = QDir(FileStore::requestsDirectory()).filePath(QStringLiteral("notes.json"));
    // These raw bytes are not valid JSON, and the contents are compared byte for byte after the
    // move.
    const QByteArray first = "not json \x01\xff";
    const QByteArray second = "{\"id\": 3}";
    touch(source, first);
    const QString firstTarget = RequestFileIO::quarantineMalformedRequest(source);
    QVERIFY(!QFileInfo::exists(source));
    touch(source, second);
    const QString secondTarget = RequestFileIO::quarantineMalformedRequest(source);
    // Quarantining a second file with the same source name must not overwrite the first one.
    QVERIFY(firstTarget != secondTarget);
    QCOMPARE(readWholeFile(firstTarget), first);
    QCOMPARE(readWholeFile(secondTarget), second);
    // Exactly two files in the malformed folder show that neither file was lost or doubled.
    QCOMPARE(QDir(FileStore::malformedRequestsDirectory()).entryList(QDir::Files).size(), 2);
    QCOMPARE(RequestFileIO::pendingRequestURLs(), QStringList());
    // A file that is already gone cannot be moved; the error says so.
    QVERIFY_THROWS_EXCEPTION(FileSystemError, RequestFileIO::quarantineMalformedRequest(source));
}

void RequestFileIOTest::requestIdentifierFromFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected"); // empty: no value
    QTest::newRow("upper") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json")
                           << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    QTest::newRow("lower") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.json")
                           << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // A name that is not an id yields no value.
    QTest::newRow("notes") << QStringLiteral("notes.json") << QString();
    // Extra text after the id is rejected, so the whole stem must be the id.
    QTest::newRow("identifier with suffix")
        << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0-old.json") << QString();
}

void RequestFileIOTest::requestIdentifierFromFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    const auto id = RequestFileIO::requestIdentifier(QDir(FileStore::requestsDirectory()).filePath(fileName));
    // A missing id maps to an empty string so it can be compared with the empty expected column.
    // The lower-case row shows that names match regardless of case and that the id comes back in
    // upper case.
    QCOMPARE(id ? uuidText(*id) : QString(), expected);
}

void RequestFileIOTest::folderFailureStopsBeforeAnyFileIsTouched_data()
{
    // The integer indexes the operations array below, so the rows and the array entries must stay
    // in the same order.
    QTest::addColumn<int>("operation");
    QTest::newRow("writeRequest") << 0;
    QTest::newRow("writeResponse") << 1;
    QTest::newRow("markRequestCompleted") << 2;
    QTest::newRow("pendingRequestURLs") << 3;
    QTest::newRow("quarantineMalformedRequest") << 4;
}

void RequestFileIOTest::folderFailureStopsBeforeAnyFileIsTouched()
{
    QFETCH(int, operation);
    FileStore::ensureDirectoriesExist();
    const QString waiting = QDir(FileStore::requestsDirectory()).filePath(QStringLiteral("waiting.json"));
    // A request that is already waiting; it serves as the quarantine source and shows that no
    // operation moved it.
    touch(waiting);
    // A file where the last folder belongs makes every folder-creating operation fail.
    QVERIFY(QDir(FileStore::pendingTerminalSubmissionsDirectory()).removeRecursively());
    touch(FileStore::pendingTerminalSubmissionsDirectory());
    const ComposerRequest request = makeRequest(QStringLiteral("x"));
    const std::function<void()> operations[] = {
        [&] { RequestFileIO::writeRequest(request); },
        [&] {
        RequestFileIO::writeResponse(
            {request.id, request.createdAt, ComposerResponse::Disposition::Cancelled, std::nullopt});
        },
        [&] { RequestFileIO::markRequestCompleted(request.id); },
        [&] { RequestFileIO::pendingRequestURLs(); },
        [&] { RequestFileIO::quarantineMalformedRequest(waiting); },
    };
    // The chosen operation must throw, and the checks below cover every file that any of the five
    // could have created.
    QVERIFY_THROWS_EXCEPTION(FileSystemError, operations[operation]());
    QVERIFY(!QFileInfo::exists(FileStore::requestURL(request.id)));
    QVERIFY(!RequestFileIO::responseExists(request.id));
    QVERIFY(!RequestFileIO::completedRequestMarkerExists(request.id));
    // Even the failed quarantine must leave its source in the queue.
    QVERIFY(QFileInfo::exists(waiting));
}

void RequestFileIOTest::concurrentWritersNeverShowHalfAFile()
{
    // Four writers of 25 each give 100 requests, the total checked at the end.
    constexpr int writers = 4;
    constexpr int perWriter = 25;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int w = 0; w < writers; ++w) {
        auto process = std::make_unique<QProcess>();
        // Forwarding sends the helper's error messages to the test's own output, so a failing
        // writer can be diagnosed.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(LUMORA_REQUEST_WRITER),
                       {QString::number(perWriter), QStringLiteral("w%1").arg(w), QStringLiteral("10")});
        QVERIFY2(process->waitForStarted(), qPrintable(process->errorString()));
        processes.push_back(std::move(process));
    }
    // Read the queue the way the application does, over and over, while they write.
    int scans = 0;
    const auto running = [&] {
        for (const auto &process : processes) {
            if (process->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    while (running()) {
        // Every listed file must already be complete. A file caught half-written would fail to
        // decode here and end the test with the scan number.
        for (const QString &url : RequestFileIO::pendingRequestURLs()) {
            try {
                RequestFileIO::readRequest(url);
            } catch (const Error &error) {
                QFAIL(qPrintable(QStringLiteral("scan %1 saw a bad file %2: %3").arg(scans).arg(url, error.message())));
            }
        }
        ++scans;
        // The one-millisecond waits let the process states update and pace the loop without
        // blocking on any single writer.
        for (const auto &process : processes)
            process->waitForFinished(1);
    }
    for (const auto &process : processes) {
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    // Every request is there once, and each writer's requests are in the order it wrote them.
    const QList<RequestFileIO::PendingRequest> all = RequestFileIO::loadPendingRequests();
    QCOMPARE(all.size(), writers * perWriter);
    QHash<QString, int> nextOf;
    for (const auto &pending : all) {
        // Each text has three colon-separated parts: the first names the writer and the second is
        // its running count from 0.
        const QStringList parts = pending.request.initialText.split(QLatin1Char(':'));
        QCOMPARE(parts.size(), 3);
        // The count must equal the next expected value, with a default of 0. For example, w2's
        // entries must appear as 0, 1, 2 and so on, with no gap, repeat or swap, which checks both
        // completeness and each writer's order.
        QCOMPARE(parts.at(1).toInt(), nextOf.value(parts.at(0)));
        nextOf[parts.at(0)] = parts.at(1).toInt() + 1;
        // The file name must carry the same id as the record inside it.
        QCOMPARE(RequestFileIO::requestIdentifier(pending.url), std::optional(pending.request.id));
    }
    QCOMPARE(nextOf.size(), writers);
    // This fails a run where the writers finished before the first scan, which would have tested
    // no overlap at all.
    QVERIFY(scans > 0);
}

// What another program may leave in the queue: none of it may block the reader, fill its
// memory or stay in the queue; a link to a real request still works.
void RequestFileIOTest::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("link to a device") << "device" << false;
    QTest::newRow("over the size limit") << "huge" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("name that is not UTF-8") << "undecodable" << false;
    QTest::newRow("link to a request") << "link" << true;
}

void RequestFileIOTest::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    FileStore::ensureDirectoriesExist();
    // The path is built as raw bytes so the undecodable row can hold a name that is not valid
    // UTF-8; every other row uses a valid id as the name.
    const QByteArray entry = QFile::encodeName(FileStore::requestsDirectory()) + '/'
        + (kind == QLatin1String("undecodable") ? QByteArray("bad-\xff\xfe.json")
                                                : QByteArray("6B29FC40-CA47-1067-B31D-00DD010662DA.json"));
    const ComposerRequest request = makeRequest(QStringLiteral("linked"));
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading waits for a writer, so a reader that opened it would hang.
        QCOMPARE(::mkfifo(entry.constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // The link points at a device that never reaches end of file.
        QCOMPARE(::symlink("/dev/zero", entry.constData()), 0);
    } else if (kind == QLatin1String("huge")) {
        const int fd = ::open(entry.constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        // The file is one byte over the limit, so it is rejected by size and not by its content.
        QCOMPARE(::ftruncate(fd, maximumReadableFileSize + 1), 0); // sparse: no disk used
        ::close(fd);
    } else if (kind == QLatin1String("folder")) {
        QCOMPARE(::mkdir(entry.constData(), 0700), 0);
    } else if (kind == QLatin1String("undecodable")) {
        const int fd = ::open(entry.constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "{", 1), 1);
        ::close(fd);
    } else {
        // The real file lives outside the queue, so only the link appears in the requests folder.
        const QString elsewhere = m_data->filePath(QStringLiteral("request.json"));
        touch(elsewhere, JsonCoding::encode(request.toJson()));
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), entry.constData()), 0);
    }

    const QStringList urls = RequestFileIO::pendingRequestURLs();
    // Every kind is listed exactly once, so the listing neither skips it nor fails on it.
    QCOMPARE(urls.size(), 1);
    if (readable) {
        QCOMPARE(RequestFileIO::readRequest(urls.first()), request);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(Error, RequestFileIO::readRequest(urls.first()));
    // Quarantine must move even non-regular entries, such as the FIFO, the folder and the links,
    // out of the queue.
    RequestFileIO::quarantineMalformedRequest(urls.first());
    QCOMPARE(RequestFileIO::pendingRequestURLs(), QStringList());
    // System is needed to count the FIFO, and AllEntries counts the folder and the links.
    QCOMPARE(QDir(FileStore::malformedRequestsDirectory())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                 .size(),
             1);
}

void RequestFileIOTest::answersNobodyCollectedGoAfterAWeek()
{
    // Writes a response and then backdates both its access and modification times by the given
    // number of days.
    const auto writeAged = [](int days) {
        const QUuid id = QUuid::createUuid();
        RequestFileIO::writeResponse(
            {id, QDateTime::currentDateTimeUtc(), ComposerResponse::Disposition::Cancelled, std::nullopt});
        // The extra minute keeps each age clear of the day boundary, so 8 days falls past the
        // lifetime and 6 days within it.
        const timespec written{QDateTime::currentSecsSinceEpoch() - qint64(days) * 24 * 3600 - 60, 0};
        const timespec times[2] = {written, written};
        ::utimensat(AT_FDCWD, QFile::encodeName(FileStore::responseURL(id)).constData(), times, 0);
        return id;
    };
    const QUuid old = writeAged(8);
    const QUuid recent = writeAged(6);
    const QUuid fresh = writeAged(0);
    // The call returns how many responses it removed, and only the 8-day-old one qualifies.
    QCOMPARE(RequestFileIO::removeResponsesOlderThan(RequestFileIO::uncollectedResponseLifetime), 1);
    QVERIFY(!RequestFileIO::responseExists(old));
    QVERIFY(RequestFileIO::responseExists(recent));
    QVERIFY(RequestFileIO::responseExists(fresh));
}

QTEST_GUILESS_MAIN(RequestFileIOTest)
#include "tst_requestfileio.moc"
