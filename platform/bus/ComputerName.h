// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumora::ComputerName {

// The computer's name as the user sees it, for the phone's list of computers: the pretty host
// name that hostnamectl shows ("Anna's Laptop"), else the host name, else "Lumora". The
// pretty name comes from systemd-hostnamed (PrettyHostname on the system bus) where it
// answers, else from PRETTY_HOSTNAME in /etc/machine-info. Never blocks: the bus is asked in
// the background on first use and its answer is used from then on; the file and the host
// name are read on every call, so a rename shows on the next one. Main thread only.
QString current();

// The choice itself: the first of these that holds more than blanks, trimmed; else "Lumora".
// `machineInfo` is the text of /etc/machine-info.
QString choose(const std::optional<QString> &hostnamedPrettyName, const QByteArray &machineInfo,
               const QString &hostName);

// The value of PRETTY_HOSTNAME in a machine-info text (environment-style assignments, the
// value bare or in single or double quotes, backslash escapes in double quotes and bare).
std::optional<QString> prettyHostNameIn(const QByteArray &machineInfo);

} // namespace lumora::ComputerName
