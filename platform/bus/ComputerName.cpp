// SPDX-License-Identifier: MIT
#include "platform/bus/ComputerName.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::ComputerName {

namespace {

// Returned by choose() when every candidate is blank.
const QString fallbackName = QStringLiteral("Lumora");
// A machine-info file larger than this many bytes is treated as empty.
constexpr qint64 machineInfoLimit = 64 * 1024;

// The file is the system's, but it is read on every pass: it must never hold the main thread,
// whatever it turns out to be.
QByteArray readMachineInfo()
{
    // O_NONBLOCK keeps open() from waiting on a FIFO at this path. O_NOCTTY keeps a terminal there
    // from becoming the controlling terminal. A missing file gives an empty text.
    const int fd = ::open("/etc/machine-info", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray text;
    struct stat status {};
    // Only a regular file of at most 64 KiB is read, in a single read(). A failed or empty read
    // leaves the text empty.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= machineInfoLimit) {
        text.resize(qsizetype(status.st_size));
        const ssize_t count = ::read(fd, text.data(), size_t(text.size()));
        text.resize(count > 0 ? qsizetype(count) : 0);
    }
    ::close(fd);
    return text;
}

struct HostnamedAnswer {
    bool asked = false;
    std::optional<QString> prettyName;
};

HostnamedAnswer &hostnamed()
{
    // A single process-wide answer, shared by askHostnamed() and its reply handler. prettyName
    // stays empty until a successful reply arrives.
    static HostnamedAnswer answer;
    return answer;
}

void askHostnamed()
{
    HostnamedAnswer &answer = hostnamed();
    // The bus is asked only once per process, even when it is unreachable, so later calls never
    // retry.
    if (answer.asked)
        return;
    answer.asked = true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    // An asynchronous call with a 5000 ms timeout. The reply arrives through the event loop, so
    // the call that starts the question still chooses without it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error reply leaves prettyName empty for good. An empty PrettyHostname is stored, but
        // choose() skips it as blank.
        if (!reply.isError())
            hostnamed().prettyName = reply.value().variant().toString();
        call->deleteLater();
    });
}

// Shell-like unquoting: single quotes keep everything literally, and a backslash outside them
// takes the next byte as it is. Double quotes only group. For example, "Anna\"s Laptop" gives
// Anna"s Laptop. An unclosed quote runs to the end, and a trailing backslash is kept.
QString unquoted(const QByteArray &raw)
{
    QByteArray value;
    char quote = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                value += c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            value += raw.at(++i);
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            value += c;
        }
    }
    return QString::fromUtf8(value);
}

} // namespace

std::optional<QString> prettyHostNameIn(const QByteArray &machineInfo)
{
    std::optional<QString> found;
    for (const QByteArray &line : machineInfo.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("PRETTY_HOSTNAME="))
            continue;
        // sizeof on the literal counts its terminating zero, hence the minus one.
        found = unquoted(trimmed.mid(qsizetype(sizeof "PRETTY_HOSTNAME=") - 1)); // the last one counts
    }
    return found;
}

QString choose(const std::optional<QString> &hostnamedPrettyName, const QByteArray &machineInfo,
               const QString &hostName)
{
    // The list order sets precedence: hostnamed's answer, then the file, then the host name.
    for (const std::optional<QString> &candidate :
         {hostnamedPrettyName, prettyHostNameIn(machineInfo), std::optional<QString>(hostName)}) {
        if (candidate && !candidate->trimmed().isEmpty())
            return candidate->trimmed();
    }
    return fallbackName;
}

QString current()
{
    askHostnamed();
    return choose(hostnamed().prettyName, readMachineInfo(), QSysInfo::machineHostName());
}

} // namespace lumora::ComputerName
