// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// The secret service could not be reached, is locked, or refused the operation. The message
// says which and is meant for the user; it never contains a secret.
class SecretStoreError : public Error {
public:
    using Error::Error;
};

// Secrets of the relay rooms, one per account (the room id). An account that has no secret
// is not an error; a store that cannot answer is (SecretStoreError), so that a caller never
// mistakes an unreachable keyring for "nothing stored". Main thread only.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual std::optional<QString> lookup(const QString &account) = 0;
    // Creates or replaces the account's secret; the label is what a keyring manager shows.
    virtual void store(const QString &account, const QString &label, const QString &secret) = 0;
    // Removes the account's secret; an account without one is fine.
    virtual void remove(const QString &account) = 0;
    // Every account that holds a secret of this application.
    virtual QStringList accounts() = 0;

protected:
    SecretStore() = default;
    SecretStore(const SecretStore &) = delete;
    SecretStore &operator=(const SecretStore &) = delete;
};

} // namespace lumora
