// SPDX-License-Identifier: MIT
// Shows the "Pair iPhone" window with a link made the way the application makes it (a room
// created on an in-process relay), for scripts/screenshot-pairing. Runs until killed.
#include "lumora/Async.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/pairing/RelayPairingWindowController.h"
#include "sync/relay/FakeRelayTransport.h"
#include "sync/relay/LumoraRelayConfiguration.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace lumora;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    InMemorySecretStore secrets;
    FakeRelayTransport relay;
    relay.setHandler([](const RelayRequest &) {
        return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "room-5f3a9c1e7b2d4a60"})");
    });
    LumoraRelaySyncService service(LumoraRelayConfiguration::defaultRelayBaseURL(), {defaults, secrets}, relay,
                                   QStringLiteral("DEVICE"));
    RelayPairingWindowController window;
    const LumoraRelayHostIdentity identity{QUuid::createUuid(), QStringLiteral("DEVICE"), QStringLiteral("studio-desk"),
                                           QStringLiteral("0.1.0")};
    async::whenFinished(service.pairingURL(identity), &app,
                        [&window](QFuture<QUrl> link) { window.show(link.result()); });
    return app.exec();
}
