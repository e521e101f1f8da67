#include "platform/linux/net/SecretServiceTokenStore.h"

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
    throw KeyringError(message);
}

// A Secret Service client whose prompts fail at once. libsecret shows the keyring's prompt
// (unlock this keyring, make a default one) and waits for the user's answer; at start-up or
// from a script there may be nobody to answer, or no display to show it on.
constexpr const char* refusedPrompt = "需要在提示中解锁或新建钥匙环，此处不显示提示";

GVariant* refusePrompt(SecretService* /*self*/, SecretPrompt* /*prompt*/,
                       GCancellable* /*cancellable*/, const GVariantType* /*type*/, GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, refusedPrompt);
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* /*prompt*/, const GVariantType* /*type*/,
                       GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(self, cancellable, callback, data);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", refusedPrompt);
    g_object_unref(task);
}

GVariant* finishRefusedPrompt(SecretService* /*self*/, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void initPromptlessClass(gpointer klass, gpointer /*data*/)
{
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_sync = refusePrompt;
    service->prompt_async = refusePromptAsync;
    service->prompt_finish = finishRefusedPrompt;
}

GType promptlessServiceType()
{
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "HalcyonPromptlessSecretService", sizeof(SecretServiceClass),
        initPromptlessClass, sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// A connection of its own (libsecret's shared one would prompt), with its session open.
class Service {
public:
    Service()
    {
        GError* error = nullptr;
        service_ = secret_service_open_sync(promptlessServiceType(), nullptr,
                                            SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        throwIfFailed(error, "secret_service_open_sync");
        attributes_ = secret_attributes_build(schema(), "service", serviceName, nullptr);
    }
    ~Service()
    {
        g_hash_table_unref(attributes_);
        g_object_unref(service_);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    SecretService* get() const { return service_; }
    GHashTable* attributes() const { return attributes_; }

private:
    SecretService* service_ = nullptr;
    GHashTable* attributes_ = nullptr;
};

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
    const Service service;
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(service.get(), schema(), service.attributes(), nullptr, &error);
    throwIfFailed(error, "secret_service_lookup_sync");
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    const gchar* secret = secret_value_get(value, &length);
    std::string token(secret, length);
    secret_value_unref(value);
    return token;
}

void SecretServiceTokenStore::save(const std::string& token)
{
    const Service service;
    SecretValue* value =
        secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
    GError* error = nullptr;
    secret_service_store_sync(service.get(), schema(), service.attributes(),
                              SECRET_COLLECTION_DEFAULT, "KeldaHalcyon 节点服务令牌", value,
                              nullptr, &error);
    secret_value_unref(value);
    throwIfFailed(error, "secret_service_store_sync");
}

void SecretServiceTokenStore::remove()
{
    const Service service;
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), schema(), service.attributes(), nullptr, &error);
    throwIfFailed(error, "secret_service_clear_sync");
    // The clear passes over what a locked keyring holds, and says nothing of it: that token
    // would come back once the keyring is unlocked. Looking for it needs no unlocking.
    GList* left = secret_service_search_sync(service.get(), schema(), service.attributes(),
                                             SECRET_SEARCH_ALL, nullptr, &error);
    throwIfFailed(error, "secret_service_search_sync");
    const bool remains = left != nullptr;
    g_list_free_full(left, g_object_unref);
    if (remains)
        throw KeyringError("桌面钥匙环已锁定，其中的节点服务令牌未能清除；请解锁后再试。");
}

} // namespace halcyon::platform
