// SPDX-License-Identifier: MIT
// The phone sync of the real application: lumora paired with the relay double over HTTPS (its
// certificate trusted through SSL_CERT_FILE), the phone simulator as the phone, lumora-edit,
// an xterm under openbox, the fake assistant for quick tasks, and the room secret in the
// session's keyring.
#include "EndToEnd.h"
#include "../relay/RelayDouble.h"
#include "../sync/RelayTestSupport.h"
#include "terminals/TestTerminal.h"

#include "agents/QuickTaskStore.h"
#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/LumoraDeviceIdentity.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

using namespace lumora;
using EndToEnd::environmentPath;
using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using lumora::test::await;

namespace {

const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

QString text(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

QDateTime dateOf(const QJsonObject &record, const char *key)
{
    return QDateTime::fromString(text(record, key), Qt::ISODate);
}

// The first record whose key holds the value; empty when there is none.
QJsonObject recordWhere(const QJsonArray &records, const char *key, const QString &value)
{
    for (const QJsonValue &record : records)
        if (text(record.toObject(), key) == value)
            return record.toObject();
    return {};
}

// What a file holds; empty while it does not exist.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList composerWindows()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QStringLiteral("^zq\\.lumora$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")});
}

} // namespace

class SyncRoadTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostAndTheNewestTwentyTasksAppear();
    void editorComposerFollowsThePhone();
    void phoneQuickTaskRunsWithItsAttachment();
    void terminalEditorFromThePhoneSubmitsIntoTheTerminalOrCancels();
    void quitDropsTheHostAndARestartCarriesOutNoCommandAgain();

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QProcessEnvironment environment() const;
    void startLumora();
    QString writeCommand(const QStringList &arguments);
    QJsonArray records(const QString &collection) const { return m_double.phoneRecords(collection); }
    // The record once it satisfies the condition (empty if it never does).
    QJsonObject waitForRecord(const QString &collection, const char *key, const QString &value,
                              const std::function<bool(const QJsonObject &)> &condition);
    QJsonObject waitForResolution(const QString &collection, const QString &id);
    QJsonObject host() const { return recordWhere(records(QStringLiteral("hosts")), "id", m_hostID); }
    static void typeInto(const QString &window, const QString &typed);

    lumora::test::TestHome m_root;
    lumora::test::RelayDouble m_double;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<NetworkRelayTransport> m_transport;
    LibsecretSecretStore m_keyring;
    std::unique_ptr<LumoraRelaySyncService> m_relay;
    QString m_hostID;
    QString m_deviceID;
    QList<QuickTaskSession> m_earlierTasks;
    QString m_quickTaskCommandID;
    QString m_attachmentRecordName;
    std::unique_ptr<QProcess> m_lumora;
};

QProcessEnvironment SyncRoadTest::environment() const
{
    QProcessEnvironment env = EndToEnd::applicationEnvironment(m_root);
    // The double's certificate, as a self-hosted relay's private authority would be named.
    env.insert(QStringLiteral("SSL_CERT_FILE"), m_double.certificatePath());
    env.insert(QStringLiteral("CODEX_BIN_PATH"), fixtures + QStringLiteral("fake-assistant"));
    env.insert(QStringLiteral("FAKE_AGENT_SCENARIO"), fixtures + QStringLiteral("scenarios/codex-events"));
    return env;
}

void SyncRoadTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("config/lumora"))));
    // The application's settings and data as this test reads and writes them.
    m_root.enter();
    // The sync alone: not the editor set-up that a first start offers.
    writeFileAtomically(path(QStringLiteral("config/lumora/defaults.json")),
                        "{\"EditorIntegrationPromptSuppressed\": true}\n");
    QVERIFY(m_double.start(path(QStringLiteral("relay"))));

    // Paired earlier: the pairing stored as the application stores it (settings and keyring),
    // with the double as its relay, and the phone paired through the link.
    UserDefaults &defaults = UserDefaults::standard();
    m_deviceID = LumoraDeviceIdentity::stableDeviceID(defaults);
    m_network = std::make_unique<QNetworkAccessManager>();
    m_transport = std::make_unique<NetworkRelayTransport>(*m_network, m_double.sslConfiguration());
    m_relay = std::make_unique<LumoraRelaySyncService>(QUrl(m_double.base()), PairingDomain{defaults, m_keyring},
                                                       *m_transport, m_deviceID);
    const QUrl link = await(m_relay->pairingURL(SyncHostIdentity::current(defaults, m_deviceID)));
    const auto paired = m_double.phone({QStringLiteral("pair"), link.toString(QUrl::FullyEncoded)});
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
    m_hostID = uuidText(SyncHostIdentity::stableHostIDForApp(defaults));

    // 25 tasks run earlier, an hour ago, one second apart.
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 0; i < 25; ++i) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("earlier task %1").arg(i);
        session.workingDirectory = path(QStringLiteral("home"));
        session.startedAt = earlier.addSecs(i);
        session.finishedAt = earlier.addSecs(i + 1);
        session.status = QuickTaskSession::Status::Succeeded;
        session.finalResponse = QStringLiteral("done");
        m_earlierTasks.append(session);
    }
    QuickTaskStore::ensureDirectoriesExist();
    QuickTaskStore::saveSessions(m_earlierTasks);
    startLumora();
}

void SyncRoadTest::cleanupTestCase()
{
    if (m_lumora && m_lumora->state() != QProcess::NotRunning) {
        m_lumora->terminate();
        if (!m_lumora->waitForFinished(30000))
            m_lumora->kill();
        m_lumora->waitForFinished(5000);
    }
    if (m_relay)
        m_relay->unpair(); // leaves the session's keyring as it found it
}

void SyncRoadTest::startLumora()
{
    QVERIFY(!EndToEnd::lumoraOnTheBus());
    m_lumora = std::make_unique<QProcess>();
    m_lumora->setProcessChannelMode(QProcess::ForwardedChannels);
    // It shares the test's output: should the test die, it must go too, or the test's runner
    // would wait for the output to end.
    m_lumora->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QVERIFY(EndToEnd::startLumora(*m_lumora, environment()));
}

QString SyncRoadTest::writeCommand(const QStringList &arguments)
{
    const auto written = m_double.phone(arguments);
    if (written.exitCode != 0)
        qWarning("phone: %s", qPrintable(written.err));
    return written.out;
}

QJsonObject SyncRoadTest::waitForRecord(const QString &collection, const char *key, const QString &value,
                                        const std::function<bool(const QJsonObject &)> &condition)
{
    QJsonObject record;
    const bool met = waitUntil([&] {
        record = recordWhere(records(collection), key, value);
        return !record.isEmpty() && condition(record);
    });
    if (!met)
        qWarning("%s %s=%s never came as expected; last seen: %s", qPrintable(collection), key, qPrintable(value),
                 QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
    return met ? record : QJsonObject{};
}

// The command as the phone reads it once this computer has answered it.
QJsonObject SyncRoadTest::waitForResolution(const QString &collection, const QString &id)
{
    return waitForRecord(collection, "id", id,
                         [](const QJsonObject &record) { return text(record, "state") != QLatin1String("pending"); });
}

void SyncRoadTest::typeInto(const QString &window, const QString &typed)
{
    QVERIFY2(waitUntil([&] { return activeWindow() == window; }),
             qPrintable(QStringLiteral("active window %1, composer %2").arg(activeWindow(), window)));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+End")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), typed});
}

// Within one pass of the start, the host and the newest 20 of the 25 earlier tasks.
void SyncRoadTest::hostAndTheNewestTwentyTasksAppear()
{
    QJsonObject announced;
    QVERIFY(waitUntil([&] { return !(announced = host()).isEmpty(); }));
    QCOMPARE(dateOf(announced, "lastSeenAt").secsTo(dateOf(announced, "expiresAt")), 20);
    QCOMPARE(text(announced, "deviceID"), m_deviceID);

    QSet<QString> expected;
    for (int i = 5; i < 25; ++i)
        expected.insert(uuidText(m_earlierTasks.at(i).id));
    QSet<QString> published;
    QVERIFY(waitUntil([&] {
        published.clear();
        for (const QJsonValue &snapshot : records(QStringLiteral("quickTaskSnapshots")))
            published.insert(text(snapshot.toObject(), "id"));
        return published.size() >= 20;
    }));
    QCOMPARE(published, expected);
}

// An editor request from lumora-edit: published with its revision, edited from the phone
// (a conflict with what was typed here, an applied edit, a superseded one), not submitted or
// cancelled by the phone, then submitted here with the phone's text and closed.
void SyncRoadTest::editorComposerFollowsThePhone()
{
    const QString file = path(QStringLiteral("home/draft.md"));
    writeFileAtomically(file, "draft");
    QProcess edit;
    edit.setProcessEnvironment(environment());
    edit.start(environmentPath("LUMORA_E2E_EDIT"), {file});
    QVERIFY(waitUntil([] { return composerWindows().size() == 1; }));
    const QString composer = composerWindows().first();

    const auto isEditing = [](qint64 revision, const QString &expected) {
        return [revision, expected](const QJsonObject &record) {
            return record.value(QStringLiteral("revision")).toInteger() == revision && text(record, "text") == expected
                && text(record, "state") == QLatin1String("editing");
        };
    };
    QJsonObject panel = waitForRecord(QStringLiteral("panels"), "title", QStringLiteral("draft.md"),
                                      isEditing(1, QStringLiteral("draft")));
    QCOMPARE(text(panel, "panelKind"), QStringLiteral("editor"));
    QCOMPARE(panel.value(QStringLiteral("allowsRemoteTerminalSubmit")).toBool(true), false);
    const QString id = text(panel, "id");

    // Typed here: the phone sees the text with a newer revision.
    typeInto(composer, QStringLiteral(" typed here"));
    const QString typed = QStringLiteral("draft typed here");
    panel = waitForRecord(QStringLiteral("panels"), "id", id,
                          [&](const QJsonObject &record) { return text(record, "text") == typed; });
    const qint64 revision = panel.value(QStringLiteral("revision")).toInteger();
    QVERIFY(revision > 1);

    const auto phoneEdit = [&](qint64 baseRevision, const QString &baseText, const QString &proposed, int sequence,
                               const QString &flag = {}) {
        QStringList arguments{QStringLiteral("write-panel-edit"), id, QString::number(baseRevision), baseText, proposed,
                              QString::number(sequence)};
        if (!flag.isEmpty())
            arguments.append(flag);
        return waitForResolution(QStringLiteral("panelEditCommands"), writeCommand(arguments));
    };
    // The phone still saw revision 1.
    QJsonObject answer = phoneEdit(1, QStringLiteral("draft"), QStringLiteral("overwrite"), 1);
    QCOMPARE(text(answer, "state"), QStringLiteral("rejected"));
    QCOMPARE(text(answer, "resolutionMessage"),
             QStringLiteral("Panel changed on this computer after the iPhone edit started."));

    answer = phoneEdit(revision, typed, QStringLiteral("from the phone"), 2);
    QCOMPARE(text(answer, "state"), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInteger(), revision + 1);
    QVERIFY(
        !waitForRecord(QStringLiteral("panels"), "id", id, isEditing(revision + 1, QStringLiteral("from the phone")))
             .isEmpty());

    answer = phoneEdit(revision, typed, QStringLiteral("stale"), 2);
    QCOMPARE(text(answer, "state"), QStringLiteral("accepted"));
    QCOMPARE(text(answer, "resolutionMessage"), QStringLiteral("Superseded by a newer edit."));

    // Only a composer of a terminal window is submitted or cancelled from the phone.
    answer = phoneEdit(revision + 1, QStringLiteral("from the phone"), QStringLiteral("from the phone"), 3,
                       QStringLiteral("submit"));
    QCOMPARE(text(answer, "resolutionMessage"),
             QStringLiteral("This panel cannot be submitted back to Terminal from iPhone."));
    answer = phoneEdit(revision + 1, QStringLiteral("from the phone"), QStringLiteral("from the phone"), 4,
                       QStringLiteral("cancel"));
    QCOMPARE(text(answer, "resolutionMessage"), QStringLiteral("This panel cannot be cancelled from iPhone."));
    QCOMPARE(edit.state(), QProcess::Running);

    // Submitted here: lumora-edit gets the phone's text, and the phone sees the composer close.
    QVERIFY(waitUntil([&] { return activeWindow() == composer; }));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});
    QVERIFY(edit.waitForFinished(180000));
    QCOMPARE(edit.exitCode(), 0);
    QCOMPARE(readWholeFile(file), QByteArray("from the phone"));
    panel = waitForRecord(QStringLiteral("panels"), "id", id,
                          [](const QJsonObject &record) { return text(record, "state") == QLatin1String("closed"); });
    QCOMPARE(panel.value(QStringLiteral("revision")).toInteger(), revision + 1);
}

void SyncRoadTest::phoneQuickTaskRunsWithItsAttachment()
{
    const QString photo = path(QStringLiteral("photo.png"));
    writeFileAtomically(photo, "not really a picture");
    m_attachmentRecordName = writeCommand({QStringLiteral("upload"), photo});
    QVERIFY(m_attachmentRecordName.startsWith(QStringLiteral("attachment-")));
    m_quickTaskCommandID = writeCommand(
        {QStringLiteral("write-quick-task-command"), QStringLiteral("Describe\nthe photo"), m_attachmentRecordName});
    QCOMPARE(text(waitForResolution(QStringLiteral("quickTaskCommands"), m_quickTaskCommandID), "state"),
             QStringLiteral("accepted"));

    // The snapshot carries the command's id and follows the task to its end.
    const QJsonObject snapshot =
        waitForRecord(QStringLiteral("quickTaskSnapshots"), "commandID", m_quickTaskCommandID,
                      [](const QJsonObject &record) { return text(record, "status") == QLatin1String("succeeded"); });
    QCOMPARE(text(snapshot, "promptSummary"), QStringLiteral("Describe the photo"));
    QVERIFY(text(snapshot, "finalResponse").startsWith(QStringLiteral("Final answer")));

    // The task ran with its own copy of the phone's file.
    std::optional<QuickTaskSession> session;
    for (const QuickTaskSession &each : QuickTaskStore::loadSessions())
        if (uuidText(each.id) == text(snapshot, "id"))
            session = each;
    QVERIFY(session);
    QCOMPARE(session->prompt, QStringLiteral("Describe\nthe photo"));
    QCOMPARE(session->attachments.size(), 1);
    QVERIFY(session->attachments.first().isManagedCopy);
    QCOMPARE(readWholeFile(session->attachments.first().path), QByteArray("not really a picture"));
}

// The phone opens the editor for the terminal in front; what it submits is typed into that
// terminal and run there; a cancel from the phone closes the composer and types nothing.
void SyncRoadTest::terminalEditorFromThePhoneSubmitsIntoTheTerminalOrCancels()
{
    lumora::test::TestTerminal terminal(lumora::test::TestTerminal::Kind::XTerm, QStringLiteral("sync-terminal"));
    QVERIFY(waitUntil([&] { return terminal.isReady(); }));
    QString window;
    QVERIFY(waitUntil([&] {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^sync-terminal$")})
                     .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty();
    }));

    const auto openFromThePhone = [&] {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        if (!waitUntil([&] { return activeWindow() == window; }))
            return QJsonObject{};
        const QString command = writeCommand({QStringLiteral("write-external-editor-command")});
        const QJsonObject answer = waitForResolution(QStringLiteral("externalEditorCommands"), command);
        if (text(answer, "resolutionMessage") != QLatin1String("Terminal external editor requested.")) {
            qWarning("external editor: %s", qPrintable(text(answer, "resolutionMessage")));
            return QJsonObject{};
        }
        QJsonObject panel;
        waitUntil([&] {
            for (const QJsonValue &each : records(QStringLiteral("panels"))) {
                const QJsonObject record = each.toObject();
                if (text(record, "title") == QLatin1String("Terminal")
                    && text(record, "state") == QLatin1String("editing"))
                    panel = record;
            }
            return !panel.isEmpty();
        });
        return panel;
    };

    const QJsonObject submitted = openFromThePhone();
    QVERIFY(!submitted.isEmpty());
    QVERIFY(submitted.value(QStringLiteral("allowsRemoteTerminalSubmit")).toBool());
    QCOMPARE(composerWindows().size(), 1);
    const QString submittedID = text(submitted, "id");
    QJsonObject answer =
        waitForResolution(QStringLiteral("panelEditCommands"),
                          writeCommand({QStringLiteral("write-panel-edit"), submittedID,
                                        QString::number(submitted.value(QStringLiteral("revision")).toInteger()),
                                        QString(), QStringLiteral("echo delivered > delivered.txt"),
                                        QStringLiteral("1"), QStringLiteral("submit")}));
    QCOMPARE(text(answer, "state"), QStringLiteral("accepted"));
    QVERIFY(waitUntil([&] { return contentsOf(terminal.file(QStringLiteral("delivered.txt"))) == "delivered\n"; }));
    QCOMPARE(text(recordWhere(records(QStringLiteral("panels")), "id", submittedID), "state"),
             QStringLiteral("submitted"));
    QVERIFY(waitUntil([] { return composerWindows().isEmpty(); }));

    const QJsonObject cancelled = openFromThePhone();
    QVERIFY(!cancelled.isEmpty());
    const QString cancelledID = text(cancelled, "id");
    QVERIFY(cancelledID != submittedID);
    answer = waitForResolution(QStringLiteral("panelEditCommands"),
                               writeCommand({QStringLiteral("write-panel-edit"), cancelledID,
                                             QString::number(cancelled.value(QStringLiteral("revision")).toInteger()),
                                             QString(), QStringLiteral("echo cancelled > cancelled.txt"),
                                             QStringLiteral("1"), QStringLiteral("cancel")}));
    QCOMPARE(text(answer, "resolutionMessage"), QStringLiteral("Panel cancelled."));
    QCOMPARE(text(recordWhere(records(QStringLiteral("panels")), "id", cancelledID), "state"),
             QStringLiteral("cancelled"));
    QVERIFY(waitUntil([] { return composerWindows().isEmpty(); }));
    QVERIFY(waitUntil([&] { return activeWindow() == window; }));
    QVERIFY(!QFile::exists(terminal.file(QStringLiteral("cancelled.txt"))));
}

// At quit the phone drops this computer at once. After a new start, the relay serving the
// phone's old, pending copy of a command already carried out starts no second task.
void SyncRoadTest::quitDropsTheHostAndARestartCarriesOutNoCommandAgain()
{
    QVERIFY(!m_quickTaskCommandID.isEmpty());
    ::kill(static_cast<pid_t>(m_lumora->processId()), SIGTERM);
    QVERIFY(m_lumora->waitForFinished(180000));
    QCOMPARE(m_lumora->exitCode(), 0);
    QJsonObject last;
    QVERIFY2(waitUntil(
                 [&] {
        last = host();
        return dateOf(last, "lastSeenAt") == dateOf(last, "expiresAt");
                 },
                 60000),
             QJsonDocument(last).toJson(QJsonDocument::Compact).constData());
    const QDateTime stoppedAt = dateOf(last, "lastSeenAt");

    QCOMPARE(
        writeCommand({QStringLiteral("--command-id"), m_quickTaskCommandID, QStringLiteral("write-quick-task-command"),
                      QStringLiteral("Describe\nthe photo"), m_attachmentRecordName}),
        m_quickTaskCommandID);
    startLumora();
    // A pass that began after the start has ended once the next one announces the host.
    QDateTime firstPass;
    QVERIFY(waitUntil([&] {
        const QDateTime seen = dateOf(host(), "lastSeenAt");
        if (seen > stoppedAt && !firstPass.isValid())
            firstPass = seen;
        return firstPass.isValid() && seen > firstPass;
    }));
    QCOMPARE(text(recordWhere(records(QStringLiteral("quickTaskCommands")), "id", m_quickTaskCommandID), "state"),
             QStringLiteral("pending"));
    int runs = 0;
    for (const QuickTaskSession &session : QuickTaskStore::loadSessions())
        runs += session.prompt == QStringLiteral("Describe\nthe photo") ? 1 : 0;
    QCOMPARE(runs, 1);
}

QTEST_GUILESS_MAIN(SyncRoadTest)
#include "tst_syncroad.moc"
