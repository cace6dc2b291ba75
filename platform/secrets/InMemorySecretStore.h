// SPDX-License-Identifier: MIT
#pragma once

#include "platform/secrets/SecretStore.h"

#include <QMap>

namespace lumora {

// A secret store for tests: secrets in a map, and a switch that makes every call fail the
// way an unreachable or locked keyring does.
class InMemorySecretStore final : public SecretStore {
public:
    std::optional<QString> lookup(const QString &account) override;
    void store(const QString &account, const QString &label, const QString &secret) override;
    void remove(const QString &account) override;
    QStringList accounts() override;

    // When set, every operation throws SecretStoreError with this message.
    void setFailure(const std::optional<QString> &message) { m_failure = message; }
    const QMap<QString, QString> &secrets() const { return m_secrets; }
    // How many times lookup() was called (each one a round trip to a real keyring).
    int lookups() const { return m_lookups; }

private:
    void failIfSet() const;

    QMap<QString, QString> m_secrets;
    std::optional<QString> m_failure;
    int m_lookups = 0;
};

} // namespace lumora
