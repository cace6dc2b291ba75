// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/LumoraRelayHostIdentity.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

namespace lumora {

class LumoraRelaySyncService;

// One request for the pairing link: idle → requesting → ready (with the link) or failed
// (with the message to show). A request that the relay does not settle within the time
// limit fails with "Lumora Relay did not answer in time."; a late answer is then ignored
// (a room it created stays stored and is used by the next request). Main thread only.
class RelayPairingSession final : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Requesting, Ready, Failed };
    Q_ENUM(State)

    static constexpr std::chrono::seconds defaultTimeLimit{75}; // the relay's own limit is 60 s
    // What a request says in a build that has no relay service configured and no room yet.
    static inline const QString notConfiguredMessage =
        QStringLiteral("This build of Lumora has no relay service configured, so it cannot pair an iPhone. "
                       "“Pairing an iPhone” in the README says how a deployment sets one (LUMORA_RELAY_BASE_URL).");

    RelayPairingSession(LumoraRelaySyncService &service, std::function<LumoraRelayHostIdentity()> identity,
                        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);

    // Starts a request; does nothing while one runs.
    void start();

    State state() const { return m_state; }
    QUrl link() const { return m_link; }
    QString errorMessage() const { return m_error; }

Q_SIGNALS:
    void stateChanged(lumora::RelayPairingSession::State state);
    void linkReady(const QUrl &link);
    void failed(const QString &message);

private:
    void finish(State state, const QUrl &link, const QString &error);

    LumoraRelaySyncService &m_service;
    std::function<LumoraRelayHostIdentity()> m_identity;
    std::chrono::milliseconds m_timeLimit;
    State m_state = State::Idle;
    QUrl m_link;
    QString m_error;
    quint64 m_attempt = 0;
};

} // namespace lumora
