// SPDX-License-Identifier: MIT
#include "sync/RelayPairingSession.h"

#include "lumora/Async.h"
#include "lumora/Errors.h"
#include "sync/relay/LumoraRelayConfiguration.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QTimer>

namespace lumora {

RelayPairingSession::RelayPairingSession(LumoraRelaySyncService &service,
                                         std::function<LumoraRelayHostIdentity()> identity,
                                         std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent), m_service(service), m_identity(std::move(identity)), m_timeLimit(timeLimit)
{
}

void RelayPairingSession::start()
{
    // A call while a request is under way does nothing.
    if (m_state == State::Requesting)
        return;
    // The timer and the link callback act only while their attempt is still current and still
    // Requesting, so an answer that arrives after the time limit or from an earlier attempt is
    // ignored.
    const quint64 attempt = ++m_attempt;
    m_state = State::Requesting;
    m_error.clear();
    Q_EMIT stateChanged(m_state);

    QTimer::singleShot(m_timeLimit, this, [this, attempt] {
        if (attempt == m_attempt && m_state == State::Requesting)
            finish(State::Failed, {}, QStringLiteral("Lumora Relay did not answer in time."));
    });
    QFuture<QUrl> link;
    try {
        // A build without a relay service of its own would report a name that cannot be
        // found, which reads like a network fault; a room made earlier still gives its link.
        if (!LumoraRelayConfiguration::isConfigured(m_service.relayBaseURL()) && !m_service.currentPairing()) {
            finish(State::Failed, {}, notConfiguredMessage);
            return;
        }
        // The identity callback and pairingURL may both throw before any future exists; the catch
        // below turns that into Failed.
        link = m_service.pairingURL(m_identity());
    } catch (...) {
        finish(State::Failed, {}, errorDescription(std::current_exception()));
        return;
    }
    async::whenFinished(link, this, [this, attempt](QFuture<QUrl> settled) {
        if (attempt != m_attempt || m_state != State::Requesting)
            return;
        try {
            settled.waitForFinished(); // rethrows the failure it holds
            // A cancelled or empty future is reported as a failure rather than Ready with an empty
            // link.
            if (settled.isCanceled() || settled.resultCount() == 0)
                throw Error(QStringLiteral("The pairing request was cancelled."));
            finish(State::Ready, settled.result(), {});
        } catch (...) {
            finish(State::Failed, {}, errorDescription(std::current_exception()));
        }
    });
}

// stateChanged is always emitted first, then exactly one of linkReady or failed; the callers pass
// an empty error for Ready and an empty link for Failed.
void RelayPairingSession::finish(State state, const QUrl &link, const QString &error)
{
    m_state = state;
    m_link = link;
    m_error = error;
    Q_EMIT stateChanged(m_state);
    if (state == State::Ready)
        Q_EMIT linkReady(link);
    else
        Q_EMIT failed(error);
}

} // namespace lumora
