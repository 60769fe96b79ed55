/*
 * Keeps each item in the Secret Service under a schema with two string attributes, service and
 * account, through libsecret's synchronous calls. Values are stored as binary with an octet-stream
 * type and copied into a QByteArray on read. Every GError is turned into a SecretResult and freed.
 * secretServiceAnswers probes the session bus and reports whether the service answered a ping.
 */
#include "platform/secrets/LibsecretStore.h"

// GLib names a struct field "signals", which Qt's keyword macro would rewrite.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

const SecretSchema *lumoSecretSchema() {
    // Built once and shared by every call. The attribute list ends with an entry whose name is
    // null.
    static const SecretSchema schema = {"org.lumo-k5.Secret",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Takes the error: its code and a sentence without any secret in it.
SecretResult libsecretFailure(GError *error, const char *what) {
    // The code is -1 when there is no GError. The error is freed here, so a caller must not use it
    // afterwards.
    SecretResult result{false, error ? error->code : -1,
                        QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                                     error ? QString::fromUtf8(error->message)
                                                           : QStringLiteral("unknown error"))};
    if (error)
        g_error_free(error);
    return result;
}

} // namespace

SecretRead LibsecretStore::read(const QString &service, const QString &account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError *error = nullptr;
    // The attribute pairs are variadic and end with nullptr. The UTF-8 copies above stay alive
    // until the call returns.
    SecretValue *value =
        secret_password_lookup_binary_sync(lumoSecretSchema(), nullptr, &error, "service",
                                           s.constData(), "account", a.constData(), nullptr);
    if (error) {
        const SecretResult failure = libsecretFailure(error, "The secret service cannot be read");
        return {SecretRead::Status::failed, {}, failure.code, failure.error};
    }
    // A null value with no error means no item matches.
    if (!value)
        return {SecretRead::Status::notFound, {}, 0, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before the unref.
    SecretRead result{SecretRead::Status::found, QByteArray(bytes, qsizetype(length)), 0, {}};
    secret_value_unref(value);
    return result;
}

SecretResult LibsecretStore::write(const QString &service, const QString &account,
                                   QByteArrayView data) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label = (QStringLiteral("lumo-k5 ") + service + u' ' + account).toUtf8();
    SecretValue *value =
        secret_value_new(data.data(), gssize(data.size()), "application/octet-stream");
    GError *error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        lumoSecretSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error,
        "service", s.constData(), "account", a.constData(), nullptr);
    secret_value_unref(value);
    // A false return with no GError still fails, with code -1 and "unknown error".
    if (!stored || error)
        return libsecretFailure(error, "The secret service cannot store the item");
    return {};
}

SecretResult LibsecretStore::remove(const QString &service, const QString &account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError *error = nullptr;
    // Only a set error counts, so clearing an item that is absent succeeds.
    secret_password_clear_sync(lumoSecretSchema(), nullptr, &error, "service", s.constData(),
                               "account", a.constData(), nullptr);
    if (error)
        return libsecretFailure(error, "The secret service cannot remove the item");
    return {};
}

SecretPlace LibsecretStore::placeOf(const QString &service, const QString &account) {
    // The read serves as an existence check, so a failed lookup also reports no place.
    if (read(service, account).status != SecretRead::Status::found)
        return {};
    return placeForWrite(service, account);
}

bool SecretStore::secretServiceAnswers() {
    // Without a session bus address GLib would try to launch a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // With no address set, the bus socket must exist in the runtime folder before a connection
        // is tried.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !g_file_test((runtime + "/bus").constData(), G_FILE_TEST_EXISTS))
            return false;
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error)
            g_error_free(error);
        return false;
    }
    // A ping starts an activatable service and fails fast when there is none.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Any reply counts as an answer. The call waits at most 5000 ms.
    const bool answers = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    if (error)
        g_error_free(error);
    g_object_unref(bus);
    return answers;
}
