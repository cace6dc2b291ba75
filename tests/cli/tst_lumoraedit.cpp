// SPDX-License-Identifier: MIT
// The real lumora-edit against a responder that stands in for the application (it owns
// "zq.lumora", observes the notifications and answers through the queue). Runs on a session
// bus of its own; every test gets its own data, config, home and temporary folders.
#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QStringDecoder>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lumora;

namespace {

// The outcome of one lumora-edit run. exitCode stays -1, with out and err empty, when the run did
// not end within its timeout. finish also stores -1 when the process did not exit normally, so a
// crash never looks like a status.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Built programs are found under LUMORA_TEST_BINARY_DIR. When that variable is unset, the path is
// taken relative to the current directory.
QString binary(const char *relative)
{
    return QDir(qEnvironmentVariable("LUMORA_TEST_BINARY_DIR")).filePath(QString::fromLatin1(relative));
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike.
// startedResponderPid relies on this to yield 0 when no pid file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can name files in folders that do not exist yet. A
// short write counts as failure.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Signal 0 only checks that the process exists. Pids of 0 or less are refused because kill would
// then address a process group or every process. A process owned by another user makes kill fail,
// so it counts as not alive.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Expected byte for byte on stderr when lumora-edit gets no arguments.
const QByteArray usage = "Usage:\n  lumora-edit <file-path>\n  lumora-edit --debug-window-frame preferences\n";
// Expected as the whole of stderr when no frame answer arrives before the tool gives up.
const QByteArray timedOut = "Timed out waiting for Lumora to report the requested window frame.\n";

// The object lumora-edit must print for the responder's frame answer, with the same numbers the
// responder writes. screenVisibleFrame is present only when the window is on a screen, matching
// the responder's "answer-offscreen" mode.
QJsonObject expectedFrame(bool onScreen)
{
    auto rect = [](double x, double y, double w, double h) {
        return QJsonObject{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    QJsonObject answer{{"target", "preferences"},
                       {"windowNumber", 4242},
                       {"frame", rect(100, 200, 640, 480)},
                       {"contentFrame", rect(100, 200, 640, 452)}};
    if (onScreen)
        answer.insert("screenVisibleFrame", rect(0, 0, 1280, 776));
    return answer;
}

} // namespace

// Each test runs the built lumora-edit as a child process against a fresh TestHome. The responder
// is either started here with startResponder, or left for the tool to start through
// LUMORA_APP_PATH. Results are judged from the tool's exit status and output, the queue folders
// under the data folder, and the files the responder logs.
class TestLumoraEdit final : public QObject {
    Q_OBJECT

private:
    // Rebuilt in init and destroyed in cleanup, so no file or folder survives from one test to the
    // next.
    std::unique_ptr<lumora::test::TestHome> m_root;
    // The TestHome environment plus TMPDIR, LUMORA_APP_PATH and LUMORA_RESPONDER_LOG. It is
    // copied, never changed, for each responder and tool started.
    QProcessEnvironment m_environment;
    // Null when the test lets lumora-edit start the responder itself. That responder is not our
    // child, and cleanup stops it by the pid it logged.
    std::unique_ptr<QProcess> m_responder;
    // Files given chattr +i as root. cleanup lifts the flag before TestHome removes the tree,
    // because an immutable file cannot be deleted.
    QStringList m_immutableFiles;
    // Cleared in cleanup, so resource limits set by one test never reach the tools of the next.
    std::function<void()> m_toolSetup; // run in the tool's process before it starts

    // Every test file lives under the TestHome root.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    // The folder where lumora-edit keeps its queue folders under the test's data folder.
    QString dataFolder() const { return path(QStringLiteral("data/Lumora")); }
    // The same folder the responder gets as LUMORA_RESPONDER_LOG.
    QString logFolder() const { return path(QStringLiteral("log")); }

    // Only files are listed. A queue folder that was never created gives an empty list and so
    // counts as empty.
    QStringList queueFiles(const QString &folder) const
    {
        return QDir(QDir(dataFolder()).filePath(folder)).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // Checks all four queue folders. A failing QVERIFY2 returns only from this helper, but the
    // failure is still recorded against the running test.
    void verifyQueueEmpty() const
    {
        for (const char *folder : {"Requests", "Responses", "CompletedRequests", "MalformedRequests"})
            QVERIFY2(queueFiles(QString::fromLatin1(folder)).isEmpty(), folder);
    }

    // The responder started by lumora-edit, if any.
    qint64 startedResponderPid() const { return readAll(QDir(logFolder()).filePath("pid")).trimmed().toLongLong(); }

    // Each line reads as name, tab, object.
    QList<QByteArray> notificationLog() const
    {
        // A missing log gives one empty line here.
        QList<QByteArray> lines = readAll(QDir(logFolder()).filePath("notifications")).split('\n');
        // Removing empty entries drops the piece after the final newline, and makes a missing log
        // an empty list.
        lines.removeAll(QByteArray());
        return lines;
    }

    // The one request that the responder saw.
    ComposerRequest seenRequest() const
    {
        // The responder copies each request it handles into this folder as <id>.json.
        const QDir folder(QDir(logFolder()).filePath("requests"));
        const QStringList files = folder.entryList(QDir::Files);
        // With none or several requests logged, a default request is returned, so the caller's
        // comparisons fail rather than check an arbitrary one.
        if (files.size() != 1)
            return {};
        // Decodes the copy taken before the responder answered, so the request's fields can be
        // checked after the queue has been cleared.
        return ComposerRequest::fromJson(JsonCoding::decodeObject(readAll(folder.filePath(files.first()))));
    }

    // Entries in settings override the shared environment for this responder only. Its stderr goes
    // straight to the test's output.
    void startResponder(const QMap<QString, QString> &settings)
    {
        QProcessEnvironment environment = m_environment;
        for (auto it = settings.begin(); it != settings.end(); ++it)
            environment.insert(it.key(), it.value());
        // Replaces any earlier responder object. Tests start at most one responder each.
        m_responder = std::make_unique<QProcess>();
        m_responder->setProcessEnvironment(environment);
        m_responder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started without arguments, as lumora-edit starts it. All of its configuration comes from
        // the environment.
        m_responder->start(binary("tests/cli/lumora-test-responder"), {});
        QVERIFY(m_responder->waitForStarted());
        // Ready once it owns the name and observes (it writes its pid after both).
        QTRY_VERIFY_WITH_TIMEOUT(startedResponderPid() == m_responder->processId(), 10000);
    }

    // A null value in settings removes that variable, for example to run without DISPLAY or
    // DBUS_SESSION_BUS_ADDRESS, while an empty string would set it to empty. Returns at once,
    // without waiting for the tool to start or finish.
    std::unique_ptr<QProcess> startTool(const QStringList &arguments, const QMap<QString, QString> &settings = {},
                                        const QString &workingDirectory = {})
    {
        QProcessEnvironment environment = m_environment;
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            if (it.value().isNull())
                environment.remove(it.key());
            else
                environment.insert(it.key(), it.value());
        }
        // Owned by the caller. finish must be called on it before it is destroyed.
        auto tool = std::make_unique<QProcess>();
        tool->setProcessEnvironment(environment);
        // The default working directory is "work", so relative paths and the request's cwd resolve
        // there.
        tool->setWorkingDirectory(workingDirectory.isEmpty() ? path("work") : workingDirectory);
        // The modifier runs in the forked child before exec, so limits or signal settings it makes
        // apply to lumora-edit only.
        if (m_toolSetup)
            tool->setChildProcessModifier(m_toolSetup);
        tool->start(binary("cli/lumora-edit"), arguments);
        return tool;
    }

    // Waits up to timeoutMs, which is 60 s by default. Output is read only after the process
    // ended.
    ToolRun finish(QProcess &tool, int timeoutMs = 60000)
    {
        ToolRun run;
        // The tool may have ended while an earlier wait ran the event loop: waitForFinished
        // would then report a failure.
        const bool ended = tool.state() == QProcess::NotRunning ? tool.error() != QProcess::FailedToStart
                                                                : tool.waitForFinished(timeoutMs);
        // On timeout, the tool is killed and reaped, and the run keeps exitCode -1 with no output.
        if (!ended) {
            tool.kill();
            tool.waitForFinished();
            return run;
        }
        // Only a normal exit gives a status. A tool that ends by exiting with 128 plus a signal
        // number gets through; one killed by the signal does not.
        run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        run.out = tool.readAllStandardOutput();
        run.err = tool.readAllStandardError();
        return run;
    }

    // Blocks until the tool ends or finish's timeout passes.
    ToolRun runTool(const QStringList &arguments, const QMap<QString, QString> &settings = {},
                    const QString &workingDirectory = {})
    {
        auto tool = startTool(arguments, settings, workingDirectory);
        return finish(*tool);
    }

    // A file that not even root may replace: read-only, and immutable when we are root.
    bool makeUnwritable(const QString &file)
    {
        // Without write bits, a non-root user cannot replace or rewrite the file's contents.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        // Root ignores permission bits, so only the immutable flag stops root.
        if (::geteuid() != 0)
            return true;
        // When chattr fails, for example on a file system without that flag, false is returned and
        // the caller skips the test.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file}) != 0)
            return false;
        // Remembered so that cleanup can lift the flag.
        m_immutableFiles.append(file);
        return true;
    }

private Q_SLOTS:
    // Checks the preconditions every test shares: a built tool, and a session bus to register the
    // responder's name on.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(binary("cli/lumora-edit")).isExecutable(), "lumora-edit is not built");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "the test needs a session bus");
    }

    // Every test gets fresh data, config, home, temporary, working and log folders under a new
    // root.
    void init()
    {
        m_root = std::make_unique<lumora::test::TestHome>();
        QVERIFY(m_root->isValid());
        for (const char *folder : {"data", "config", "home", "tmp", "work", "log"})
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
        m_environment = m_root->environment();
        // The tool's temporary files, such as diagnostic answer files, land in a folder the tests
        // can list.
        m_environment.insert("TMPDIR", path("tmp"));
        // When nobody owns the name on the bus, lumora-edit starts this program, so the responder
        // doubles as the application.
        m_environment.insert("LUMORA_APP_PATH", binary("tests/cli/lumora-test-responder"));
        // Also inherited by a responder that the tool starts, so both kinds of responder log to
        // the same place.
        m_environment.insert("LUMORA_RESPONDER_LOG", logFolder());
    }

    // Stops the responders in both cases, then tears the root down.
    void cleanup()
    {
        // Gets up to 5 s to exit after SIGTERM.
        if (m_responder) {
            m_responder->terminate();
            m_responder->waitForFinished(5000);
            m_responder.reset();
        }
        // A responder that lumora-edit started is not our child.
        if (const qint64 pid = startedResponderPid(); processAlive(pid))
            ::kill(pid_t(pid), SIGTERM);
        // Must come before m_root.reset, which cannot delete immutable files.
        for (const QString &file : std::as_const(m_immutableFiles))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file});
        m_immutableFiles.clear();
        // Clears the modifier so the next test's tools start with default limits.
        m_toolSetup = nullptr;
        // Deletes the whole test tree.
        m_root.reset();
    }

    // Each row holds the file's bytes before and the text the responder submits. After the run,
    // the file must hold exactly the submitted bytes.
    void submittedTextIsWrittenBackExactly_data()
    {
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<QByteArray>("submitted");

        QByteArray big;
        QByteArray bigEdited;
        // Grows until the file reaches at least 5 MiB. bigEdited grows line for line alongside it
        // with different text and line ends.
        for (int i = 0; big.size() < 5 * 1024 * 1024; ++i) {
            big += "Zeile " + QByteArray::number(i) + " — ünïcödé ✓\r\n";
            bigEdited += "line " + QByteArray::number(i) + " edited 日本語\n";
        }
        QTest::newRow("UTF-8") << QByteArray("Grüße\n") << QByteArray("naïve café — 日本語 🚀\n");
        QTest::newRow("CRLF kept") << QByteArray("a\r\nb\r\n") << QByteArray("line one\r\nline two\r\n");
        QTest::newRow("no final newline") << QByteArray("draft") << QByteArray("final answer");
        // A submitted empty text must leave an empty file, not the old one.
        QTest::newRow("submitted empty") << QByteArray("something\n") << QByteArray();
        QTest::newRow("empty file") << QByteArray() << QByteArray("from nothing");
        QTest::newRow("5 MB") << big << bigEdited;
        // Split into two literals because the hex escape would otherwise swallow the following "d"
        // and "e", both of which are hex digits.
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF"
                                                            "draft")
                                              << QByteArray("\xEF\xBB\xBF"
                                                            "edited");
    }

    // Round-trips each row through the tool and the responder's submit-file reply.
    void submittedTextIsWrittenBackExactly()
    {
        QFETCH(QByteArray, initial);
        QFETCH(QByteArray, submitted);
        const QString file = path("work/prompt.md");
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(file, initial));
        QVERIFY(writeAll(answer, submitted));
        // The responder reads the answer file with a leading byte-order mark kept as text, so the
        // BOM row expects it back in the file.
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});

        const ToolRun run = runTool({file});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        // No output on stdout in edit mode.
        QCOMPARE(run.out, QByteArray()); // edit mode prints nothing
        QVERIFY(readAll(file) == submitted);
        // The same decoding the responder uses, so the request's text is compared with the file as
        // the tool should have read it.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QVERIFY(seenRequest().initialText == QString(decoder.decode(initial)));
        // After a submitted answer, no request, response, completed or malformed file may be left.
        verifyQueueEmpty();
    }

    // Each row names the same file differently. The tool must resolve every one of them to the
    // same absolute path.
    void requestDescribesTheFileAndItsOrigin_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("tilde") << QStringList{"~/notes/prompt.md"};
        QTest::newRow("relative with ..") << QStringList{"../home/notes/./prompt.md"};
        // "@" stands for the test root and is replaced in the test.
        QTest::newRow("absolute with ..") << QStringList{"@/work/../home//notes/prompt.md"};
        // Arguments after the first path are ignored, even one that looks like the debug option.
        QTest::newRow("extra arguments ignored") << QStringList{"~/notes/prompt.md", "more", "--debug-window-frame"};
    }

    void requestDescribesTheFileAndItsOrigin()
    {
        QFETCH(QStringList, arguments);
        // Makes the absolute row point into this test's root.
        arguments.replaceInStrings("@", m_root->path());
        QVERIFY(writeAll(path("home/notes/prompt.md"), "text"));
        startResponder({{"LUMORA_RESPONDER_REPLY", "cancel"}});

        // A second of slack before the run, so a createdAt stored at coarser precision still falls
        // inside the window.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const ToolRun run = runTool(arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);

        const ComposerRequest request = seenRequest();
        QCOMPARE(request.filePath, path("home/notes/prompt.md"));
        // cwd is the tool's working directory, which startTool sets to "work".
        QCOMPARE(request.cwd, path("work"));
        QCOMPARE(request.initialText, QStringLiteral("text"));
        QVERIFY(request.createdAt >= before && request.createdAt <= QDateTime::currentDateTimeUtc());
        // One wake-up, naming the request.
        const QList<QByteArray> lines = notificationLog();
        QCOMPARE(lines.size(), 1);
        // The notification's object is the request id in uuidText form.
        QCOMPARE(lines.first(), "zq.lumora.request-created\t" + uuidText(request.id).toUtf8());
    }

    // zsh's edit-command-line leaves one line terminator that is not part of the command.
    void zshTemporaryFileLosesOneLineTerminator_data()
    {
        // The column names the place, and the test maps it to a folder.
        QTest::addColumn<QString>("folder"); // "/tmp", "TMPDIR" or "other"
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");

        QTest::newRow("/tmp, LF") << "/tmp"
                                  << "zsh" << QByteArray("echo hi\n") << "echo hi";
        QTest::newRow("/tmp, CRLF") << "/tmp"
                                    << "zsh" << QByteArray("echo hi\r\n") << "echo hi";
        QTest::newRow("/tmp, two LF") << "/tmp"
                                      << "zsh" << QByteArray("a\n\n") << "a\n";
        QTest::newRow("/tmp, none") << "/tmp"
                                    << "zsh" << QByteArray("a") << "a";
        QTest::newRow("/tmp, lone CR kept") << "/tmp"
                                            << "zsh" << QByteArray("a\r") << "a\r";
        QTest::newRow("TMPDIR, upper case ZSH") << "TMPDIR"
                                                << "ZSH" << QByteArray("a\n") << "a";
        QTest::newRow("zsh name elsewhere") << "other"
                                            << "zsh" << QByteArray("a\n") << "a\n";
        QTest::newRow("/tmp, other name") << "/tmp"
                                          << "bash" << QByteArray("a\n") << "a\n";
    }

    // Places a temporary file as the row describes, then checks the text the request carried and
    // the bytes written back.
    void zshTemporaryFileLosesOneLineTerminator()
    {
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);

        // "TMPDIR" means the test's tmp folder, which is what the tool sees as TMPDIR. "other" is
        // the working folder.
        const QString directory = folder == "/tmp" ? QStringLiteral("/tmp")
            : folder == "TMPDIR"                   ? path("tmp")
                                                   : path("work");
        // QTemporaryFile replaces XXXXXX with random characters and removes the file when the
        // object is destroyed.
        QTemporaryFile file(directory + "/" + prefix + "XXXXXX");
        QVERIFY(file.open());
        file.write(content);
        file.close();
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(answer, "edited"));
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});

        const ToolRun run = runTool({file.fileName()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(seenRequest().initialText, expected);
        // The stripped terminator is not restored: the file holds exactly "edited".
        QCOMPARE(readAll(file.fileName()), QByteArray("edited")); // nothing added on the way back
    }

    // A cancel leaves the file untouched, while a submit with no text empties it.
    void answersWithoutTextChangeNothingOrEmpty_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("untouched");
        QTest::newRow("cancelled: byte for byte as it was") << "cancel" << true;
        QTest::newRow("submitted without text: empty") << "submit-absent" << false;
    }

    // Checks the file's bytes and modification time after each kind of answer.
    void answersWithoutTextChangeNothingOrEmpty()
    {
        QFETCH(QString, reply);
        QFETCH(bool, untouched);
        const QString file = path("work/prompt.md");
        // CRLF, a leading space and a four-byte UTF-8 character, so that any rewrite would show up
        // in the bytes.
        const QByteArray original("keep me\r\n exactly \xF0\x9F\x99\x82");
        QVERIFY(writeAll(file, original));
        {
            QFile handle(file);
            QVERIFY(handle.open(QIODevice::ReadWrite));
            // Setting the modification time three days back means a rewrite during the run would
            // visibly change it. The handle closes at the end of the block, before the file is
            // measured.
            QVERIFY(handle.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
        }
        const QFileInfo before(file);
        startResponder({{"LUMORA_RESPONDER_REPLY", reply}});

        const ToolRun run = runTool({file});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        const QFileInfo after(file);
        if (untouched) {
            QCOMPARE(readAll(file), original);
            // Equal times show the tool did not touch the file at all after a cancel.
            QCOMPARE(after.lastModified(), before.lastModified());
        } else {
            QCOMPARE(readAll(file), QByteArray());
        }
        verifyQueueEmpty();
    }

    // Every row must fail with status 1, give exactly this message on stderr, and leave no trace.
    void argumentErrorsCreateNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("no arguments") << QStringList{} << usage;
        QTest::newRow("debug without target")
            << QStringList{"--debug-window-frame"}
            << QByteArray("Expected a debug window target after --debug-window-frame.\n");
        QTest::newRow("unknown target") << QStringList{"--debug-window-frame", "main"}
                                        << QByteArray("Unsupported debug window target: main\n");
        QTest::newRow("target is case-sensitive") << QStringList{"--debug-window-frame", "Preferences", "x"}
                                                  << QByteArray("Unsupported debug window target: Preferences\n");
        QTest::newRow("missing relative file")
            << QStringList{"missing.txt"} << QByteArray("File does not exist: missing.txt\n");
        // "@" is replaced by the test root. The tool expands "~" using the test home, root/home.
        QTest::newRow("missing file after tilde")
            << QStringList{"~/missing.txt"} << QByteArray("File does not exist: @/home/missing.txt\n");
        // "%user" becomes the real user's name. That user's home comes from the password database,
        // not from HOME.
        QTest::newRow("tilde with a user name uses that user's home")
            << QStringList{"~%user/lumora-missing.txt"}
            << QByteArray("File does not exist: %userhome/lumora-missing.txt\n");
        // When the user name is unknown, the path is reported as typed.
        QTest::newRow("tilde with an unknown user stays")
            << QStringList{"~no-such-user-here/x"} << QByteArray("File does not exist: ~no-such-user-here/x\n");
        // Only a separate argument counts as the option, so the glued form is taken as a file
        // name.
        QTest::newRow("option glued to target is a path")
            << QStringList{"--debug-window-frame=preferences"}
            << QByteArray("File does not exist: --debug-window-frame=preferences\n");
    }

    // Fills in the placeholders, runs the tool, and checks the message, the status and that
    // nothing was created.
    void argumentErrorsCreateNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        // The password entry of the user running the tests supplies the name and home for the
        // "~user" row.
        const passwd *me = ::getpwuid(::getuid());
        QVERIFY(me);
        arguments.replaceInStrings("%user", QString::fromLocal8Bit(me->pw_name));
        message.replace("%userhome", me->pw_dir);
        message.replace("@", m_root->path().toUtf8());

        const ToolRun run = runTool(arguments);
        QCOMPARE(run.err, message);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        // Argument errors end before the queue's data folder is created.
        QVERIFY2(!QFileInfo::exists(dataFolder()), "no folder may be created for an argument error");
        // The responder writes its pid file on start, so its absence shows the application was not
        // started.
        QVERIFY2(!QFileInfo::exists(QDir(logFolder()).filePath("pid")), "the application must not be started");
    }

    // Each row gives a kind of path the tool cannot read as text, and part of the message it must
    // print.
    void unreadableFilesQueueNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder") << "folder"
                                  << "it is a folder";
        QTest::newRow("a socket (unreadable even for root)") << "socket"
                                                             << "Could not read";
        QTest::newRow("not UTF-8") << "latin1"
                                   << "not UTF-8 text";
    }

    // Creates the unreadable path, runs the tool, and checks for status 1, the message and an
    // empty queue.
    void unreadableFilesQueueNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString target = path("work/target");
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(target));
        } else if (kind == "latin1") {
            // Latin-1 bytes that are not valid UTF-8. The literal is split so that the hex escape
            // does not swallow the "e".
            QVERIFY(writeAll(target,
                             "Gr\xFC\xDF"
                             "e"));
        } else {
            // Binding a Unix socket to a path leaves a socket file there, which the tool must
            // refuse to read.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(target);
            // sun_path must also hold the terminating zero, which the zeroed address already
            // provides, hence the strict comparison.
            QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // Creates the socket file. It stays on disk after the descriptor is closed.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
        }

        const ToolRun run = runTool({target});
        QCOMPARE(run.exitCode, 1);
        // The full message is printed on failure to help diagnosis.
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QVERIFY(run.err.endsWith('\n'));
        // A file that cannot be read never reaches the queue.
        QCOMPARE(queueFiles("Requests"), QStringList());
        QVERIFY2(!QFileInfo::exists(QDir(logFolder()).filePath("pid")), "the application must not be started");
    }

    // The edited text must survive a file that cannot be written: the answer stays in the
    // queue and the message says where.
    void failedWriteBackKeepsTheAnswer()
    {
        // The file the tool will fail to write back.
        const QString file = path("work/locked.md");
        QVERIFY(writeAll(file, "original"));
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(answer, "the user's careful edit"));
        // The test cannot run as root where chattr does not work.
        if (!makeUnwritable(file))
            QSKIP("cannot make a file unwritable for root here (chattr)");
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});

        const ToolRun run = runTool({file});
        QCOMPARE(run.exitCode, 1);
        // The locked file still holds its old text.
        QCOMPARE(readAll(file), QByteArray("original"));

        const ComposerRequest request = seenRequest();
        // The response stays in the queue's Responses folder under the request id, and the message
        // must name that exact path.
        const QString responseFile = dataFolder() + "/Responses/" + uuidText(request.id) + ".json";
        QVERIFY2(
            QString::fromUtf8(run.err).contains(QStringLiteral("The edited text is kept in “%1”.").arg(responseFile)),
            run.err.constData());
        // The kept response still decodes and holds the whole edit.
        const ComposerResponse kept = ComposerResponse::fromJson(JsonCoding::decodeObject(readAll(responseFile)));
        QCOMPARE(kept.updatedText, QStringLiteral("the user's careful edit"));
    }

    // A disk that fills up while the text is written back: the user's file keeps its old text,
    // the answer stays in the queue and the tool says where, with status 1.
    void fullDiskKeepsTheFileAndTheAnswer()
    {
        // The text that must survive.
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "old text"));
        const QString answer = path("answer.txt");
        // 8192 bytes cannot be written under the 4096-byte file size limit set below.
        QVERIFY(writeAll(answer, QByteArray(8192, 'n')));
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});
        // Room for the request, not for the answer.
        m_toolSetup = [] {
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
            // the tool, so the tool has to handle it.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft limit of 4096 bytes, hard limit unlimited. It applies only in the tool's
            // process, through startTool's child modifier.
            const rlimit limit{4096, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };

        const ToolRun run = runTool({file});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(readAll(file), QByteArray("old text"));
        const QString responseFile = dataFolder() + "/Responses/" + uuidText(seenRequest().id) + ".json";
        QVERIFY2(
            QString::fromUtf8(run.err).contains(QStringLiteral("The edited text is kept in “%1”.").arg(responseFile)),
            run.err.constData());
        const ComposerResponse kept = ComposerResponse::fromJson(JsonCoding::decodeObject(readAll(responseFile)));
        QCOMPARE(kept.updatedText, QString(8192, QLatin1Char('n')));
        // No temporary or partial file may be left beside the user's file after the failed write.
        QCOMPARE(QDir(path("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"prompt.md"});
    }

    // A prompt file with a second name (a hard link) keeps it: both names see the answer.
    void writeBackKeepsOtherHardLinks()
    {
        // The hard link test shares one file between two names.
        const QString file = path("work/prompt.md");
        const QString other = path("elsewhere.md");
        QVERIFY(writeAll(file, "before"));
        // Both names now refer to the same inode. Writing back by replacing the file with a new
        // one would give prompt.md a new inode and leave elsewhere.md holding "before".
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(answer, "after"));
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});

        const ToolRun run = runTool({file});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readAll(file), QByteArray("after"));
        QCOMPARE(readAll(other), QByteArray("after"));
    }

    void startsTheApplicationWhenItIsNotRunning()
    {
        // The file that the tool will hand to the application it starts itself.
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "before"));
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(answer, "after"));

        // No responder is started here. The tool finds the name unowned and starts
        // LUMORA_APP_PATH, which inherits these settings. LUMORA_RESPONDER_ONCE makes it quit
        // after its one answer.
        const ToolRun run =
            runTool({file}, {{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}, {"LUMORA_RESPONDER_ONCE", "1"}});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readAll(file), QByteArray("after"));
        verifyQueueEmpty();
        // The started application lives on its own and ends when it wants to.
        const qint64 pid = startedResponderPid();
        QVERIFY(pid > 0);
        // The responder quits on its own after answering, so it must be gone within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 10000);
    }

    void applicationThatCannotStartIsAnError()
    {
        // The file whose request must be withdrawn.
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "text"));
        // A path that does not exist, so starting the application fails.
        const QString missing = path("nowhere/lumora");

        const ToolRun run = runTool({file}, {{"LUMORA_APP_PATH", missing}});
        QCOMPARE(run.exitCode, 1);
        // The message names the missing path and the variable it came from.
        QCOMPARE(run.err,
                 QStringLiteral("Could not start Lumora: “%1” (from LUMORA_APP_PATH) does not exist.\n")
                     .arg(missing)
                     .toUtf8());
        // Withdrawn: nobody waits for it any more, so no composer may show it later.
        verifyQueueEmpty();
        // The user's file keeps its text.
        QCOMPARE(readAll(file), QByteArray("text"));
    }

    // An application that this tool started and that ends (or never comes up) before it owns
    // its bus name: the tool says what the application said, withdraws and exits 1.
    void startedApplicationThatFailsIsReported_data()
    {
        // Each row holds a shell script that plays the application, and the message the tool must
        // print.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        // The script prints to stderr and exits before it could own the bus name.
        QTest::newRow("exits at once") << QByteArray("echo 'lumora: cannot open the X display \":99\"' >&2\nexit 1\n")
                                       << QStringLiteral("Lumora exited before it could show the request");
        // The script writes its pid where cleanup looks, then replaces itself with sleep, so $$ is
        // also the sleep's pid and cleanup can end it.
        QTest::newRow("never on the bus")
            << QByteArray(
                   "echo 'lumora: still starting' >&2\necho $$ > \"$LUMORA_RESPONDER_LOG/pid\"\nexec sleep 120\n")
            << QStringLiteral("Lumora did not come up on the session bus within 10 seconds");
    }

    // Runs the script as the application the tool starts, then checks the messages, the log and
    // the queue.
    void startedApplicationThatFailsIsReported()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        const QString starter = path("fails-to-start");
        QVERIFY(writeAll(starter, "#!/bin/sh\n" + script));
        // Owner-only execute rights are enough, since the tool runs as the same user.
        QVERIFY(QFile::setPermissions(starter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "text"));

        // Points the state folder into the test root, so the tool's log can be read at
        // state/lumora/lumora.log.
        const ToolRun run = runTool({file}, {{"LUMORA_APP_PATH", starter}, {"XDG_STATE_HOME", path("state")}});
        QCOMPARE(run.exitCode, 1);
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(err.contains(message) && err.contains(QStringLiteral("it was withdrawn")), run.err.constData());
        // The stderr line that the tool must pass on for this row.
        const QByteArray said = script.contains("X display") ? "cannot open the X display \":99\"" : "still starting";
        QVERIFY2(run.err.contains(said), run.err.constData());
        // The application's words must also reach the tool's log file.
        QVERIFY(readAll(path("state/lumora/lumora.log")).contains(said));
        verifyQueueEmpty();
        QCOMPARE(readAll(file), QByteArray("text"));
    }

    // Ctrl-C (or a closed terminal) while the tool waits: the request is withdrawn and the tool
    // ends with 128 + the signal's number, as a program ended by it would.
    void terminationSignalsWithdrawTheRequest_data()
    {
        // Each row gives a signal that the tool must handle by withdrawing the request.
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // Sends the signal while the tool waits, then checks the exit status and that the queue is
    // empty.
    void terminationSignalsWithdrawTheRequest()
    {
        QFETCH(int, signalNumber);
        // A silent responder never answers, so the tool keeps waiting until the signal arrives.
        startResponder({{"LUMORA_RESPONDER_REPLY", "silent"}});
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "text"));
        auto tool = startTool({file});
        // Waits until the request is queued, so the signal arrives while the tool waits rather
        // than during setup.
        QTRY_COMPARE_WITH_TIMEOUT(queueFiles("Requests").size(), 1, 60000);
        ::kill(pid_t(tool->processId()), signalNumber);
        const ToolRun run = finish(*tool);
        // On Linux: SIGINT 2 gives 130, SIGTERM 15 gives 143, and SIGHUP 1 gives 129. finish
        // counts this only if the tool exits by itself.
        QCOMPARE(run.exitCode, 128 + signalNumber);
        verifyQueueEmpty();
        QCOMPARE(readAll(file), QByteArray("text"));
    }

    // Without a session bus (ssh -X: a display but no bus) the tool never starts a bus of its
    // own: the D-Bus library would otherwise launch a private one that no desktop sees.
    void withoutASessionBusNoneIsStarted()
    {
        // Without a display there is nothing on which a bus could be announced, so the test cannot
        // tell anything.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display, where the D-Bus library would start a bus");
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "over ssh -X"));
        QVERIFY(QDir().mkpath(path("runtime")));
        // A null value removes DBUS_SESSION_BUS_ADDRESS. The private runtime folder keeps any bus
        // socket found there out of reach.
        auto tool = startTool({file}, {{"DBUS_SESSION_BUS_ADDRESS", QString()}, {"XDG_RUNTIME_DIR", path("runtime")}});
        QByteArray err;
        // Each read drains stderr, so the output is gathered across polls until the message
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT((err += tool->readAllStandardError()).contains("no D-Bus session bus"), 60000);
        // The tool reports the missing bus but keeps waiting.
        QCOMPARE(tool->state(), QProcess::Running);
        QCOMPARE(queueFiles("Requests").size(), 1);
        // A bus started for the user would leave files under home/.dbus.
        QVERIFY2(!QFileInfo::exists(path("home/.dbus")), "a bus was started for the tool");
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_DBUS_SESSION_BUS_ADDRESS")});
        QVERIFY(xprop.waitForFinished(60000));
        // A started bus would have put its "unix:" address on the root window.
        QVERIFY2(!xprop.readAllStandardOutput().contains("unix:"), "a bus was started and announced on the display");
        // The tool would wait forever, so it is killed here.
        tool->kill();
        tool->waitForFinished(60000);
    }

    // Over ssh, say: nothing can be woken, but the request is queued and the tool waits for
    // whoever answers it.
    void withoutASessionBusTheRequestWaitsInTheQueue()
    {
        // The file that will be answered once a responder appears.
        const QString file = path("work/prompt.md");
        QVERIFY(writeAll(file, "over ssh"));
        const QString answer = path("answer.txt");
        QVERIFY(writeAll(answer, "answered later"));

        auto tool =
            startTool({file}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus")}, {"DISPLAY", QString()}});
        QTRY_COMPARE_WITH_TIMEOUT(queueFiles("Requests").size(), 1, 10000);
        // Half a second more shows that the tool stays waiting rather than failing once its
        // request is queued.
        QTest::qWait(500);
        QCOMPARE(tool->state(), QProcess::Running);
        // The pid file shows whether the application was started.
        QVERIFY2(!QFileInfo::exists(QDir(logFolder()).filePath("pid")), "nothing can be started without a bus");

        // The responder scans the queue when it starts, which is how it finds a request made
        // before it existed.
        startResponder({{"LUMORA_RESPONDER_REPLY", "submit-file:" + answer}});
        const ToolRun run = finish(*tool);
        QCOMPARE(run.exitCode, 0);
        // The warning printed earlier is still part of the run's stderr.
        QVERIFY2(run.err.contains("no D-Bus session bus"), run.err.constData());
        QCOMPARE(readAll(file), QByteArray("answered later"));
        verifyQueueEmpty();
    }

    void manyToolsAtOnceEachGetTheirOwnAnswer()
    {
        // Fifty tools at once against one responder.
        constexpr int count = 50;
        // The suffix is appended to each request's own text, so every file's result proves it got
        // its own answer. For example, "prompt 7" becomes "prompt 7 ✓ answered".
        startResponder({{"LUMORA_RESPONDER_REPLY", QStringLiteral("submit-suffix: ✓ answered")}});
        std::vector<std::unique_ptr<QProcess>> tools;
        for (int i = 0; i < count; ++i) {
            const QString file = path(QStringLiteral("work/prompt-%1.md").arg(i));
            QVERIFY(writeAll(file, "prompt " + QByteArray::number(i)));
            // All tools start before any is awaited, so their requests overlap in the queue.
            tools.push_back(startTool({file}));
        }
        for (int i = 0; i < count; ++i) {
            // Each wait may take up to 120 s, as the responder answers one request after another.
            const ToolRun run = finish(*tools[size_t(i)], 120000);
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QCOMPARE(readAll(path(QStringLiteral("work/prompt-%1.md").arg(i))),
                     "prompt " + QByteArray::number(i) + " ✓ answered");
        }
        // Checked only after every tool has finished.
        verifyQueueEmpty();
    }

    // Each row gives the responder's frame mode, whether the test starts the responder first, and
    // whether the answer has a screen rectangle.
    void diagnosticAnswerIsOneCompactJsonLine_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("alreadyRunning");
        QTest::addColumn<bool>("onScreen");
        QTest::newRow("running") << "answer" << true << true;
        QTest::newRow("window on no screen") << "answer-offscreen" << true << false;
        // The tool starts the responder itself, which answers 3000 ms after the first question.
        // Later questions are not scheduled again.
        QTest::newRow("started, answers after 3 s") << "answer-after:3000" << false << true;
    }

    // The tool must print the responder's frame as one line of compact JSON.
    void diagnosticAnswerIsOneCompactJsonLine()
    {
        QFETCH(QString, mode);
        QFETCH(bool, alreadyRunning);
        QFETCH(bool, onScreen);
        // Passed to both the test's responder and the tool, whose environment a responder started
        // by the tool inherits.
        const QMap<QString, QString> settings{{"LUMORA_RESPONDER_FRAME", mode}, {"LUMORA_RESPONDER_ONCE", "1"}};
        if (alreadyRunning)
            startResponder(settings);

        const ToolRun run = runTool({"--debug-window-frame", "preferences"}, settings);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.endsWith('\n'));
        // Exactly one newline, and it comes at the end.
        QCOMPARE(run.out.count('\n'), 1);
        QJsonParseError error;
        const QJsonDocument printed = QJsonDocument::fromJson(run.out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Re-serializing compactly must give back exactly what was printed, so the output carries
        // no spaces or indentation.
        QCOMPARE(printed.toJson(QJsonDocument::Compact) + '\n', run.out); // compact
        QCOMPARE(printed.object(), expectedFrame(onScreen));
        // The question: no object, the target and where to answer.
        const QList<QByteArray> lines = notificationLog();
        QVERIFY(!lines.isEmpty());
        // The first question carries an empty object; the target and the answer path travel in its
        // user info.
        QCOMPARE(lines.first(), QByteArray("zq.lumora.debug-window-request\t"));
        // The tool removes its answer file from TMPDIR after reading it.
        QCOMPARE(QDir(path("tmp")).entryList(QDir::Files), QStringList()); // the answer file is gone
    }

    // The responder writes JSON that lacks the frame fields; the tool must fail and delete that
    // file.
    void unusableDiagnosticAnswerIsRemoved()
    {
        startResponder({{"LUMORA_RESPONDER_FRAME", "garbage"}});
        const ToolRun run = runTool({"--debug-window-frame", "preferences"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(run.out, QByteArray());
        // Even a rejected answer file is removed from TMPDIR.
        QCOMPARE(QDir(path("tmp")).entryList(QDir::Files), QStringList());
    }

    // A silent responder sees the question several times before the tool gives up.
    void diagnosticQuestionIsRepeatedUntilItTimesOut()
    {
        startResponder({{"LUMORA_RESPONDER_FRAME", "silent"}});
        const ToolRun run = runTool({"--debug-window-frame", "preferences"});
        // Only the time-out message, nothing else.
        QCOMPARE(run.err, timedOut);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        const QList<QByteArray> lines = notificationLog();
        // Between 2 and 29 questions in total. The count is printed on failure.
        QVERIFY2(lines.size() >= 2 && lines.size() <= 29, QByteArray::number(lines.size()).constData());
        // Every repetition is the same question with an empty object.
        for (const QByteArray &line : lines)
            QCOMPARE(line, QByteArray("zq.lumora.debug-window-request\t"));
    }
};

// Runs with a QCoreApplication, with no GUI, which is enough for QProcess and the timers the tests
// use.
QTEST_GUILESS_MAIN(TestLumoraEdit)
#include "tst_lumoraedit.moc"
