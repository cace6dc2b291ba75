// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

// Whether an assistant program is installed and answers its version command: available with
// the version text, or unavailable with the user-facing reason.
class QuickTaskCLIInstallationAvailability final {
public:
    static QuickTaskCLIInstallationAvailability available(const QString &version) { return {true, version}; }
    static QuickTaskCLIInstallationAvailability unavailable(const QString &message) { return {false, message}; }
    // Unavailable because the check ran out of time: says nothing against the user's choice.
    static QuickTaskCLIInstallationAvailability timedOut(const QString &message)
    {
        QuickTaskCLIInstallationAvailability availability{false, message};
        availability.m_timedOut = true;
        return availability;
    }

    bool isAvailable() const { return m_available; }
    bool checkTimedOut() const { return m_timedOut; }
    // The version text when available, else nothing.
    QString version() const { return m_available ? m_text : QString(); }
    // The reason when unavailable, else nothing.
    QString message() const { return m_available ? QString() : m_text; }

    bool operator==(const QuickTaskCLIInstallationAvailability &) const = default;

private:
    QuickTaskCLIInstallationAvailability(bool available, const QString &text) : m_available(available), m_text(text) {}

    bool m_available;
    QString m_text;
    bool m_timedOut = false;
};

} // namespace lumora
