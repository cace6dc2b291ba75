// SPDX-License-Identifier: MIT
#pragma once
// A home of the test's own: a temporary folder holding home/, config/ and data/, for HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME, so that nothing a test (or a program it starts) writes
// lands in the real home, and every test starts from empty settings and data.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace lumora::test {

class TestHome final {
public:
    TestHome()
    {
        for (const char *folder : {"home", "config", "data"})
            QDir().mkpath(filePath(QLatin1String(folder)));
    }

    bool isValid() const { return m_root.isValid(); }
    // The temporary folder that holds the three; removed with this object.
    QString path() const { return m_root.path(); }
    QString filePath(const QString &name) const { return m_root.filePath(name); }
    QString home() const { return filePath(QStringLiteral("home")); }
    QString config() const { return filePath(QStringLiteral("config")); }
    QString data() const { return filePath(QStringLiteral("data")); }

    // Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME of this process here.
    void enter() const
    {
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data()));
    }

    // This process's environment with the three pointed here, for a program the test starts.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data());
        return environment;
    }

private:
    QTemporaryDir m_root;
};

} // namespace lumora::test
