// SPDX-License-Identifier: MIT
#include "platform/bus/SessionBus.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace lumora::SessionBus {
namespace {

// Read to choose the bus and written once the runtime-dir socket is found, so later sessionBus()
// calls and child processes all reach the same bus.
const char addressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// A path as a D-Bus address value: bytes outside the few that may stand as they are are
// written as %XX.
QByteArray escapedAddressValue(const QByteArray &path)
{
    QByteArray escaped;
    for (const char c : path) {
        // Only these bytes stay as they are. Every other byte becomes % and two lowercase hex
        // digits: a space (0x20) gives "%20", and byte 0xe9 gives "%e9". The quint8 cast stops a
        // signed char above 0x7f from turning negative.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain)
            escaped += c;
        else
            escaped += '%' + QByteArray::number(quint8(c), 16).rightJustified(2, '0');
    }
    return escaped;
}

} // namespace

QDBusConnection connection()
{
    // An address that is already set is used as it stands.
    if (!qEnvironmentVariableIsEmpty(addressVariable))
        return QDBusConnection::sessionBus();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray socket = QFile::encodeName(QDir(runtime).filePath(QStringLiteral("bus")));
        struct stat info {};
        // Only a socket counts; a missing path or a file of another kind falls through to the
        // unconnected result.
        if (::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // Set before calling sessionBus(), which takes the address from this variable when it
            // connects.
            qputenv(addressVariable, "unix:path=" + escapedAddressValue(socket));
            return QDBusConnection::sessionBus();
        }
    }
    // A named connection that is never opened with connectToBus, so isConnected() is false and
    // every call on it fails.
    return QDBusConnection(QStringLiteral("lumora-no-session-bus"));
}

} // namespace lumora::SessionBus
