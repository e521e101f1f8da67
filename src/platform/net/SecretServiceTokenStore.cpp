/*
 * Keeps the service token in the desktop keyring through libsecret's blocking calls, and chooses
 * which store makeTokenStore() returns. Saving, loading and removing address the item by the same
 * schema and "service" attribute, so the three must change together. Their errors go through
 * throwIfFailed(), which frees them, while isAvailable() answers false rather than throwing.
 */
#include "platform/net/TokenStore.h"

#include <libsecret/secret.h>
#include <stdexcept>

namespace halcyon::platform {
namespace {

const SecretSchema* schema()
{
    // The zeroed rest of the attributes array ends the list. With SECRET_SCHEMA_NONE the name
    // takes part in lookups, so changing it would hide tokens already saved.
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
    GError* error = nullptr;
    // Loading the collections asks the service itself: a session bus without a keyring on it
    // (one started on demand for the display, say) is no keyring.
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (error != nullptr)
        g_error_free(error);
    if (service == nullptr)
        return false;
    g_object_unref(service);
    return true;
}

std::optional<std::string> SecretServiceTokenStore::load()
{
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceName, nullptr);
    throwIfFailed(error, "secret_password_lookup_sync");
    // Null without an error means that no item matched, which is not a failure.
    if (secret == nullptr)
        return std::nullopt;
    std::string token = secret;
    secret_password_free(secret);
    return token;
}

void SecretServiceTokenStore::save(const std::string& token)
{
    GError* error = nullptr;
    // Storing with the same attributes replaces the earlier item.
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

std::unique_ptr<TokenStore> makeTokenStore()
{
    // The choice is made only here: a keyring that fails later makes the store's calls throw
    // instead of falling back to the file.
    if (SecretServiceTokenStore::isAvailable())
        return std::make_unique<SecretServiceTokenStore>();
    return std::make_unique<FileTokenStore>(FileTokenStore::defaultPath());
}

} // namespace halcyon::platform
