#include "platform/linux/net/SecretServiceTokenStore.h"

#include "platform/linux/net/FileTokenStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <stdexcept>
#include <string_view>

namespace halcyon::platform {
namespace {

const SecretSchema* schema()
{
    static const SecretSchema value = [] {
        SecretSchema made{};
        made.name = "cn.keldahalcyon.ServiceToken";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &value;
}

constexpr const char* serviceName = "node-service";

// Turns a libsecret failure into an exception; the keyring's messages never hold the secret.
void throwIfFailed(GError* error, const char* operation)
{
    if (error == nullptr)
        return;
    std::string message = std::string(operation) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
}

} // namespace

bool SecretServiceTokenStore::isAvailable()
{
    // A session bus without a keyring on it (one started on demand for the display, say) is no
    // keyring: the service must be running or startable on the bus.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool ownerQuery = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            ownerQuery ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            continue;
        }
        if (ownerQuery) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned != FALSE;
        } else {
            GVariantIter* names = nullptr;
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (!found && g_variant_iter_loop(names, "&s", &name))
                found = std::string_view(name) == "org.freedesktop.secrets";
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found)
            break;
    }
    g_object_unref(bus);
    return found;
}

std::optional<std::string> SecretServiceTokenStore::load()
{
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceName, nullptr);
    throwIfFailed(error, "secret_password_lookup_sync");
    if (secret == nullptr)
        return std::nullopt;
    std::string token = secret;
    secret_password_free(secret);
    return token;
}

void SecretServiceTokenStore::save(const std::string& token)
{
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "KeldaHalcyon 节点服务令牌",
                               token.c_str(), nullptr, &error, "service", serviceName, nullptr);
    throwIfFailed(error, "secret_password_store_sync");
}

void SecretServiceTokenStore::remove()
{
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", serviceName, nullptr);
    throwIfFailed(error, "secret_password_clear_sync");
}

namespace {

// Asks at each call which store to use, so that a keyring that starts answering later is used
// from then on without a restart.
class DesktopTokenStore final : public TokenStore {
public:
    std::optional<std::string> load() override { return current().load(); }
    void save(const std::string& token) override { current().save(token); }
    void remove() override { current().remove(); }

private:
    TokenStore& current()
    {
        if (SecretServiceTokenStore::isAvailable())
            return keyring_;
        return file_;
    }

    SecretServiceTokenStore keyring_;
    FileTokenStore file_{FileTokenStore::defaultPath()};
};

} // namespace

std::unique_ptr<TokenStore> makeTokenStore()
{
    return std::make_unique<DesktopTokenStore>();
}

} // namespace halcyon::platform
