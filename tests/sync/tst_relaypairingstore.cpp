// SPDX-License-Identifier: MIT
#include "lumora/JsonCoding.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/relay/LumoraRelayPairingStore.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
namespace Store = lumora::LumoraRelayPairingStore;

namespace {

// Builds a UTC time from whole seconds since the epoch, so every date in these tests is fixed and
// does not depend on the machine's time zone.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Makes a pairing whose secret is always "secret-" followed by the room ID, so a test can predict
// the secret it should read back for any room.
LumoraRelayPairing pairing(const QString &room, qint64 created, std::optional<QString> name = std::nullopt)
{
    LumoraRelayPairing p;
    p.relayBaseURL = QUrl(QStringLiteral("https://relay.example.org"));
    p.roomID = room;
    p.roomSecret = QStringLiteral("secret-") + room;
    p.createdAt = at(created);
    p.displayName = std::move(name);
    return p;
}

// Gives the form a pairing takes in the defaults file, so rows can edit it to build damaged or
// legacy records.
QJsonObject stored(const QString &room, qint64 created)
{
    return pairing(room, created).toStoredJson();
}

// Reduces pairings to their room IDs, so a comparison checks both which rooms are present and
// their order.
QStringList rooms(const QList<LumoraRelayPairing> &list)
{
    QStringList result;
    for (const LumoraRelayPairing &p : list)
        result.append(p.roomID);
    return result;
}

} // namespace

// QTest calls init before every test function, so each test starts with an empty defaults file in
// a new temporary directory and an empty in-memory keyring.
class RelayPairingStoreTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void storedFormsLoad_data();
    void storedFormsLoad();
    void displayOrder_data();
    void displayOrder();
    void secretsLiveOnlyInTheKeyring();
    void aKeyringThatCannotAnswerStopsEverything();
    void deletingMovesTheSelection();
    void hostRecordsMergeIntoTheSelectedPairing();
    void derivedValues();

private:
    // Built anew on each call from references to the members, so it always uses the stores that
    // the latest init created.
    PairingDomain domain() { return {*m_defaults, *m_secrets}; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemorySecretStore> m_secrets;
};

void RelayPairingStoreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
    m_secrets = std::make_unique<InMemorySecretStore>();
}

void RelayPairingStoreTest::storedFormsLoad_data()
{
    // A null list or single value, or an empty selected string, leaves that key unset in the
    // defaults.
    QTest::addColumn<QJsonValue>("list");
    QTest::addColumn<QJsonValue>("single");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("expected"); // rooms in display order
    QTest::addColumn<QString>("current");
    // Room A appears twice, at 100 and at 300. Only the later record is kept, and because it is
    // newer than B at 200 it sorts first and becomes the current pairing.
    QTest::newRow("duplicates: the later record wins")
        << QJsonValue(QJsonArray{stored("A", 100), stored("A", 300), stored("B", 200)}) << QJsonValue() << QString()
        << QStringList{"A", "B"} << QStringLiteral("A");
    // A single record without a room ID discards the whole list, even though A in the same list is
    // valid, and loading falls back to the single stored pairing S.
    QJsonObject noRoom = stored("X", 1);
    noRoom.remove(QStringLiteral("roomID"));
    QTest::newRow("one bad record: the single one")
        << QJsonValue(QJsonArray{stored("A", 1), noRoom}) << QJsonValue(stored("S", 5)) << QString() << QStringList{"S"}
        << QStringLiteral("S");
    // Neither source yields a pairing, so the list is empty and there is no current pairing.
    QTest::newRow("bad list and no single: empty")
        << QJsonValue(QJsonArray{noRoom}) << QJsonValue() << QString() << QStringList{} << QString();
    QTest::newRow("empty list counts as none") << QJsonValue(QJsonArray{}) << QJsonValue(stored("S", 5)) << QString()
                                               << QStringList{"S"} << QStringLiteral("S");
    // The stored selection matches no room, so the current pairing is the first in display order:
    // B, created at 200, comes before A, created at 100.
    QTest::newRow("selection names nobody: the first")
        << QJsonValue(QJsonArray{stored("A", 100), stored("B", 200)}) << QJsonValue() << QStringLiteral("gone")
        << QStringList{"B", "A"} << QStringLiteral("B");
    QTest::newRow("selection honoured") << QJsonValue(QJsonArray{stored("A", 100), stored("B", 200)}) << QJsonValue()
                                        << QStringLiteral("A") << QStringList{"B", "A"} << QStringLiteral("A");
    // The date has milliseconds, and it must still load.
    QJsonObject fractional = stored("F", 0);
    fractional.insert(QStringLiteral("createdAt"), QStringLiteral("2024-05-01T10:00:00.750Z"));
    QTest::newRow("fractional dates read")
        << QJsonValue(QJsonArray{fractional}) << QJsonValue() << QString() << QStringList{"F"} << QStringLiteral("F");
}

void RelayPairingStoreTest::storedFormsLoad()
{
    QFETCH(QJsonValue, list);
    QFETCH(QJsonValue, single);
    QFETCH(QString, selected);
    QFETCH(QStringList, expected);
    QFETCH(QString, current);
    // Secrets are seeded for every room the rows use, so a record is never dropped for lacking
    // one, and the secret check reads the keyring's value.
    for (const QString room : {"A", "B", "S", "X", "F"})
        m_secrets->store(room, {}, QStringLiteral("secret-") + room);
    if (!list.isNull())
        m_defaults->setValue(Store::pairingsKey, list);
    if (!single.isNull())
        m_defaults->setValue(Store::selectedPairingKey, single);
    if (!selected.isEmpty())
        m_defaults->setValue(Store::selectedRoomIDKey, selected);

    QCOMPARE(rooms(Store::loadAll(domain())), expected);
    const std::optional<LumoraRelayPairing> loaded = Store::load(domain());
    QCOMPARE(loaded ? loaded->roomID : QString(), current);
    if (loaded)
        QCOMPARE(loaded->roomSecret, QStringLiteral("secret-") + current);
    // Only this row saves the pairing again. The reload shows that the .750 seconds are gone and
    // the date is exactly 10:00:00.
    if (QByteArray(QTest::currentDataTag()) == "fractional dates read") {
        Store::save(*loaded, domain(), true);
        QCOMPARE(Store::load(domain())->createdAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    }
}

void RelayPairingStoreTest::displayOrder_data()
{
    QTest::addColumn<QList<LumoraRelayPairing>>("input");
    QTest::addColumn<QStringList>("expected");
    // Yesterday was created at 0, selected at 86400 and seen at 172800. Today was created at
    // 169200. Yesterday sorts by 86400, not by the later 172800, so today comes first.
    LumoraRelayPairing selectedYesterday = pairing("yesterday", 0);
    selectedYesterday.lastSelectedAt = at(86400);
    selectedYesterday.lastSeenAt = at(2 * 86400);
    const LumoraRelayPairing createdToday = pairing("today", 2 * 86400 - 3600);
    QTest::newRow("the first present date counts, not the latest")
        << QList<LumoraRelayPairing>{selectedYesterday, createdToday} << QStringList{"today", "yesterday"};
    // Both were created at 5, so the titles decide. Compared without case, Alpha comes before
    // beta.
    QTest::newRow("equal dates: title, ignoring case")
        << QList<LumoraRelayPairing>{pairing("b", 5, QStringLiteral("beta")), pairing("a", 5, QStringLiteral("Alpha"))}
        << QStringList{"a", "b"};
    // A name made of spaces sorts under the title Lumora, which comes after Kitchen.
    QTest::newRow("blank name sorts as Lumora")
        << QList<LumoraRelayPairing>{pairing("m", 5, QStringLiteral("  ")), pairing("k", 5, QStringLiteral("Kitchen"))}
        << QStringList{"k", "m"};
}

void RelayPairingStoreTest::displayOrder()
{
    QFETCH(QList<LumoraRelayPairing>, input);
    QFETCH(QStringList, expected);
    // Sorting in memory and a persist followed by a reload must give the same order.
    QCOMPARE(rooms(Store::sorted(input)), expected);
    Store::persist(input, std::nullopt, domain());
    QCOMPARE(rooms(Store::loadAll(domain())), expected);
    // The selection defaults to the first in display order and is written down.
    QCOMPARE(m_defaults->string(Store::selectedRoomIDKey), std::optional(expected.first()));
}

void RelayPairingStoreTest::secretsLiveOnlyInTheKeyring()
{
    // A record from before the keyring kept secrets carries its own; the next write moves it.
    QJsonObject legacy = stored("L", 10);
    // The keyring holds nothing for L, so the secret stored in the record is the only one that
    // room has.
    legacy.insert(QStringLiteral("roomSecret"), QStringLiteral("legacy-secret"));
    QJsonObject orphan = stored("O", 20); // no secret anywhere: left out
    m_defaults->setValue(Store::pairingsKey, QJsonArray{legacy, orphan});
    // This secret belongs to no listed room, and the next save must remove it from the keyring.
    m_secrets->store(QStringLiteral("stale"), {}, QStringLiteral("of a room no longer listed"));

    QCOMPARE(rooms(Store::loadAll(domain())), QStringList{"L"});
    QCOMPARE(Store::load(domain())->roomSecret, QStringLiteral("legacy-secret"));
    // N is saved without being selected, but the selection still moves to it below.
    Store::save(pairing("N", 30), domain(), false);

    QCOMPARE(m_secrets->secrets(), (QMap<QString, QString>{{"L", "legacy-secret"}, {"N", "secret-N"}}));
    // Encoding the whole stored list and searching the bytes checks that no record kept a secret
    // field.
    const QByteArray settings = JsonCoding::encode(m_defaults->value(Store::pairingsKey));
    QVERIFY(!settings.contains("roomSecret"));
    QCOMPARE(m_defaults->string(Store::selectedRoomIDKey), std::optional(QStringLiteral("N"))); // first in order
    QCOMPARE(Store::load(domain())->roomSecret, QStringLiteral("secret-N"));

    // Persisting an empty list empties the keyring and removes all three keys, so nothing is left
    // to load.
    Store::persist({}, std::nullopt, domain());
    QVERIFY(m_secrets->secrets().isEmpty());
    for (const QString &key : {Store::pairingsKey, Store::selectedRoomIDKey, Store::selectedPairingKey})
        QVERIFY(!m_defaults->contains(key));
    QCOMPARE(Store::load(domain()), std::nullopt);
}

void RelayPairingStoreTest::aKeyringThatCannotAnswerStopsEverything()
{
    Store::save(pairing("A", 10), domain(), true);
    Store::save(pairing("B", 20), domain(), false);
    const QJsonValue before = m_defaults->value(Store::pairingsKey);
    // From here on every keyring call fails.
    m_secrets->setFailure(QStringLiteral("The keyring could not read a relay room secret: locked"));

    // Each of these five operations needs secrets, so each must throw SecretStoreError instead of
    // going on without them.
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, Store::load(domain()));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, Store::save(pairing("C", 30), domain(), true));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, Store::select(QStringLiteral("B"), domain()));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, Store::deletePairing(QStringLiteral("A"), domain()));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, Store::deleteAll(domain()));
    // Nothing was written over the pairings whose secrets could not be read.
    QCOMPARE(m_defaults->value(Store::pairingsKey), before);
    m_secrets->setFailure(std::nullopt);
    // Once the keyring answers again, both pairings are intact, and B, created at 20, sorts before
    // A, created at 10.
    QCOMPARE(rooms(Store::loadAll(domain())), (QStringList{"B", "A"}));
}

void RelayPairingStoreTest::deletingMovesTheSelection()
{
    // The created times are old 10, mid 15 and new 20, and mid is the selected pairing.
    Store::save(pairing("old", 10), domain(), false);
    Store::save(pairing("new", 20), domain(), false);
    Store::save(pairing("mid", 15), domain(), true);
    // Deleting the selected pairing moves the selection to the first pairing left in display
    // order, which is the newest one, new.
    QCOMPARE(Store::deletePairing(QStringLiteral("mid"), domain())->roomID, QStringLiteral("new"));
    QCOMPARE(Store::deletePairing(QStringLiteral("old"), domain())->roomID, QStringLiteral("new"));
    // Deleting the last pairing returns nothing and clears both the stored list and the keyring.
    QCOMPARE(Store::deletePairing(QStringLiteral("new"), domain()), std::nullopt);
    QVERIFY(!m_defaults->contains(Store::pairingsKey));
    QVERIFY(m_secrets->secrets().isEmpty());

    // With no pairings at all, selecting an unknown room yields nothing.
    QCOMPARE(Store::select(QStringLiteral("nobody"), domain()), std::nullopt);
}

void RelayPairingStoreTest::hostRecordsMergeIntoTheSelectedPairing()
{
    // Recording a host when no pairing is saved yields nothing.
    QCOMPARE(Store::recordSelectedHost(LumoraHost{}, domain()), std::nullopt);
    Store::save(pairing("A", 10, QStringLiteral("Desk")), domain(), true);
    LumoraHost host;
    host.id = QUuid::createUuid();
    // A device name of only spaces must not replace the stored name.
    host.deviceName = QStringLiteral("   ");
    host.lastSeenAt = at(500);
    // The host is marked unavailable at 400 and then seen at 500. The later sighting clears the
    // unavailable time, which is checked below.
    Store::recordSelectedHostUnavailable(at(400), domain());
    const std::optional<LumoraRelayPairing> recorded = Store::recordSelectedHost(host, domain());
    QCOMPARE(recorded->displayName, std::nullopt); // returned as set...
    const LumoraRelayPairing stored = *Store::load(domain());
    QCOMPARE(stored.displayName, std::optional(QStringLiteral("Desk"))); // ...but the merge keeps the name
    QCOMPARE(stored.hostID, std::optional(host.id));
    QCOMPARE(stored.lastSeenAt, std::optional(at(500)));
    QCOMPARE(stored.lastUnavailableAt, std::nullopt);

    Store::recordSelectedHostUnavailable(at(900), domain());
    const QJsonValue before = m_defaults->value(Store::pairingsKey);
    // An unavailable time of 800 is older than the recorded 900. It is ignored, 900 stays, and the
    // stored list is not rewritten.
    QCOMPARE(Store::recordSelectedHostUnavailable(at(800), domain())->lastUnavailableAt, std::optional(at(900)));
    QCOMPARE(m_defaults->value(Store::pairingsKey), before);
}

void RelayPairingStoreTest::derivedValues()
{
    // The title is the name with its surrounding whitespace, including newlines, removed.
    LumoraRelayPairing p = pairing("A", 10, QStringLiteral("  Studio \n"));
    QCOMPARE(p.displayTitle(), QStringLiteral("Studio"));
    p.displayName = QStringLiteral(" \t");
    // A name that is only whitespace falls back to the title Lumora.
    QCOMPARE(p.displayTitle(), QStringLiteral("Lumora"));
    LumoraHost host;
    host.lastSeenAt = at(100);
    QVERIFY(p.acceptsActiveHost(host)); // nothing recorded yet
    p.lastSeenAt = at(50);
    p.lastUnavailableAt = at(100);
    // With seen at 50 and unavailable at 100, the cutoff is 100. A host must be seen strictly
    // after that time to be accepted.
    QCOMPARE(p.lastKnownHostActivityCutoff(), std::optional(at(100)));
    QVERIFY(!p.acceptsActiveHost(host)); // not strictly newer
    host.lastSeenAt = at(101);
    QVERIFY(p.acceptsActiveHost(host));
}

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(RelayPairingStoreTest)
#include "tst_relaypairingstore.moc"
