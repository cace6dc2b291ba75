// SPDX-License-Identifier: MIT
#pragma once
// The relay double (relay_double.py over HTTPS on 127.0.0.1) and the phone simulator, as the
// tests start and call them: each one process for the whole test.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace lumora::test {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

inline ProgramRun runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

inline QString relayTestFile(const QString &name)
{
    return QString::fromUtf8(qgetenv("LUMORA_TEST_SOURCE_DIR")) + QStringLiteral("/tests/relay/") + name;
}

// The phone simulator, started once and kept for the whole test: each request is one line of
// its input and its answer one line of its output, read as it arrives while the event loop
// runs (what the test drives, or a relay client under test, keeps working meanwhile).
class PhoneSimulator final {
public:
    PhoneSimulator(const QString &stateFile, const QString &certificate)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Should the test die, the phone goes too.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral("python3"),
                        {relayTestFile(QStringLiteral("phone_simulator.py")), QStringLiteral("--state"), stateFile,
                         QStringLiteral("--ca"), certificate, QStringLiteral("serve")});
    }
    ~PhoneSimulator()
    {
        m_process.closeWriteChannel(); // the end of its input ends it
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(-1);
    }

    // One command as on the simulator's command line: what it exited with and printed.
    ProgramRun run(const QStringList &arguments)
    {
        m_process.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
        const bool answered = QTest::qWaitFor(
            [this] { return m_output.contains('\n') || m_process.state() == QProcess::NotRunning; }, 120000);
        const qsizetype end = m_output.indexOf('\n');
        if (!answered || end < 0)
            return {-1,
                    {},
                    QStringLiteral("the phone simulator gave no answer to %1").arg(arguments.join(QLatin1Char(' ')))};
        const QJsonObject answer = QJsonDocument::fromJson(m_output.left(end)).object();
        m_output.remove(0, end + 1);
        return {answer.value(QStringLiteral("status")).toInt(-1), answer.value(QStringLiteral("out")).toString(),
                answer.value(QStringLiteral("err")).toString()};
    }

private:
    QProcess m_process;
    QByteArray m_output; // what it answered and the test has not read yet
};

class RelayDouble final {
public:
    // Starts the double with its files (port, certificate) in `directory`; true once it listens.
    bool start(const QString &directory)
    {
        m_directory = directory;
        QDir().mkpath(directory);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // It shares the test's output: should the test die, it must go too, or the test's
        // runner would wait for the output to end.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral("python3"),
                        {relayTestFile(QStringLiteral("relay_double.py")), QStringLiteral("--dir"), directory});
        if (!m_process.waitForStarted())
            return false;
        const QString portFile = directory + QStringLiteral("/port");
        if (!QTest::qWaitFor([&] { return QFile(portFile).size() > 0; }, 60000))
            return false;
        QFile port(portFile);
        if (!port.open(QIODevice::ReadOnly))
            return false;
        m_base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(port.readAll());
        m_phone = std::make_unique<PhoneSimulator>(directory + QStringLiteral("/phone.json"), certificatePath());
        return true;
    }
    ~RelayDouble()
    {
        m_phone.reset();
        m_process.kill();
        m_process.waitForFinished(-1);
    }

    QString base() const { return m_base; }
    QString certificatePath() const { return m_directory + QStringLiteral("/cert.pem"); }
    // Trusts exactly the certificate the double made, beside the system's roots.
    QSslConfiguration sslConfiguration() const
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(certificatePath()));
        return ssl;
    }

    // The phone simulator with its state in the double's folder: a command as on its command
    // line (without --state and --ca).
    ProgramRun phone(const QStringList &arguments) const { return m_phone->run(arguments); }
    // The records of a collection as the phone opens them; empty when the read fails.
    QJsonArray phoneRecords(const QString &collection) const
    {
        const ProgramRun read = phone({QStringLiteral("read"), collection});
        return read.exitCode == 0 ? QJsonDocument::fromJson(read.out.toUtf8()).array() : QJsonArray{};
    }

private:
    QString m_directory;
    QString m_base;
    QProcess m_process;
    std::unique_ptr<PhoneSimulator> m_phone;
};

} // namespace lumora::test
