// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace lumora {

class RelayPairingSession;
class RelayPairingWindowController;

// The status menu's "Pair iPhone…": asks for the pairing link and shows it in the one
// pairing window (made on first use, kept for the life of the process). A failure goes to
// the failure handler with the message "Failed to create the iPhone pairing code." and the
// error's text; the window is not shown then.
class RelayPairingCommand final : public QObject {
    Q_OBJECT
public:
    using FailureHandler = std::function<void(const QString &message, const QString &description)>;

    RelayPairingCommand(RelayPairingSession &session, FailureHandler onFailure, QObject *parent = nullptr);
    ~RelayPairingCommand() override;

    void run();

    RelayPairingWindowController *windowController() const { return m_window.get(); }

private:
    RelayPairingSession &m_session;
    FailureHandler m_onFailure;
    std::unique_ptr<RelayPairingWindowController> m_window;
};

} // namespace lumora
