// SPDX-License-Identifier: MIT
// The quick-task session records, their stored list, transcripts and raw logs.
#include "agents/QuickTaskSession.h"
#include "agents/QuickTaskStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumora;

using SessionListEdit = std::function<void(QList<QuickTaskSession> &)>;
// Registers the edit callback type, so rows of cachedListWriteEqualsAFreshOne can carry lambdas
// through QTest data.
Q_DECLARE_METATYPE(SessionListEdit)

class QuickTaskRecordsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void runningSessionIsWrittenWithoutAbsentKeys();
    void finishedSessionRoundTrips();
    void decodingDefaultsAndNormalisation();
    void oneBadSessionFailsTheWholeList_data();
    void oneBadSessionFailsTheWholeList();
    void unreadableListIsMovedAsideBeforeAnyWrite();
    void missingListIsEmpty();
    void cachedListWriteEqualsAFreshOne_data();
    void cachedListWriteEqualsAFreshOne();
    void stderrExcerpt_data();
    void stderrExcerpt();
    void stderrExcerptOfAHugeLogUnderAMemoryLimit();
    void transcriptTextCutsToByteLimit_data();
    void transcriptTextCutsToByteLimit();
    void appendCreatesAndAppends();
    void appendThatCannotOpenLeavesTheFileAlone();
    void initializeAndRemoveFiles();

private:
    // One home serves the whole test object. init wipes the store's files inside it before each
    // test, instead of building a new home.
    lumora::test::TestHome m_data;
};

void QuickTaskRecordsTest::init()
{
    QVERIFY(m_data.isValid());
    m_data.enter();
    // Deleting the base directory and recreating the quick-task directories means every test
    // starts with no session list, transcripts or raw logs. missingListIsEmpty depends on this.
    QDir(FileStore::baseDirectory()).removeRecursively();
    QuickTaskStore::ensureDirectoriesExist();
}

// Only the required fields are set here. The fixed id and UTC start let encoded text be compared
// exactly, and every optional field is left absent.
static QuickTaskSession runningSession()
{
    QuickTaskSession session;
    session.id = QUuid::fromString(QStringLiteral("0C1A2B3C-4D5E-4F60-8172-839405A6B7C8"));
    session.backend = QuickTaskCLIBackend::Claude;
    session.prompt = QStringLiteral("Explain\nthis");
    session.workingDirectory = QStringLiteral("/home/u/project");
    session.startedAt = QDateTime(QDate(2026, 3, 4), QTime(15, 6, 7), QTimeZone::utc());
    return session;
}

// Absent optional fields produce no key at all, not null. The only keys are the seven listed, with
// "attachments" written even as an empty array. The status defaults to "running", and dates are
// written as ISO-8601 UTC with a "Z".
void QuickTaskRecordsTest::runningSessionIsWrittenWithoutAbsentKeys()
{
    const QJsonObject json = runningSession().toJson();
    QStringList keys = json.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"attachments", "backend", "id", "prompt", "startedAt", "status", "workingDirectory"}));
    QCOMPARE(json.value("attachments").toArray().size(), 0);
    QCOMPARE(json.value("id").toString(), QStringLiteral("0C1A2B3C-4D5E-4F60-8172-839405A6B7C8"));
    QCOMPARE(json.value("startedAt").toString(), QStringLiteral("2026-03-04T15:06:07Z"));
    QCOMPARE(json.value("backend").toString(), QStringLiteral("claude"));
    QCOMPARE(json.value("status").toString(), QStringLiteral("running"));
    // The shared encoder's form: sorted keys, escaped slashes.
    const QByteArray text = QuickTaskStore::encodeSessions({runningSession()});
    // The list encoder escapes "/" as "\/" and sorts keys, so "attachments" comes before
    // "backend".
    QVERIFY(text.contains("\"workingDirectory\" : \"\\/home\\/u\\/project\""));
    QVERIFY(text.indexOf("\"attachments\"") < text.indexOf("\"backend\""));
}

// Every optional is set here, so the round trip exercises each key's encoding and decoding. The
// Cancelled status is displayed as "Stopped".
void QuickTaskRecordsTest::finishedSessionRoundTrips()
{
    QuickTaskSession session = runningSession();
    session.attachments = {{QUuid::createUuid(), QStringLiteral("/tmp/a.png"), true},
                           {QUuid::createUuid(), QStringLiteral("/tmp/b"), false}};
    session.sourceContext = QuickTaskSourceContext{QStringLiteral("XTerm"), 4242};
    session.finishedAt = session.startedAt.addSecs(90);
    session.status = QuickTaskSession::Status::Cancelled;
    session.finalResponse = QStringLiteral("Done.");
    session.threadID = QStringLiteral("thread-1");
    session.exitStatus = 130;
    const QList<QuickTaskSession> decoded = QuickTaskStore::decodeSessions(QuickTaskStore::encodeSessions({session}));
    QCOMPARE(decoded.size(), 1);
    QVERIFY(decoded.first() == session);
    QCOMPARE(displayName(decoded.first().status), QStringLiteral("Stopped"));

    // A source context without its second value writes only "bundleIdentifier", with no null
    // entry.
    QuickTaskSourceContext onlyBundle{QStringLiteral("XTerm"), std::nullopt};
    QCOMPARE(onlyBundle.toJson().keys(), QStringList{"bundleIdentifier"});
}

void QuickTaskRecordsTest::decodingDefaultsAndNormalisation()
{
    // The first session has no "backend", a lower-case id and a numeric "startedAt". Two of its
    // attachment paths normalise to the same file. The second session uses an ISO date with
    // milliseconds and an explicit null "finishedAt".
    const QByteArray json = R"([{
        "id": "0c1a2b3c-4d5e-4f60-8172-839405a6b7c8",
        "prompt": "p", "workingDirectory": "/w", "startedAt": 794000000, "status": "succeeded",
        "attachments": [
            {"id": "11111111-1111-4111-8111-111111111111", "path": "/w/sub/../a.txt"},
            {"id": "22222222-2222-4222-8222-222222222222", "path": "/w/./a.txt", "isManagedCopy": true},
            {"id": "33333333-3333-4333-8333-333333333333", "path": "/w/b.txt", "isManagedCopy": true}
        ]
    }, {
        "id": "44444444-4444-4444-8444-444444444444",
        "backend": "opencode", "prompt": "q", "workingDirectory": "/w",
        "startedAt": "2026-01-02T03:04:05.678Z", "status": "failed", "finishedAt": null
    }])";
    const QList<QuickTaskSession> sessions = QuickTaskStore::decodeSessions(json);
    QCOMPARE(sessions.size(), 2);
    // A missing backend decodes as Codex, and a numeric date counts seconds from
    // JsonCoding::referenceDate.
    QCOMPARE(sessions[0].backend, QuickTaskCLIBackend::Codex);
    QCOMPARE(sessions[0].startedAt, JsonCoding::referenceDate().addSecs(794000000));
    // "/w/sub/../a.txt" and "/w/./a.txt" both become "/w/a.txt". Only the first survives, keeping
    // its id and its missing isManagedCopy, which reads as false. This leaves two attachments.
    QCOMPARE(sessions[0].attachments.size(), 2);
    QCOMPARE(sessions[0].attachments[0].path, QStringLiteral("/w/a.txt"));
    QCOMPARE(sessions[0].attachments[0].isManagedCopy, false);
    QCOMPARE(sessions[0].attachments[0].id, QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111")));
    QCOMPARE(sessions[0].attachments[1].path, QStringLiteral("/w/b.txt"));
    QCOMPARE(sessions[1].backend, QuickTaskCLIBackend::OpenCode);
    QVERIFY(sessions[1].attachments.isEmpty());
    QVERIFY(!sessions[1].finishedAt);
    QCOMPARE(sessions[1].status, QuickTaskSession::Status::Failed);
}

// Each row spoils one key of an otherwise valid session. Status names are case-sensitive, and
// "exitStatus" must be a whole number. An Undefined value means the key is removed instead of
// replaced.
void QuickTaskRecordsTest::oneBadSessionFailsTheWholeList_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("unknown status") << "status" << QJsonValue("Running");
    QTest::newRow("unknown backend") << "backend" << QJsonValue("gemini");
    QTest::newRow("missing prompt") << "prompt" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("exit status not whole") << "exitStatus" << QJsonValue(1.5);
    QTest::newRow("bad date") << "startedAt" << QJsonValue("yesterday");
}

void QuickTaskRecordsTest::oneBadSessionFailsTheWholeList()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QJsonObject bad = runningSession().toJson();
    if (value.isUndefined())
        bad.remove(key);
    else
        bad.insert(key, value);
    // The first entry is valid, so the throw proves one bad entry fails the whole decode rather
    // than being skipped.
    const QJsonArray list{runningSession().toJson(), bad};
    QVERIFY_THROWS_EXCEPTION(DecodingError, QuickTaskStore::decodeSessions(QJsonDocument(list).toJson()));
}

void QuickTaskRecordsTest::unreadableListIsMovedAsideBeforeAnyWrite()
{
    const QString path = QuickTaskStore::sessionsFileURL();
    // The id has the wrong type and every required key is missing, so the list cannot be decoded.
    writeFileAtomically(path, "[{\"id\": 1}]");
    try {
        QuickTaskStore::loadSessions();
        QFAIL("an unreadable list must fail the load");
    } catch (const QuickTaskSessionListError &error) {
        // The failed load moves the file aside before throwing. The error names the new path in
        // its message, and the moved file holds the original bytes unchanged.
        QVERIFY(error.keptAsidePath());
        QVERIFY(error.message().contains(*error.keptAsidePath()));
        QCOMPARE(readWholeFile(*error.keptAsidePath()), QByteArray("[{\"id\": 1}]"));
    }
    // The sessions path is now free, so the next save writes a new list without overwriting the
    // kept copy. Only one "sessions.json.unreadable-*" file exists afterwards.
    QVERIFY(!QFile::exists(path));
    QuickTaskStore::saveSessions({runningSession()});
    QCOMPARE(QuickTaskStore::loadSessions().size(), 1);
    QCOMPARE(QDir(QuickTaskStore::quickTasksDirectory()).entryList({"sessions.json.unreadable-*"}).size(), 1);
}

void QuickTaskRecordsTest::missingListIsEmpty()
{
    // A missing list loads as an empty list and does not throw.
    QVERIFY(QuickTaskStore::loadSessions().isEmpty());
}

// Sessions of every shape: optionals present and absent, attachments, and texts with what
// the writer escapes.
static QList<QuickTaskSession> variedSessions()
{
    // Prompts carry a BOM, quotes, "/", "\", a tab, an accented letter and an emoji. Odd-numbered
    // sessions are finished with every optional set, and their final response is repeated i times.
    // Even-numbered ones stay running with optionals absent.
    QList<QuickTaskSession> sessions;
    for (int i = 0; i < 5; ++i) {
        QuickTaskSession session = runningSession();
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("\uFEFFStep %1: \"quote\" / back\\slash\ttab é 🙂").arg(i);
        session.startedAt = session.startedAt.addSecs(60 * i);
        if (i % 2 == 1) {
            session.status = QuickTaskSession::Status::Succeeded;
            session.finishedAt = session.startedAt.addSecs(30);
            session.exitStatus = 0;
            session.finalResponse = QStringLiteral("Done </script>\n").repeated(i);
            session.threadID = QStringLiteral("thread-%1").arg(i);
            session.sourceContext = QuickTaskSourceContext{QStringLiteral("XTerm"), 100 + i};
            session.attachments = {{QUuid::createUuid(), QStringLiteral("/tmp/a%1.png").arg(i), true}};
        }
        sessions.append(session);
    }
    return sessions;
}

void QuickTaskRecordsTest::cachedListWriteEqualsAFreshOne_data()
{
    // The indices refer to the five sessions from variedSessions: 0 and 2 are running, 1 and 3 are
    // finished.
    QTest::addColumn<SessionListEdit>("edit");
    QTest::newRow("unchanged") << SessionListEdit([](QList<QuickTaskSession> &) {});
    QTest::newRow("added at the front") << SessionListEdit([](QList<QuickTaskSession> &list) {
        QuickTaskSession added = runningSession();
        added.id = QUuid::createUuid();
        list.prepend(added);
    });
    QTest::newRow("answer and thread of a running one change") << SessionListEdit([](QList<QuickTaskSession> &list) {
        list[0].finalResponse = QStringLiteral("Progress report 2");
        list[2].threadID = QStringLiteral("0199a8c2");
    });
    QTest::newRow("one finishes") << SessionListEdit([](QList<QuickTaskSession> &list) {
        list[2].status = QuickTaskSession::Status::Failed;
        list[2].finishedAt = list[2].startedAt.addSecs(9);
        list[2].exitStatus = 3;
    });
    QTest::newRow("optionals become absent") << SessionListEdit([](QList<QuickTaskSession> &list) {
        list[1].threadID.reset();
        list[1].sourceContext.reset();
        list[1].attachments.clear();
    });
    QTest::newRow("removed") << SessionListEdit([](QList<QuickTaskSession> &list) { list.removeAt(3); });
    QTest::newRow("reordered") << SessionListEdit(
        [](QList<QuickTaskSession> &list) { std::reverse(list.begin(), list.end()); });
    QTest::newRow("emptied") << SessionListEdit([](QList<QuickTaskSession> &list) { list.clear(); });
    // The id stays the same while the content changes, so output keyed only by id would be stale.
    QTest::newRow("one replaced by another of its id") << SessionListEdit([](QList<QuickTaskSession> &list) {
        list[1].prompt = QStringLiteral("Another prompt");
        list[1].startedAt = list[1].startedAt.addSecs(1);
    });
}

void QuickTaskRecordsTest::cachedListWriteEqualsAFreshOne()
{
    QFETCH(SessionListEdit, edit);
    // One encoder is reused for three encodes. Whatever it keeps between calls must never make its
    // bytes differ from the stateless encodeSessions on the same list.
    QuickTaskStore::SessionListEncoder encoder;
    const QList<QuickTaskSession> sessions = variedSessions();
    QCOMPARE(encoder.encode(sessions), QuickTaskStore::encodeSessions(sessions));
    QList<QuickTaskSession> edited = sessions;
    edit(edited);
    QCOMPARE(encoder.encode(edited), QuickTaskStore::encodeSessions(edited));
    QCOMPARE(QuickTaskStore::decodeSessions(encoder.encode(edited)), edited);
    // And back: removed sessions return, changed ones are as they were.
    QCOMPARE(encoder.encode(sessions), QuickTaskStore::encodeSessions(sessions));
}

void QuickTaskRecordsTest::stderrExcerpt_data()
{
    // Only lines starting with "[stderr] " count, including the one blank after the tag. Trailing
    // CR/LF is dropped, and the last limit lines are joined with " | ". A null expected value
    // stands for std::nullopt.
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QVariant>("expected"); // null: nothing
    const QByteArray four = "[stdout] out\n[stderr] one\n[stderr] two\r\n[stderr] three\n\n[stderr] four\n";
    QTest::newRow("last three") << four << 3 << QVariant("two | three | four");
    QTest::newRow("fewer than limit") << four << 9 << QVariant("one | two | three | four");
    // A limit of 0 with stderr lines present gives an empty string, not std::nullopt. A log
    // without stderr lines, or one that is not valid UTF-8, gives std::nullopt.
    QTest::newRow("limit zero") << four << 0 << QVariant("");
    QTest::newRow("no stderr lines") << QByteArray("[stdout] a\n[stdout] b\n") << 3 << QVariant();
    QTest::newRow("not UTF-8") << QByteArray("[stderr] \xff\xfe\n") << 3 << QVariant();
    // "[stderr]x" lacks the blank, so it is not counted. In "[stderr]  y" only the first blank
    // belongs to the tag, leaving " y".
    QTest::newRow("prefix needs its blank") << QByteArray("[stderr]x\n[stderr]  y\n") << 3 << QVariant(" y");
}

void QuickTaskRecordsTest::stderrExcerpt()
{
    QFETCH(QByteArray, log);
    QFETCH(int, limit);
    QFETCH(QVariant, expected);
    const QUuid id = QUuid::createUuid();
    writeFileAtomically(QuickTaskStore::rawLogURL(id), log);
    const auto excerpt = QuickTaskStore::recentStderrExcerpt(id, limit);
    if (expected.isNull())
        QCOMPARE(excerpt, std::nullopt);
    else
        QCOMPARE(excerpt, std::optional(expected.toString()));
}

// The excerpt of a 300 MB raw log, taken in a child process whose address space may grow by
// 64 MB at most: reading the whole log would need several times that.
void QuickTaskRecordsTest::stderrExcerptOfAHugeLogUnderAMemoryLimit()
{
    const QUuid id = QUuid::createUuid();
    {
        QFile log(QuickTaskStore::rawLogURL(id));
        QVERIFY(log.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; i < 4096; ++i)
            block += "[stdout] " + QByteArray(246, 'x') + '\n'; // 1 MiB of answer lines
        for (int i = 0; i < 300; ++i)
            QVERIFY(log.write(block) == block.size());
        log.write("[stderr] one\n[stderr] two\n");
        // A 200 KiB stdout line between "two" and "three" checks that the reader still finds the
        // last stderr line past a long non-matching one.
        log.write(QByteArray(200 * 1024, 'o') + '\n'); // an answer line after the diagnostics
        log.write("[stderr] three\n");
    }
    int channel[2];
    QVERIFY(::pipe(channel) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        // The first statm field is the current address-space size in pages. The limit adds 64 MiB
        // to it. If statm cannot be read, pages stays 0 and the limit is 64 MiB in total.
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + 64 * 1024 * 1024;
        const rlimit memory{limit, limit};
        ::setrlimit(RLIMIT_AS, &memory);
        const QByteArray excerpt =
            QuickTaskStore::recentStderrExcerpt(id, 3).value_or(QStringLiteral("(none)")).toUtf8();
        // The excerpt goes back through the pipe. The child's exit code is 0 only when the whole
        // excerpt was written and 2 on a short write. A failed allocation under the limit ends the
        // child some other way.
        const bool written = ::write(channel[1], excerpt.constData(), size_t(excerpt.size())) == excerpt.size();
        ::_exit(written ? 0 : 2);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[256];
    // The parent closed its copy of the write end first, so read returns 0 once the child exits.
    // Otherwise the loop would never end.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the excerpt needed more memory than allowed");
    QCOMPARE(answer, QByteArray("one | two | three"));
    QFile::remove(QuickTaskStore::rawLogURL(id));
}

void QuickTaskRecordsTest::transcriptTextCutsToByteLimit_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("exactly the limit") << QByteArray("abcdef") << 6 << QVariant("abcdef");
    // The last limit bytes are kept, and a marker line is placed in front when anything was cut:
    // "abcdefg" with 6 keeps "bcdefg".
    QTest::newRow("one byte more") << QByteArray("abcdefg") << 6 << QVariant("[Earlier transcript omitted]\nbcdefg");
    QTest::newRow("cut inside a character")
        << QByteArray("x\xc3\xa9y") << 2 << QVariant(QStringLiteral("[Earlier transcript omitted]\n\uFFFDy"));
    // A negative limit keeps no bytes, so only the marker remains.
    QTest::newRow("negative limit") << QByteArray("abc") << -1 << QVariant("[Earlier transcript omitted]\n");
    QTest::newRow("empty file") << QByteArray() << 10 << QVariant();
}

void QuickTaskRecordsTest::transcriptTextCutsToByteLimit()
{
    QFETCH(QByteArray, content);
    QFETCH(int, limit);
    QFETCH(QVariant, expected);
    const QUuid id = QUuid::createUuid();
    writeFileAtomically(QuickTaskStore::transcriptURL(id), content);
    const auto text = QuickTaskStore::transcriptText(id, limit);
    if (expected.isNull())
        QCOMPARE(text, std::nullopt);
    else
        QCOMPARE(text, std::optional(expected.toString()));
    // A missing transcript gives std::nullopt, just like the empty file.
    QCOMPARE(QuickTaskStore::transcriptText(QUuid::createUuid(), limit), std::nullopt);
}

void QuickTaskRecordsTest::appendCreatesAndAppends()
{
    const QUuid id = QUuid::createUuid();
    // appendRawLine creates the log on first use and adds a "[stdout] " or "[stderr] " tag and a
    // newline. It keeps the text's leading spaces and writes UTF-8.
    QuickTaskStore::appendRawLine(QStringLiteral("  indented é"), id, QuickTaskStream::StandardOutput);
    QuickTaskStore::appendRawLine(QStringLiteral("oops"), id, QuickTaskStream::StandardError);
    QCOMPARE(readWholeFile(QuickTaskStore::rawLogURL(id)), QByteArray("[stdout]   indented \xc3\xa9\n[stderr] oops\n"));
}

void QuickTaskRecordsTest::appendThatCannotOpenLeavesTheFileAlone()
{
    // A running program's file cannot be opened for writing (ETXTBSY), even by root: the
    // append must drop its text rather than replace the file with it.
    const QString busy = m_data.filePath(QStringLiteral("busy-sleep"));
    // The copy lives inside the test home, so running it and failing to append to it touch nothing
    // outside.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), busy));
    const QByteArray before = readWholeFile(busy);
    QProcess process;
    process.start(busy, {QStringLiteral("30")});
    QVERIFY(process.waitForStarted());
    QuickTaskStore::append(QStringLiteral("line\n"), busy);
    process.kill();
    process.waitForFinished();
    // The file's bytes are compared before and after. An append that fell back to rewriting the
    // file would change them.
    QCOMPARE(readWholeFile(busy), before);
}

void QuickTaskRecordsTest::initializeAndRemoveFiles()
{
    const QUuid id = QUuid::createUuid();
    writeFileAtomically(QuickTaskStore::transcriptURL(id), "old");
    // initializeFiles empties an existing transcript and creates an empty raw log. The transcript
    // file is named from uuidText(id) plus ".txt".
    QuickTaskStore::initializeFiles(id);
    QCOMPARE(readWholeFile(QuickTaskStore::transcriptURL(id)), QByteArray());
    QCOMPARE(readWholeFile(QuickTaskStore::rawLogURL(id)), QByteArray());
    QCOMPARE(QFileInfo(QuickTaskStore::transcriptURL(id)).fileName(), uuidText(id) + ".txt");
    QuickTaskStore::removeFiles(id);
    QVERIFY(!QFile::exists(QuickTaskStore::transcriptURL(id)));
    QVERIFY(!QFile::exists(QuickTaskStore::rawLogURL(id)));
    QuickTaskStore::removeFiles(id); // already gone: no error
}

QTEST_GUILESS_MAIN(QuickTaskRecordsTest)
#include "tst_quicktaskrecords.moc"
