// SPDX-License-Identifier: MIT
#include "platform/secrets/InMemorySecretStore.h"

namespace lumora {

void InMemorySecretStore::failIfSet() const
{
    if (m_failure)
        throw SecretStoreError(*m_failure);
}

std::optional<QString> InMemorySecretStore::lookup(const QString &account)
{
    // Counted before the failure check, so a lookup that throws still counts as a round trip.
    ++m_lookups;
    failIfSet();
    const auto found = m_secrets.constFind(account);
    if (found == m_secrets.cend())
        return std::nullopt;
    return *found;
}

void InMemorySecretStore::store(const QString &account, const QString &, const QString &secret)
{
    failIfSet();
    // Inserting replaces an existing account's secret; the label has no place in the map and is
    // dropped.
    m_secrets.insert(account, secret);
}

void InMemorySecretStore::remove(const QString &account)
{
    failIfSet();
    m_secrets.remove(account);
}

QStringList InMemorySecretStore::accounts()
{
    failIfSet();
    return m_secrets.keys();
}

} // namespace lumora
