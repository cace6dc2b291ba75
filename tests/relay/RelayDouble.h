// SPDX-License-Identifier: MIT
#pragma once
// The relay double (relay_double.py over HTTPS on 127.0.0.1) and the phone simulator, as the
// tests start and call them.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTest>

#include <csignal>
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
        m_process.start(QStringLiteral("python3"), {relayTestFile(QStringLiteral("relay_double.py")),
                                                    QStringLiteral("--dir"), directory});
        if (!m_process.waitForStarted())
            return false;
        const QString portFile = directory + QStringLiteral("/port");
        if (!QTest::qWaitFor([&] { return QFile(portFile).size() > 0; }, 60000))
            return false;
        QFile port(portFile);
        if (!port.open(QIODevice::ReadOnly))
            return false;
        m_base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(port.readAll());
        return true;
    }
    ~RelayDouble()
    {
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

    // The phone simulator with its state in the double's folder.
    ProgramRun phone(const QStringList &arguments) const
    {
        return runProgram(QStringLiteral("python3"),
                          QStringList{relayTestFile(QStringLiteral("phone_simulator.py")), QStringLiteral("--state"),
                                      m_directory + QStringLiteral("/phone.json"), QStringLiteral("--ca"),
                                      certificatePath()}
                              + arguments);
    }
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
};

} // namespace lumora::test
