// SPDX-License-Identifier: MIT
#pragma once

#include "platform/secrets/SecretStore.h"

namespace lumora {

// The desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret, under
// a schema of this application's own ("zq.lumora.RelayRoomSecret", attribute "room").
// Items go into the default collection. The calls are synchronous D-Bus round trips; a
// locked collection may make the keyring ask the user to unlock it, and a refusal or a
// missing service becomes a SecretStoreError.
class LibsecretSecretStore final : public SecretStore {
public:
    std::optional<QString> lookup(const QString &account) override;
    void store(const QString &account, const QString &label, const QString &secret) override;
    void remove(const QString &account) override;
    QStringList accounts() override;
};

} // namespace lumora
