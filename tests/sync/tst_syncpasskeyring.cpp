// SPDX-License-Identifier: MIT
// The sync coordinator when the keyring cannot answer: an in-process relay that takes every
// record, and a keyring that can be made to fail.
#include "RelayTestSupport.h"

#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/relay/FakeRelayTransport.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "../support/TestHome.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
using lumora::test::await;

class SyncPassKeyringTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLockedKeyringIsToldOnceAndTheSyncGoesOn();
};

void SyncPassKeyringTest::aLockedKeyringIsToldOnceAndTheSyncGoesOn()
{
    lumora::test::TestHome dir;
    dir.enter();
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    InMemorySecretStore keyring;
    FakeRelayTransport relay;
    relay.setHandler([](const RelayRequest &request) {
        if (request.url.path() == QLatin1String("/v1/rooms"))
            return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "ROOM-1"})");
        return FakeRelayTransport::reply(200, request.method == "GET" ? R"({"records": []})" : R"({"ok": true})");
    });
    LumoraRelaySyncService service(QUrl(QStringLiteral("https://relay.example.org")), PairingDomain{defaults, keyring},
                                   relay, QStringLiteral("DEVICE-1"));
    await(service.ensurePairing(
        {QUuid::createUuid(), QStringLiteral("DEVICE-1"), QStringLiteral("desk"), QStringLiteral("1.0")}));

    LumoraSyncCoordinator coordinator(service, defaults, dir.filePath(QStringLiteral("handled")));
    QSignalSpy told(&coordinator, &LumoraSyncCoordinator::syncFailed);
    QSignalSpy passes(&coordinator, &LumoraSyncCoordinator::passFinished);
    // The keyring is locked when the sync starts (as after a log-in that has not unlocked it):
    // passes go on, each failing at the keyring, told once.
    keyring.setFailure(QStringLiteral("The keyring is locked."));
    coordinator.start();
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= 3, 30000);
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().at(1).toString().contains(QStringLiteral("The keyring is locked.")));
    QVERIFY(relay.requests().size() == 1); // the room's creation; nothing since

    // It answers again: the sync works, and a new failure would be told again.
    keyring.setFailure(std::nullopt);
    relay.clearRequests();
    qsizetype before = passes.size();
    coordinator.requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= before + 2, 30000);
    QVERIFY(!relay.requests().isEmpty());
    QCOMPARE(told.size(), 1);

    // The secret, once read, is kept for the pairing's life: a keyring locked again later
    // neither stops the sync nor is asked on every pass.
    keyring.setFailure(QStringLiteral("The keyring is locked."));
    relay.clearRequests();
    before = passes.size();
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= before + 2, 30000);
    QVERIFY(!relay.requests().isEmpty());
    QCOMPARE(told.size(), 1);
    coordinator.stop();
}

QTEST_MAIN(SyncPassKeyringTest)
#include "tst_syncpasskeyring.moc"
