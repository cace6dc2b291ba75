// SPDX-License-Identifier: MIT
// Dictation in the real application: lumora-edit opens a composer from an xterm, the
// dictation shortcut typed through XTest starts and stops it, the recorded speech that the
// test-only input variable names stands in for the microphone, a stand-in Claude rewrites the
// transcript, and the draft reaches the file through Submit.
#include "../agents/RecordedSpeech.h"
#include "EndToEnd.h"

#include "lumora/AtomicFile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using EndToEnd::environmentPath;
using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using lumora::readWholeFile;

class DictationRoadTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void dictatedDraftGoesIntoTheFile();

private:
    QTemporaryDir m_home;
    QProcess m_lumora;
    QProcess m_xterm;
    QByteArray m_log; // the application's diagnostics
};

void DictationRoadTest::cleanup()
{
    for (QProcess *process : {&m_xterm, &m_lumora}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

void DictationRoadTest::dictatedDraftGoesIntoTheFile()
{
    QVERIFY(m_home.isValid());
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")));
    QVERIFY(QDir().mkpath(m_home.filePath("home")));
    QVERIFY(QDir().mkpath(m_home.filePath("config/lumora")));
    QFile defaults(m_home.filePath("config/lumora/defaults.json"));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    // Dictation only: not the editor set-up that a first start offers.
    defaults.write("{\"QuickTaskBackend\": \"claude\", \"EditorIntegrationPromptSuppressed\": true}\n");
    defaults.close();
    const QString speech = m_home.filePath("goforward.wav");
    QVERIFY(RecordedSpeech::writeWav(speech, RecordedSpeech::samplesOf(QStringLiteral("goforward.raw"))));
    const QString fixtures = environmentPath("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.filePath("home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath("data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath("config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LUMORA_APP_PATH"), environmentPath("LUMORA_E2E_APP"));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("CLAUDE_BIN_PATH"), fixtures + QStringLiteral("fake-assistant"));
    env.insert(QStringLiteral("FAKE_AGENT_SCENARIO"), fixtures + QStringLiteral("scenarios/rewrite-echo"));
    env.insert(QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), speech);
    // The recogniser and the composer say (in words counted, not spoken) how far they are.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumora.audio.debug=true\nlumora.speech.debug=true\nlumora.composer.debug=true"));

    m_lumora.setProcessEnvironment(env);
    m_lumora.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_lumora, &QProcess::readyReadStandardError, this, [this] { m_log += m_lumora.readAllStandardError(); });
    m_lumora.start(environmentPath("LUMORA_E2E_APP"), {});
    QVERIFY(m_lumora.waitForStarted());
    QVERIFY(waitUntil(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).value(); }));

    const QString file = m_home.filePath("prompt.md");
    QFile prompt(file);
    QVERIFY(prompt.open(QIODevice::WriteOnly));
    prompt.write("Robot, ");
    prompt.close();
    m_xterm.setProcessEnvironment(env);
    m_xterm.start(QStringLiteral("xterm"),
                  {QStringLiteral("-T"), QStringLiteral("assistant-dictation"), QStringLiteral("-e"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QStringLiteral("\"$1\" \"$2\"; echo $? > \"$2.status\"; exec sleep 600"),
                   QStringLiteral("sh"), environmentPath("LUMORA_E2E_EDIT"), file});
    QString composer;
    QVERIFY(waitUntil([&] {
        composer = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                            QStringLiteral("^zq\\.lumora$")});
        return !composer.isEmpty() && xdotool({QStringLiteral("getactivewindow")}) == composer;
    }));

    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+End")});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+r")});
    // The whole recording has been captured and its words heard before the stop.
    constexpr int decodeTimeout = 240000;
    QVERIFY2(waitUntil([this] { return m_log.contains("delivered in full") && m_log.contains("partial result: 4 words"); },
                       decodeTimeout),
             m_log.constData());
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+r")});
    QVERIFY2(waitUntil([this] { return m_log.contains("Dictation: a draft of"); }, decodeTimeout), m_log.constData());
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});

    QVERIFY(waitUntil([&] {
        QFile status(file + QStringLiteral(".status"));
        return status.open(QIODevice::ReadOnly) && status.readAll().trimmed() == "0";
    }));
    // The words themselves are the recogniser's tests' business: on a slow machine the stop may
    // settle for the words decoded so far.
    const QByteArray written = readWholeFile(file);
    QVERIFY2(written.startsWith("Robot, go forward "), written.constData());
}

QTEST_GUILESS_MAIN(DictationRoadTest)
#include "tst_dictationroad.moc"
