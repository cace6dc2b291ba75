// SPDX-License-Identifier: MIT
#pragma once
// A home of the test's own: a temporary folder holding home/, config/, data/, state/ and cache/,
// for HOME and the four XDG_*_HOME variables, so that nothing a test (or a program it starts)
// writes lands in the real home, and every test starts from empty settings and data.
//
// A test whose files or steps name the usual places (~/.config, as a shell's own start-up or the
// README's steps do) asks for `Layout::InHome`: the XDG folders then stand where they do when the
// variables are unset, inside home/.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace lumora::test {

class TestHome final {
public:
    enum class Layout { Apart, InHome };

    explicit TestHome(Layout layout = Layout::Apart) : m_layout(layout)
    {
        for (const QString &folder : {home(), config(), data(), state(), cache()})
            QDir().mkpath(folder);
    }

    bool isValid() const { return m_root.isValid(); }
    // The temporary folder that holds them all; removed with this object.
    QString path() const { return m_root.path(); }
    QString filePath(const QString &name) const { return m_root.filePath(name); }
    QString home() const { return filePath(QStringLiteral("home")); }
    QString config() const { return place(QStringLiteral("config"), QStringLiteral(".config")); }
    QString data() const { return place(QStringLiteral("data"), QStringLiteral(".local/share")); }
    QString state() const { return place(QStringLiteral("state"), QStringLiteral(".local/state")); }
    QString cache() const { return place(QStringLiteral("cache"), QStringLiteral(".cache")); }

    // Points HOME and the XDG folders of this process here.
    void enter() const
    {
        const QProcessEnvironment variables = environment(QProcessEnvironment());
        for (const QString &name : variables.keys())
            qputenv(name.toLatin1().constData(), QFile::encodeName(variables.value(name)));
    }

    // This process's environment with HOME and the XDG folders pointed here, for a program the
    // test starts.
    QProcessEnvironment environment() const { return environment(QProcessEnvironment::systemEnvironment()); }

private:
    QString place(const QString &apart, const QString &inHome) const
    {
        return m_layout == Layout::Apart ? filePath(apart) : home() + QLatin1Char('/') + inHome;
    }

    QProcessEnvironment environment(QProcessEnvironment variables) const
    {
        variables.insert(QStringLiteral("HOME"), home());
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        variables.insert(QStringLiteral("XDG_DATA_HOME"), data());
        variables.insert(QStringLiteral("XDG_STATE_HOME"), state());
        variables.insert(QStringLiteral("XDG_CACHE_HOME"), cache());
        return variables;
    }

    QTemporaryDir m_root;
    Layout m_layout;
};

} // namespace lumora::test
