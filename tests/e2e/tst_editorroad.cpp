// SPDX-License-Identifier: MIT
// The editor road with the real programs: lumora and lumora-edit on the session bus, an xterm
// on the X display under openbox, keys typed through XTest (xdotool).
#include "EndToEnd.h"

#include "lumora/AtomicFile.h"
#include "lumora/JsonCoding.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;

using EndToEnd::environmentPath;
using EndToEnd::lumoraOnTheBus;
using EndToEnd::waitUntil;
using EndToEnd::xdotool;

class EditorRoadTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void submittedTextGoesBackIntoTheFileAndFocusToTheTerminal();
    void cancelLeavesTheFileUnchanged();
    void textComesBackByteForByte_data();
    void textComesBackByteForByte();
    void waitingToolsAreShownOneAfterAnother();
    void malformedRequestsAreQuarantinedLoggedAndCancelled();
    void aToolWhoseRequestIsUnreadableGetsCancelled();
    void hostileQueueEntriesAreQuarantinedOnce();
    void everythingWrittenIsTheUsersOwn();
    void interruptedToolsComposerClosesAndTheNextShows();
    void untouchedComposerOfAWithdrawnToolKeepsNothing();
    void withoutADisplayTheToolSaysSo();
    void withoutASessionBusLumoraStartsNone();
    void answersNobodyCollectedGoAtStart();
    void terminationSignalsAnswerEveryWaitingTool_data();
    void terminationSignalsAnswerEveryWaitingTool();
    void quitFromTheStatusMenuAnswersEveryWaitingTool();
    void aSecondStartGivesWay();

private:
    QProcessEnvironment environment() const;
    QString dataPath(const QString &relative) const { return m_home->data() + QStringLiteral("/Lumora/") + relative; }
    // The error log's entries; none while it has not been written.
    QJsonArray errorLog() const
    {
        const QString path = dataPath(QStringLiteral("Errors/errors.json"));
        return QFileInfo::exists(path) ? JsonCoding::decodeValue(readWholeFile(path)).toArray() : QJsonArray();
    }
    void startLumora();
    // Starts lumora-edit on the file inside an xterm titled `title`, once that xterm has the
    // focus (as when a user starts an assistant there); its exit status lands in `statusFile`.
    QProcess *startEditInTerminal(const QString &file, const QString &title);
    QProcess *startEdit(const QString &file);
    QString writePrompt(const QString &name, const QByteArray &text);
    QString exitStatusOf(const QString &file) const;
    // Every tool ended with status 0 and every file still holds its text.
    static void verifyAnsweredCancelled(const QList<QProcess *> &tools, const QList<QPair<QString, QByteArray>> &files);

    static QString activeWindow() { return xdotool({QStringLiteral("getactivewindow")}); }
    // The visible windows of class "zq.lumora": the composers (and the status item, where a
    // tray host embeds it).
    static QStringList composerWindows();
    static QString windowNamed(const QString &title);
    static void typeInto(const QString &window, const QString &text, const QString &finalKey);
    static QSize sizeOf(const QString &window);

    std::unique_ptr<lumora::test::TestHome> m_home;
    QProcess *m_lumora = nullptr;
    QList<QProcess *> m_children;
};

QProcessEnvironment EditorRoadTest::environment() const
{
    return EndToEnd::applicationEnvironment(*m_home);
}

void EditorRoadTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    QVERIFY(m_home->isValid());
    // A user whose shell already names an editor: Lumora does not offer its editor set-up.
    for (const char *startupFile : {".bashrc", ".zshrc", ".profile"}) {
        QFile file(m_home->home() + QLatin1Char('/') + QLatin1String(startupFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("export VISUAL=vi\n");
    }
    QVERIFY(!lumoraOnTheBus());
}

void EditorRoadTest::cleanup()
{
    for (QProcess *child : std::as_const(m_children)) {
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(3000);
        }
        delete child;
    }
    m_children.clear();
    if (m_lumora) {
        if (m_lumora->state() != QProcess::NotRunning) {
            m_lumora->kill();
            m_lumora->waitForFinished(3000);
        }
        delete m_lumora;
        m_lumora = nullptr;
    }
    // An application that a tool started itself is not our child: end it through its bus name.
    const auto started = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("zq.lumora"));
    if (started.isValid())
        ::kill(static_cast<pid_t>(started.value()), SIGTERM);
    // The bus name goes with the process.
    waitUntil([] { return !lumoraOnTheBus(); }, 5000);
}

void EditorRoadTest::startLumora()
{
    m_lumora = new QProcess;
    m_lumora->setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(EndToEnd::startLumora(*m_lumora, environment()));
}

QString EditorRoadTest::writePrompt(const QString &name, const QByteArray &text)
{
    const QString path = m_home->filePath(name);
    writeFileAtomically(path, text);
    return path;
}

QProcess *EditorRoadTest::startEditInTerminal(const QString &file, const QString &title)
{
    // The shell inside the xterm waits until its xterm is the active window, so that
    // lumora-edit sees the terminal as the frontmost application; the xterm stays open after
    // the tool has ended, as an assistant's would.
    const QString script = QStringLiteral(
        "trap '' INT; " // Ctrl-C is for the tool: the shell stays to note its status
        "for i in $(seq 200); do [ \"$(xdotool getactivewindow getwindowpid 2>/dev/null)\" = \"$PPID\" ] && break; "
        "sleep 0.05; done; \"$1\" \"$2\"; echo $? > \"$2.status\"; exec sleep 600");
    auto *xterm = new QProcess;
    m_children.append(xterm);
    xterm->setProcessEnvironment(environment());
    xterm->start(QStringLiteral("xterm"),
                 {QStringLiteral("-T"), title, QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                  QStringLiteral("sh"), environmentPath("LUMORA_E2E_EDIT"), file});
    return xterm;
}

QProcess *EditorRoadTest::startEdit(const QString &file)
{
    auto *edit = new QProcess;
    m_children.append(edit);
    edit->setProcessEnvironment(environment());
    edit->start(environmentPath("LUMORA_E2E_EDIT"), {file});
    return edit;
}

void EditorRoadTest::verifyAnsweredCancelled(const QList<QProcess *> &tools,
                                             const QList<QPair<QString, QByteArray>> &files)
{
    for (QProcess *tool : tools) {
        QVERIFY(tool->waitForFinished(180000));
        QCOMPARE(tool->exitCode(), 0);
    }
    for (const auto &[file, text] : files)
        QCOMPARE(readWholeFile(file), text);
}

QString EditorRoadTest::exitStatusOf(const QString &file) const
{
    QFile status(file + QStringLiteral(".status"));
    return status.open(QIODevice::ReadOnly) ? QString::fromUtf8(status.readAll()).trimmed() : QString();
}

QStringList EditorRoadTest::composerWindows()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QStringLiteral("^zq\\.lumora$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString EditorRoadTest::windowNamed(const QString &title)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QLatin1Char('^') + title + QLatin1Char('$')})
        .section(QLatin1Char('\n'), 0, 0);
}

QSize EditorRoadTest::sizeOf(const QString &window)
{
    // "WIDTH=24" and "HEIGHT=24" among the shell-style lines.
    QSize size;
    for (const QString &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            size.setWidth(line.mid(6).toInt());
        if (line.startsWith(QLatin1String("HEIGHT=")))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

void EditorRoadTest::typeInto(const QString &window, const QString &text, const QString &finalKey)
{
    QVERIFY2(
        waitUntil([&] { return activeWindow() == window; }),
        qPrintable(QStringLiteral("active window %1 (%2), composer %3")
                       .arg(activeWindow(),
                            xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}), window)));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+End")});
    if (!text.isEmpty())
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), finalKey});
}

void EditorRoadTest::submittedTextGoesBackIntoTheFileAndFocusToTheTerminal()
{
    startLumora();
    const QString file = writePrompt(QStringLiteral("prompt.md"), "Fix the parser");
    startEditInTerminal(file, QStringLiteral("assistant-one"));
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString composer = composerWindows().first();
    const QString terminal = windowNamed(QStringLiteral("assistant-one"));
    QVERIFY(!terminal.isEmpty());
    // The composer takes the focus by itself.
    typeInto(composer, QStringLiteral(" and add tests"), QStringLiteral("ctrl+Return"));

    QVERIFY(waitUntil([&] { return exitStatusOf(file) == QLatin1String("0"); }));
    QCOMPARE(readWholeFile(file), QByteArray("Fix the parser and add tests"));
    QVERIFY(waitUntil([] { return composerWindows().isEmpty(); }));
    QVERIFY2(waitUntil([&] { return activeWindow() == terminal; }),
             qPrintable(QStringLiteral("active %1, terminal %2").arg(activeWindow(), terminal)));
    // Nothing of the request is left in the queue.
    QVERIFY(QDir(dataPath(QStringLiteral("Requests"))).isEmpty());
    QVERIFY(QDir(dataPath(QStringLiteral("Responses"))).isEmpty());
    QVERIFY(QDir(dataPath(QStringLiteral("CompletedRequests"))).isEmpty());
}

void EditorRoadTest::cancelLeavesTheFileUnchanged()
{
    startLumora();
    const QString file = writePrompt(QStringLiteral("prompt.md"), "Keep me\n");
    startEditInTerminal(file, QStringLiteral("assistant-cancel"));
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString terminal = windowNamed(QStringLiteral("assistant-cancel"));
    QVERIFY(!terminal.isEmpty());
    typeInto(composerWindows().first(), QStringLiteral("typed but cancelled"), QStringLiteral("Escape"));

    QVERIFY(waitUntil([&] { return exitStatusOf(file) == QLatin1String("0"); }));
    QCOMPARE(readWholeFile(file), QByteArray("Keep me\n"));
    QVERIFY(waitUntil([&] { return activeWindow() == terminal; }));
}

void EditorRoadTest::textComesBackByteForByte_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QString>("typed"); // at the end of the text, "\n" is Return
    QTest::addColumn<QByteArray>("expected");

    const QByteArray crlf = "first\r\nsecond\xc2\xa0x\r\n\tthird\r\n";
    // CR LF, a lone CR, LF, U+2029, U+2028.
    const QByteArray mixed = "a\r\nb\rc\nd\xe2\x80\xa9"
                             "e\xe2\x80\xa8"
                             "f";
    // A byte-order mark, U+FFFE, U+FDD0, U+FDD1, an emoji, a tab, a no-break space.
    const QByteArray unusual = "\xef\xbb\xbfx\xef\xbf\xbe\xef\xb7\x90\xef\xb7\x91\xf0\x9f\x98\x80\t\xc2\xa0y";
    QTest::newRow("CR LF and a no-break space, unedited") << crlf << "" << crlf;
    QTest::newRow("CR LF, lines typed end in CR LF") << crlf << "more\nlines" << crlf + "more\r\nlines";
    QTest::newRow("mixed breaks, unedited") << mixed << "" << mixed;
    QTest::newRow("mixed breaks, a typed line ends in LF") << mixed << "\ng" << mixed + "\ng";
    QTest::newRow("byte-order mark and unusual code points, unedited") << unusual << "" << unusual;
    QTest::newRow("byte-order mark and unusual code points, edited") << unusual << "z" << unusual + "z";
    // A text big enough that the composer shows its lines several to a paragraph.
    const QByteArray big = QByteArray("one of many lines\r\n").repeated(8000);
    QTest::newRow("big text, mixed breaks, unedited") << big + mixed << "" << big + mixed;
    QTest::newRow("big CR LF text, lines typed end in CR LF") << big + "last"
                                                              << "\nmore\nlines" << big + "last\r\nmore\r\nlines";
}

// What the user did not change goes back into the file byte for byte, through the real
// composer and keys typed into it.
void EditorRoadTest::textComesBackByteForByte()
{
    QFETCH(QByteArray, given);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);
    startLumora();
    const QString file = writePrompt(QStringLiteral("prompt.txt"), given);
    QProcess *tool = startEdit(file);
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString composer = composerWindows().first();
    const QStringList lines = typed.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        typeInto(composer, lines.at(i),
                 i + 1 < lines.size() ? QStringLiteral("Return") : QStringLiteral("ctrl+Return"));
    QVERIFY(tool->waitForFinished(180000));
    QCOMPARE(tool->exitCode(), 0);
    QCOMPARE(readWholeFile(file), expected);
}

void EditorRoadTest::waitingToolsAreShownOneAfterAnother()
{
    startLumora();
    QStringList files;
    for (int i = 1; i <= 3; ++i) {
        files.append(writePrompt(QStringLiteral("prompt-%1.md").arg(i), QStringLiteral("text %1").arg(i).toUtf8()));
        startEditInTerminal(files.last(), QStringLiteral("assistant-%1").arg(i));
        // Each request is queued before the next tool starts.
        QVERIFY(
            waitUntil([&] { return QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).size() == i; }));
    }
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
        const QString composer = composerWindows().first();
        // Other terminals opened meanwhile took the focus; give it to the composer as a user would.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), composer});
        typeInto(composer, QStringLiteral(" answered %1").arg(i), QStringLiteral("ctrl+Return"));
        const QString file = files.at(i - 1);
        QVERIFY(waitUntil([&] { return exitStatusOf(file) == QLatin1String("0"); }));
        // The composer showed this file's text: the answer is that text plus what was typed.
        QCOMPARE(readWholeFile(file), QStringLiteral("text %1 answered %1").arg(i).toUtf8());
        for (int later = i + 1; later <= 3; ++later)
            QCOMPARE(readWholeFile(files.at(later - 1)), QStringLiteral("text %1").arg(later).toUtf8());
        QVERIFY(waitUntil([&] { return !composerWindows().contains(composer); }));
    }
}

void EditorRoadTest::malformedRequestsAreQuarantinedLoggedAndCancelled()
{
    // Written while the application is not running: start-up goes through them. More than the
    // error log keeps, so that it has to drop the oldest.
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("Requests"))));
    QList<QUuid> ids;
    for (int i = 0; i < 105; ++i) {
        ids.append(QUuid::createUuid());
        writeFileAtomically(dataPath(QStringLiteral("Requests/") + ids.last().toString(QUuid::WithoutBraces).toUpper()
                                     + QStringLiteral(".json")),
                            "{\"id\": \"not a request\"");
    }
    startLumora();
    QVERIFY(waitUntil(
        [&] { return QDir(dataPath(QStringLiteral("MalformedRequests"))).entryList(QDir::Files).size() == 105; }));
    QVERIFY(QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).isEmpty());
    for (const QUuid &id : ids) {
        const QJsonObject response = JsonCoding::decodeObject(readWholeFile(dataPath(
            QStringLiteral("Responses/") + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json"))));
        QCOMPARE(response.value(QStringLiteral("disposition")).toString(), QStringLiteral("cancelled"));
        QVERIFY(!response.contains(QStringLiteral("updatedText")));
    }
    QVERIFY(composerWindows().isEmpty());
    const QJsonArray log = errorLog();
    QCOMPARE(log.size(), 100);
    for (const QJsonValue &entry : log) {
        QCOMPARE(entry[QStringLiteral("title")].toString(), QStringLiteral("Ignored malformed pending request."));
        QCOMPARE(entry[QStringLiteral("source")].toString(), QStringLiteral("Request Queue"));
        QVERIFY(entry[QStringLiteral("detail")].toString().contains(
            QStringLiteral("Wrote a cancellation response for the waiting CLI.")));
    }
}

void EditorRoadTest::aToolWhoseRequestIsUnreadableGetsCancelled()
{
    // lumora-edit queues its request and, finding no application, starts one. The program it
    // starts damages the request first, as a failing disk might, and then runs Lumora.
    const QString starter = m_home->filePath(QStringLiteral("damage-then-start"));
    writeFileAtomically(
        starter,
        QStringLiteral("#!/bin/sh\n"
                       "for f in \"$XDG_DATA_HOME\"/Lumora/Requests/*.json; do printf '{\"id\": 1' > \"$f\"; done\n"
                       "exec \"%1\"\n")
            .arg(environmentPath("LUMORA_E2E_APP"))
            .toUtf8());
    QVERIFY(QFile::setPermissions(starter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString file = writePrompt(QStringLiteral("prompt.md"), "untouched");
    QProcess tool;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LUMORA_APP_PATH"), starter);
    tool.setProcessEnvironment(env);
    tool.start(environmentPath("LUMORA_E2E_EDIT"), {file});
    QVERIFY(tool.waitForFinished(180000));
    QCOMPARE(tool.exitCode(), 0); // answered "cancelled"
    QCOMPARE(readWholeFile(file), QByteArray("untouched"));
    // The answer goes first, so that the tool ends even when the rest fails: the request is
    // moved aside and the log written after the tool may have ended.
    QVERIFY(waitUntil([&] { return !errorLog().isEmpty(); }));
    QCOMPARE(QDir(dataPath(QStringLiteral("MalformedRequests"))).entryList(QDir::Files).size(), 1);
    const QJsonArray log = errorLog();
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first()[QStringLiteral("detail")].toString().contains(
        QStringLiteral("Wrote a cancellation response for the waiting CLI.")));
    QVERIFY(composerWindows().isEmpty());
}

// Entries that other programs may leave in the queue, waiting when Lumora starts: it must
// stay responsive (a tool that comes next is shown and answered) and move each aside once.
void EditorRoadTest::hostileQueueEntriesAreQuarantinedOnce()
{
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("Requests"))));
    const QByteArray requests = QFile::encodeName(dataPath(QStringLiteral("Requests/")));
    auto uuidName = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json"; };
    QCOMPARE(::mkfifo((requests + uuidName()).constData(), 0600), 0);
    QCOMPARE(::symlink("/dev/zero", (requests + uuidName()).constData()), 0);
    const int huge = ::open((requests + uuidName()).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(huge >= 0);
    QCOMPARE(::ftruncate(huge, qint64(1) << 30), 0); // 1 GB, sparse
    ::close(huge);
    const int undecodable = ::open((requests + "queued-\xff.json").constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(undecodable >= 0);
    QCOMPARE(::write(undecodable, "{\"id\": 1", 8), 8);
    ::close(undecodable);
    QCOMPARE(::mkdir((requests + uuidName()).constData(), 0700), 0);

    startLumora();
    const QString file = writePrompt(QStringLiteral("prompt.md"), "Next");
    QProcess *tool = startEdit(file);
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString composer = composerWindows().first();
    typeInto(composer, QStringLiteral(" one"), QStringLiteral("ctrl+Return"));
    QVERIFY(tool->waitForFinished(180000));
    QCOMPARE(tool->exitCode(), 0);
    QCOMPARE(readWholeFile(file), QByteArray("Next one"));

    QVERIFY(QDir(dataPath(QStringLiteral("Requests"))).isEmpty());
    QCOMPARE(QDir(dataPath(QStringLiteral("MalformedRequests")))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                 .size(),
             5);
    const QJsonArray log = errorLog();
    QCOMPARE(log.size(), 5);
    for (const QJsonValue &entry : log)
        QCOMPARE(entry[QStringLiteral("title")].toString(), QStringLiteral("Ignored malformed pending request."));
}

// Prompts, answers and settings are private even under a umask that lets others read: every
// folder 0700 (also those an earlier version left open), every file 0600.
void EditorRoadTest::everythingWrittenIsTheUsersOwn()
{
    const QString config = m_home->config() + QStringLiteral("/lumora");
    for (const QString &folder : {dataPath(QStringLiteral("Requests")), config}) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(dataPath(QString())).constData(), 0755), 0);
    const mode_t previous = ::umask(022);
    startLumora();
    const QString file = writePrompt(QStringLiteral("prompt.md"), "Mine");
    QProcess *tool = startEdit(file);
    ::umask(previous);
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    typeInto(composerWindows().first(), QStringLiteral(" alone"), QStringLiteral("ctrl+Return"));
    QVERIFY(tool->waitForFinished(180000));
    QCOMPARE(readWholeFile(file), QByteArray("Mine alone"));

    QStringList checked;
    for (const QString &root : {dataPath(QString()), config}) {
        QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        QStringList paths{root};
        while (entries.hasNext())
            paths.append(entries.next());
        for (const QString &path : std::as_const(paths)) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(QString::number(info.st_mode & 0777, 8) + QLatin1Char(' ') + path,
                     QString::number(S_ISDIR(info.st_mode) ? 0700 : 0600, 8) + QLatin1Char(' ') + path);
            checked.append(path);
        }
    }
    QVERIFY(checked.contains(config + QStringLiteral("/defaults.json")));
    QVERIFY(checked.contains(dataPath(QStringLiteral("Errors"))));
}

// Ctrl-C in the terminal of a waiting tool (as when the user ends the assistant): its composer
// closes without an answer, what the user typed is kept, and the next request shows.
void EditorRoadTest::interruptedToolsComposerClosesAndTheNextShows()
{
    startLumora();
    const QString first = writePrompt(QStringLiteral("first.md"), "First");
    startEditInTerminal(first, QStringLiteral("assistant-first"));
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString composer = composerWindows().first();
    const QString second = writePrompt(QStringLiteral("second.md"), "Second");
    QProcess *waiting = startEdit(second);
    QVERIFY(waitUntil([&] { return QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).size() == 2; }));
    typeInto(composer, QStringLiteral(" typed"), QStringLiteral("End"));

    const QString terminal = windowNamed(QStringLiteral("assistant-first"));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), terminal});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+c")});
    QVERIFY(waitUntil([&] { return exitStatusOf(first) == QLatin1String("130"); }));
    QVERIFY(waitUntil([&] {
        const QStringList windows = composerWindows();
        return windows.size() == 1 && windows.first() != composer;
    }));
    QCOMPARE(readWholeFile(first), QByteArray("First"));
    const QDir kept(dataPath(QStringLiteral("WithdrawnRequests")));
    QCOMPARE(kept.entryList(QDir::Files).size(), 1);
    QCOMPARE(readWholeFile(kept.filePath(kept.entryList(QDir::Files).first())), QByteArray("First typed"));

    // The composer now open is the second tool's.
    const QString next = composerWindows().first();
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), next});
    typeInto(next, QStringLiteral(" answered"), QStringLiteral("ctrl+Return"));
    QVERIFY(waiting->waitForFinished(180000));
    QCOMPARE(waiting->exitCode(), 0);
    QCOMPARE(readWholeFile(second), QByteArray("Second answered"));
    for (const char *folder : {"Requests", "Responses", "CompletedRequests"})
        QVERIFY2(QDir(dataPath(QString::fromLatin1(folder))).isEmpty(), folder);
}

// A tool withdraws while its composer shows the text as it came (line endings and all): the
// composer closes and nothing is kept, since nothing was typed.
void EditorRoadTest::untouchedComposerOfAWithdrawnToolKeepsNothing()
{
    startLumora();
    const QByteArray text = "As it came\r\nline two, caf\xc3\xa9\rthree\n";
    const QString file = writePrompt(QStringLiteral("untouched.md"), text);
    QProcess *tool = startEdit(file);
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    ::kill(pid_t(tool->processId()), SIGTERM);
    QVERIFY(tool->waitForFinished(180000));
    QVERIFY(waitUntil([] { return composerWindows().isEmpty(); }));
    QCOMPARE(readWholeFile(file), text);
    QVERIFY(QDir(dataPath(QStringLiteral("WithdrawnRequests"))).isEmpty());
    for (const char *folder : {"Requests", "Responses", "CompletedRequests"})
        QVERIFY2(QDir(dataPath(QString::fromLatin1(folder))).isEmpty(), folder);
}

// Over ssh with a session bus but no display: the started application says why it cannot run,
// and the tool passes that on within seconds instead of waiting for ever.
void EditorRoadTest::withoutADisplayTheToolSaysSo()
{
    const QString file = writePrompt(QStringLiteral("prompt.md"), "text");
    QProcess tool;
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    tool.setProcessEnvironment(env);
    tool.start(environmentPath("LUMORA_E2E_EDIT"), {file});
    QVERIFY(tool.waitForFinished(180000));
    QCOMPARE(tool.exitCode(), 1);
    const QByteArray err = tool.readAllStandardError();
    QVERIFY2(err.contains("Lumora exited before it could show the request") && err.contains("DISPLAY is not set"),
             err.constData());
    QVERIFY(QDir(dataPath(QStringLiteral("Requests"))).isEmpty());
    QCOMPARE(readWholeFile(file), QByteArray("text"));
}

// An answer that no tool collected within a week (its tool was killed) goes when Lumora starts.
// Started where there is a display but no session bus (ssh -X): Lumora says so and does not
// start a private bus of its own, which no desktop and no lumora-edit would see.
void EditorRoadTest::withoutASessionBusLumoraStartsNone()
{
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("runtime"))));
    QProcess lumora;
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
    lumora.setProcessEnvironment(env);
    lumora.start(environmentPath("LUMORA_E2E_APP"), {});
    QVERIFY(lumora.waitForFinished(180000));
    QCOMPARE(lumora.exitCode(), 1);
    QVERIFY2(lumora.readAllStandardError().contains("needs a D-Bus session bus"), "no word about the bus");
    QVERIFY2(!QFileInfo::exists(m_home->home() + QStringLiteral("/.dbus")), "a private bus was started");
}

void EditorRoadTest::answersNobodyCollectedGoAtStart()
{
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("Responses"))));
    const QString old =
        dataPath(QStringLiteral("Responses/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                 + QStringLiteral(".json"));
    const QString recent =
        dataPath(QStringLiteral("Responses/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                 + QStringLiteral(".json"));
    writeFileAtomically(old, "{}");
    writeFileAtomically(recent, "{}");
    const timespec eightDaysAgo{QDateTime::currentSecsSinceEpoch() - 8 * 24 * 3600, 0};
    const timespec times[2] = {eightDaysAgo, eightDaysAgo};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);
    startLumora();
    QVERIFY(waitUntil([&] { return !QFile::exists(old); }));
    QVERIFY(QFile::exists(recent));
}

void EditorRoadTest::terminationSignalsAnswerEveryWaitingTool_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void EditorRoadTest::terminationSignalsAnswerEveryWaitingTool()
{
    QFETCH(int, signalNumber);
    startLumora();
    const QString shown = writePrompt(QStringLiteral("shown.md"), "shown");
    const QString waiting = writePrompt(QStringLiteral("waiting.md"), "waiting");
    QProcess *first = startEdit(shown);
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    QProcess *second = startEdit(waiting);
    QVERIFY(waitUntil([&] { return QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).size() == 2; }));

    ::kill(static_cast<pid_t>(m_lumora->processId()), signalNumber);
    QVERIFY(m_lumora->waitForFinished(180000));
    QCOMPARE(m_lumora->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_lumora->exitCode(), 0);
    verifyAnsweredCancelled({first, second}, {{shown, "shown"}, {waiting, "waiting"}});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).isEmpty());
}

void EditorRoadTest::quitFromTheStatusMenuAnswersEveryWaitingTool()
{
    // A tray host at the top of the screen, where Lumora's status item lives.
    auto *trayer = new QProcess;
    m_children.append(trayer);
    trayer->start(QStringLiteral("trayer"),
                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                   QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                   QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    QVERIFY(trayer->waitForStarted());
    QVERIFY(waitUntil([] {
        return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                         QStringLiteral("trayer")})
                    .isEmpty();
    }));
    startLumora();
    // The status item: Lumora's small window embedded in the tray.
    QString icon;
    QVERIFY(waitUntil([&] {
        const QStringList windows = composerWindows();
        icon = windows.size() == 1 && sizeOf(windows.first()).width() <= 64 ? windows.first() : QString();
        return !icon.isEmpty();
    }));
    const QString shown = writePrompt(QStringLiteral("shown.md"), "shown");
    const QString waiting = writePrompt(QStringLiteral("waiting.md"), "waiting");
    QProcess *first = startEdit(shown);
    QVERIFY(waitUntil([] { return composerWindows().size() == 2; }));
    QProcess *second = startEdit(waiting);
    QVERIFY(waitUntil([&] { return QDir(dataPath(QStringLiteral("Requests"))).entryList(QDir::Files).size() == 2; }));

    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("8"), QStringLiteral("8")});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(waitUntil([&] { return composerWindows().size() >= 3; })); // the menu popped up
    // Quit is the menu's last item: Up from no selection wraps to it.
    xdotool({QStringLiteral("key"), QStringLiteral("Up")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    // "Quit Lumora?" lists what a quit would cancel; its first button quits.
    QString question;
    QVERIFY(waitUntil([&] {
        question = windowNamed(QStringLiteral("Quit Lumora\\?"));
        return !question.isEmpty();
    }));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), question});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    QVERIFY(m_lumora->waitForFinished(180000));
    QCOMPARE(m_lumora->exitCode(), 0);
    verifyAnsweredCancelled({first, second}, {{shown, "shown"}, {waiting, "waiting"}});
}

void EditorRoadTest::aSecondStartGivesWay()
{
    startLumora();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(environmentPath("LUMORA_E2E_APP"), {});
    QVERIFY(second.waitForFinished(180000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("already running")));
    QCOMPARE(m_lumora->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(EditorRoadTest)
#include "tst_editorroad.moc"
