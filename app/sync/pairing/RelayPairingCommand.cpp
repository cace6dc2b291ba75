// SPDX-License-Identifier: MIT
#include "sync/pairing/RelayPairingCommand.h"

#include "sync/RelayPairingSession.h"
#include "sync/pairing/RelayPairingWindowController.h"

namespace lumora {

// The two session signals are connected once, for the life of this command.
RelayPairingCommand::RelayPairingCommand(RelayPairingSession &session, FailureHandler onFailure, QObject *parent)
    : QObject(parent), m_session(session), m_onFailure(std::move(onFailure))
{
    connect(&m_session, &RelayPairingSession::linkReady, this, [this](const QUrl &link) {
        // The window is made lazily on the first ready link and reused afterwards, so repeated
        // pairings show the same window.
        if (!m_window)
            m_window = std::make_unique<RelayPairingWindowController>();
        m_window->show(link);
    });
    connect(&m_session, &RelayPairingSession::failed, this, [this](const QString &description) {
        // Without a handler, a failure is dropped silently.
        if (m_onFailure)
            m_onFailure(QStringLiteral("Failed to create the iPhone pairing code."), description);
    });
}

RelayPairingCommand::~RelayPairingCommand() = default;

void RelayPairingCommand::run()
{
    // While a request is already running, the session ignores this.
    m_session.start();
}

} // namespace lumora
