// SPDX-License-Identifier: MIT
#include "platform/secrets/LibsecretSecretStore.h"

// GLib names struct members "signals"; QT_NO_KEYWORDS keeps Qt's macro out of its way.
#include <libsecret/secret.h>

#include <memory>

namespace lumora {

namespace {

// Built once on first use. The null-named entry ends libsecret's attribute list, and the zero and
// null fields after it fill the struct's reserved slots.
const SecretSchema &schema()
{
    static const SecretSchema value = {
        "zq.lumora.RelayRoomSecret",
        SECRET_SCHEMA_NONE,
        {
            {"room", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return value;
}

// Must match the schema's attribute name, since each call below passes it as the attribute key.
const char roomAttribute[] = "room";

// Owns the GError a libsecret call fills in. Because it is a local, it is freed on every return
// and also while raise() unwinds.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    [[noreturn]] void raise(const QString &what) const
    {
        // With no message the text reads, for example, "The keyring could not read a relay room
        // secret: no reason given".
        const QString reason =
            error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
        throw SecretStoreError(QStringLiteral("The keyring could not %1: %2").arg(what, reason));
    }
};

} // namespace

std::optional<QString> LibsecretSecretStore::lookup(const QString &account)
{
    ErrorHolder holder;
    const QByteArray room = account.toUtf8();
    // The attributes are name/value pairs ended by nullptr. A null result with no error means no
    // item matched.
    gchar *password =
        secret_password_lookup_sync(&schema(), nullptr, &holder.error, roomAttribute, room.constData(), nullptr);
    if (holder.error)
        holder.raise(QStringLiteral("read a relay room secret"));
    if (!password)
        return std::nullopt;
    const QString result = QString::fromUtf8(password);
    secret_password_free(password); // wipes the memory before freeing it
    return result;
}

void LibsecretSecretStore::store(const QString &account, const QString &label, const QString &secret)
{
    ErrorHolder holder;
    const QByteArray room = account.toUtf8();
    // Not const, so the UTF-8 copy of the secret can be overwritten once the call returns.
    QByteArray value = secret.toUtf8();
    const gboolean stored =
        secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value.constData(),
                                   nullptr, &holder.error, roomAttribute, room.constData(), nullptr);
    // Wiped before the result is checked, so the copy is cleared on failure too.
    value.fill('\0');
    // A false result without a GError still raises, with "no reason given".
    if (!stored || holder.error)
        holder.raise(QStringLiteral("store a relay room secret"));
}

void LibsecretSecretStore::remove(const QString &account)
{
    ErrorHolder holder;
    const QByteArray room = account.toUtf8();
    // Only an error raises; clearing an account that holds no item is not one.
    secret_password_clear_sync(&schema(), nullptr, &holder.error, roomAttribute, room.constData(), nullptr);
    if (holder.error)
        holder.raise(QStringLiteral("remove a relay room secret"));
}

QStringList LibsecretSecretStore::accounts()
{
    ErrorHolder holder;
    // An empty attribute table matches every item of the schema, and SECRET_SEARCH_ALL returns all
    // of them rather than the first.
    GHashTable *any = g_hash_table_new(g_str_hash, g_str_equal);
    GList *items = secret_password_searchv_sync(&schema(), any, SECRET_SEARCH_ALL, nullptr, &holder.error);
    // Released before any raise, so the table never leaks.
    g_hash_table_unref(any);
    if (holder.error)
        holder.raise(QStringLiteral("list the relay room secrets"));
    QStringList result;
    for (GList *item = items; item; item = item->next) {
        GHashTable *attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        // Items without a room attribute are skipped.
        if (const auto *room = static_cast<const char *>(g_hash_table_lookup(attributes, roomAttribute)))
            result.append(QString::fromUtf8(room));
        g_hash_table_unref(attributes);
    }
    // Frees the list and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace lumora
