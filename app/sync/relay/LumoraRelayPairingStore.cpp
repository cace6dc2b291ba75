// SPDX-License-Identifier: MIT
#include "sync/relay/LumoraRelayPairingStore.h"

#include "lumora/JsonCoding.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/SecretStore.h"

#include <QCollator>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace lumora::LumoraRelayPairingStore {

namespace {

// Yields nothing for a missing, non-array or empty value, so loadAll falls back to the single
// selected record; one record that fails to decode discards the whole list in the same way.
std::optional<QList<LumoraRelayPairing>> decodedList(const QJsonValue &value)
{
    if (!value.isArray() || value.toArray().isEmpty())
        return std::nullopt;
    try {
        return JsonReader::recordsOf<LumoraRelayPairing>(value.toArray(), pairingsKey,
                                                         LumoraRelayPairing::fromStoredJson);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// Reads the single-record key; a value that is not an object, or that fails to decode, counts as
// absent, and the key name is passed as the error path.
std::optional<LumoraRelayPairing> decodedSingle(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    try {
        return LumoraRelayPairing::fromStoredJson(value.toObject(), selectedPairingKey);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// Gives each record its secret from the keyring (a record written before the keyring kept
// them carries its own). Records without a secret anywhere are dropped; a keyring that
// cannot answer throws, so the caller never works on a list that silently lost pairings.
QList<LumoraRelayPairing> withSecrets(const QList<LumoraRelayPairing> &records, SecretStore &secrets)
{
    QList<LumoraRelayPairing> result;
    // record is a copy, so filling in its secret leaves the caller's list unchanged.
    for (LumoraRelayPairing record : records) {
        if (record.roomSecret.isEmpty()) {
            const std::optional<QString> secret = secrets.lookup(record.roomID);
            if (!secret || secret->isEmpty())
                continue;
            record.roomSecret = *secret;
        }
        result.append(record);
    }
    return result;
}

// The date that sorted orders by: within one pairing a selection wins over a sighting, so a
// pairing selected at 9:00 and seen at 17:00 sorts by 9:00.
QDateTime activityDate(const LumoraRelayPairing &pairing)
{
    if (pairing.lastSelectedAt)
        return *pairing.lastSelectedAt;
    if (pairing.lastSeenAt)
        return *pairing.lastSeenAt;
    return pairing.createdAt;
}

QString secretLabel(const LumoraRelayPairing &pairing)
{
    return QStringLiteral("Lumora relay room %1").arg(pairing.roomID);
}

void removeKeys(UserDefaults &defaults)
{
    defaults.remove(selectedPairingKey);
    defaults.remove(pairingsKey);
    defaults.remove(selectedRoomIDKey);
}

void removeAllSecrets(SecretStore &secrets)
{
    for (const QString &account : secrets.accounts())
        secrets.remove(account);
}

} // namespace

// Only the display name changes: it is trimmed, and a name that trims to nothing becomes absent so
// displayTitle falls back to its default.
LumoraRelayPairing normalized(const LumoraRelayPairing &pairing)
{
    LumoraRelayPairing result = pairing;
    if (result.displayName) {
        const QString trimmed = result.displayName->trimmed();
        result.displayName = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    return result;
}

// Fields the newer record leaves absent are taken from the older one, except lastUnavailableAt,
// which comes from the newer record alone, so a newer record without it clears it; room id,
// address, secret and createdAt are always the newer's.
LumoraRelayPairing merged(const LumoraRelayPairing &newer, const LumoraRelayPairing &older)
{
    LumoraRelayPairing result = normalized(newer);
    if (!result.displayName)
        result.displayName = older.displayName;
    if (!result.hostID)
        result.hostID = older.hostID;
    if (!result.lastSeenAt)
        result.lastSeenAt = older.lastSeenAt;
    if (!result.lastSelectedAt)
        result.lastSelectedAt = older.lastSelectedAt;
    return result;
}

// Walks from the end and prepends, so each room keeps its last occurrence at that occurrence's
// place: [A1, B, A2] becomes [B, A2].
QList<LumoraRelayPairing> deduplicated(const QList<LumoraRelayPairing> &pairings)
{
    QList<LumoraRelayPairing> result;
    QSet<QString> seen;
    for (auto it = pairings.crbegin(); it != pairings.crend(); ++it) {
        if (seen.contains(it->roomID))
            continue;
        seen.insert(it->roomID);
        result.prepend(*it);
    }
    return result;
}

QList<LumoraRelayPairing> sorted(QList<LumoraRelayPairing> pairings)
{
    // Equal activity dates fall back to display titles compared case-insensitively by the
    // collator; stable_sort keeps the input order of records equal in both.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(pairings.begin(), pairings.end(), [&](const LumoraRelayPairing &a, const LumoraRelayPairing &b) {
        const QDateTime first = activityDate(a), second = activityDate(b);
        if (first != second)
            return first > second;
        return collator.compare(a.displayTitle(), b.displayTitle()) < 0;
    });
    return pairings;
}

QList<LumoraRelayPairing> loadAll(PairingDomain domain)
{
    // Secrets are attached before deduplication and sorting, so records without a secret never
    // reach the result.
    if (const auto list = decodedList(domain.defaults.value(pairingsKey)))
        return sorted(deduplicated(withSecrets(*list, domain.secrets)));
    // The fallback holds one record, so it needs no deduplication or sorting; it yields an empty
    // list when that record's secret is missing.
    if (const auto single = decodedSingle(domain.defaults.value(selectedPairingKey)))
        return withSecrets({*single}, domain.secrets);
    return {};
}

std::optional<LumoraRelayPairing> load(PairingDomain domain)
{
    const QList<LumoraRelayPairing> all = loadAll(domain);
    if (all.isEmpty())
        return std::nullopt;
    // A stored selection that names no loaded room (deleted, or its secret missing) falls back to
    // the first pairing in display order.
    if (const auto selected = domain.defaults.string(selectedRoomIDKey)) {
        for (const LumoraRelayPairing &pairing : all) {
            if (pairing.roomID == *selected)
                return pairing;
        }
    }
    return all.first();
}

void persist(const QList<LumoraRelayPairing> &pairings, const std::optional<QString> &selectedRoomID,
             PairingDomain domain)
{
    QList<LumoraRelayPairing> list;
    for (const LumoraRelayPairing &pairing : pairings)
        list.append(normalized(pairing));
    // The same deduplicate-and-sort steps as loadAll, so the list is written in display order and
    // its first element is the default selection.
    list = sorted(deduplicated(list));
    // An empty list means nothing is paired: every keyring item and all three settings keys are
    // removed, as in deleteAll.
    if (list.isEmpty()) {
        removeAllSecrets(domain.secrets);
        removeKeys(domain.defaults);
        return;
    }

    // Keyring first: if it fails, the settings still name only rooms whose secrets are kept.
    QSet<QString> listed;
    for (const LumoraRelayPairing &pairing : list) {
        listed.insert(pairing.roomID);
        // A keyring item is written only when its stored secret differs, so persisting unchanged
        // pairings makes no keyring writes.
        if (domain.secrets.lookup(pairing.roomID) != pairing.roomSecret)
            domain.secrets.store(pairing.roomID, secretLabel(pairing), pairing.roomSecret);
    }
    // Any keyring account whose room is not in the list is removed; this is how deletePairing
    // drops the deleted room's secret.
    for (const QString &account : domain.secrets.accounts()) {
        if (!listed.contains(account))
            domain.secrets.remove(account);
    }

    QJsonArray stored;
    for (const LumoraRelayPairing &pairing : list)
        stored.append(pairing.toStoredJson());
    domain.defaults.setValue(pairingsKey, stored);

    // A selection that is absent, or that names no listed room, falls back to the first pairing,
    // which is the most recently active.
    const LumoraRelayPairing *selected = &list.first();
    if (selectedRoomID) {
        const auto found = std::find_if(list.cbegin(), list.cend(),
                                        [&](const LumoraRelayPairing &p) { return p.roomID == *selectedRoomID; });
        if (found != list.cend())
            selected = &*found;
    }
    domain.defaults.setValue(selectedRoomIDKey, selected->roomID);
    // The selected record is also written under the single-record key, which loadAll reads when
    // the list key gives nothing.
    domain.defaults.setValue(selectedPairingKey, selected->toStoredJson());
}

void save(const LumoraRelayPairing &pairing, PairingDomain domain, bool select)
{
    // An existing room is merged so that fields the new record lacks keep their stored values; a
    // new room is appended and persist sorts it into place.
    QList<LumoraRelayPairing> list = loadAll(domain);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const LumoraRelayPairing &p) { return p.roomID == pairing.roomID; });
    if (found != list.end())
        *found = merged(pairing, *found);
    else
        list.append(normalized(pairing));
    // Without select, the stored selection id is kept, and persist falls back to the first pairing
    // when that id is absent.
    persist(list, select ? std::optional<QString>(pairing.roomID) : domain.defaults.string(selectedRoomIDKey), domain);
}

std::optional<LumoraRelayPairing> select(const QString &roomID, PairingDomain domain)
{
    QList<LumoraRelayPairing> list = loadAll(domain);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const LumoraRelayPairing &p) { return p.roomID == roomID; });
    if (found == list.end())
        return std::nullopt;
    // The fresh stamp makes this pairing's activityDate the latest, so sorted moves it to the
    // front.
    found->lastSelectedAt = QDateTime::currentDateTimeUtc();
    const LumoraRelayPairing selected = *found;
    persist(list, roomID, domain);
    return selected;
}

std::optional<LumoraRelayPairing> recordSelectedHost(const LumoraHost &host, PairingDomain domain)
{
    // Works on the selected pairing, or on the first when none is selected; when nothing is paired
    // it returns nothing and writes nothing.
    std::optional<LumoraRelayPairing> current = load(domain);
    if (!current)
        return std::nullopt;
    const QString name = host.deviceName.trimmed();
    current->displayName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    current->hostID = host.id;
    current->lastSeenAt = host.lastSeenAt;
    // The clearing survives save because merged takes lastUnavailableAt from the newer record
    // only.
    current->lastUnavailableAt = std::nullopt;
    save(*current, domain, false);
    return current;
}

std::optional<LumoraRelayPairing> recordSelectedHostUnavailable(const QDateTime &at, PairingDomain domain)
{
    std::optional<LumoraRelayPairing> current = load(domain);
    if (!current)
        return std::nullopt;
    // Only a later time is recorded; an equal or earlier one returns the pairing unchanged and
    // writes nothing.
    if (current->lastUnavailableAt && *current->lastUnavailableAt >= at)
        return current;
    current->lastUnavailableAt = at;
    save(*current, domain, false);
    return current;
}

std::optional<LumoraRelayPairing> deletePairing(const QString &roomID, PairingDomain domain)
{
    const std::optional<QString> stored = domain.defaults.string(selectedRoomIDKey);
    QList<LumoraRelayPairing> remaining = loadAll(domain);
    remaining.removeIf([&](const LumoraRelayPairing &p) { return p.roomID == roomID; });
    std::optional<QString> selection = stored;
    // Removing a room other than the selected one keeps the selection; removing the selected one
    // moves it to the first remaining pairing in display order, or to none.
    if (stored && *stored == roomID)
        selection = remaining.isEmpty() ? std::nullopt : std::optional<QString>(remaining.first().roomID);
    persist(remaining, selection, domain);
    return load(domain);
}

void deleteAll(PairingDomain domain)
{
    // The keyring first: should it refuse, the settings still describe what it holds.
    removeAllSecrets(domain.secrets);
    removeKeys(domain.defaults);
}

} // namespace lumora::LumoraRelayPairingStore
