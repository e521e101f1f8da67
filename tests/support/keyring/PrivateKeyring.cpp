/*
 * Runs a message bus in a temporary folder and drives the keyring daemon on it through synchronous
 * D-Bus calls. The constructor starts the bus, waits for its socket and connects; the first call
 * addressed to the secrets name makes the bus start the keyring daemon. Creating or unlocking the
 * login keyring first opens a plain session and then sends the master password within it. One
 * connection serves all these calls and is kept until the destructor, which ends the keyring
 * daemon before the bus.
 */
#include "support/keyring/PrivateKeyring.h"

#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <gio/gio.h>
#include <stdexcept>
#include <thread>

namespace halcyon::test {
namespace {

constexpr const char* secrets = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* loginPath = "/org/freedesktop/secrets/collection/login";
// The daemon's own interface that takes the master password in the message, where the standard one
// would have to prompt for it.
constexpr const char* internalInterface =
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
// Creating and unlocking must send the same password, so both take it from here by way of
// masterSecret().
constexpr const char* password = "test-login-password";

// Calls a method of the secrets service and waits up to 10 s (10000 ms). Floating arguments are
// consumed. The caller owns the reply and must unref it; a failure throws with the method's name
// in front of the message. No reply type is given, so the caller's format string has to match what
// the method returns.
GVariant* call(GDBusConnection& bus, const char* path, const char* interface, const char* method,
               GVariant* arguments)
{
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(&bus, secrets, path, interface, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        // The text is copied before the error that owns it is freed.
        const std::string message = std::string(method) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return reply;
}

} // namespace

PrivateKeyring::PrivateKeyring()
{
    for (const char* name : {"home", "data", "config", "runtime"})
        std::filesystem::create_directories(folder_ / name);
    // The runtime directory has to belong to its owner alone, as the XDG base directory rules
    // demand.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    const std::filesystem::path socket = folder_ / "runtime/bus";
    address_ = "unix:path=" + socket.string();
    // The daemon it starts inherits these: its keyrings stay in this folder.
    daemon_ = startProgram(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address_}, {},
        folder_ / "bus.log",
        {"HOME=" + (folder_ / "home").string(), "XDG_DATA_HOME=" + (folder_ / "data").string(),
         "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(), "DISPLAY=", "WAYLAND_DISPLAY="});
    // The bus needs a moment to create its socket. Look every 10 ms for up to 10 s, on a clock
    // that changes of the system time do not move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (daemon_ < 0 || !std::filesystem::exists(socket)) {
        // A failed start leaves -1 here, and kill() with -1 would signal every process the user
        // may signal. The clean-up is done on the spot because the destructor does not run when
        // the constructor throws.
        if (daemon_ > 0)
            ::kill(daemon_, SIGKILL);
        exitCodeOf(daemon_);
        throw std::runtime_error("the private bus did not start");
    }
    bus(); // so that the destructor can always find the keyring daemon
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring daemon is the bus's child but outlives it: end it by its pid first.
    if (bus_ != nullptr) {
        // The pid can only be asked for while the bus still runs. The question goes to the bus
        // itself, so it does not start a keyring daemon that was never used; the reply is then
        // null and there is nothing to end. Errors are ignored because a destructor must not
        // throw.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", secrets), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 pid = 0;
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        g_object_unref(bus_);
    }
    ::kill(daemon_, SIGTERM);
    // The temporary folder is a member and is removed after this body, when both daemons have
    // already been told to end.
    exitCodeOf(daemon_);
}

std::vector<std::string> PrivateKeyring::environment() const
{
    // These entries are for the programs under test. The bus, and with it the keyring daemon, got
    // its own home, data and runtime folders at its start.
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_CONFIG_HOME=" + configFolder().string()};
}

GDBusConnection& PrivateKeyring::bus()
{
    if (bus_ == nullptr) {
        GError* error = nullptr;
        // This makes a connection of its own rather than the shared session one, so the caller's
        // normal bus is never touched. The message bus flag makes GIO register with the bus,
        // without which calls to named services would not work.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_ == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("the private bus: " + message);
        }
    }
    return *bus_;
}

bool PrivateKeyring::keyringAnswers()
{
    // Asks the bus who owns the name instead of calling the keyring, because a call to the keyring
    // would start it and change the answer. A failed call counts as no.
    GVariant* reply = g_dbus_connection_call_sync(
        &bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", secrets), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned != FALSE;
}

// A plain session of this connection: the master password travels as plain bytes on the
// private bus.
std::string PrivateKeyring::plainSession()
{
    // The plain algorithm needs no key exchange, so its input is an empty string.
    GVariant* reply = call(bus(), servicePath, "org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")));
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(reply, "(v&o)", &output, &session);
    // The format hands out the path as a pointer into the reply, so it is copied before the reply
    // is released. The output variant is a reference of its own and is released separately.
    std::string path = session;
    g_variant_unref(output);
    g_variant_unref(reply);
    return path;
}

namespace {

GVariant* masterSecret(const std::string& session)
{
    // The parts are the session, the algorithm's parameters (empty for a plain session), the
    // secret's bytes and its content type. The length leaves out the terminating zero, which would
    // otherwise become part of the password. The result is floating: the message it is put into
    // takes it over.
    return g_variant_new("(o@ay@ays)", session.c_str(),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password,
                                                   std::char_traits<char>::length(password), 1),
                         "text/plain");
}

} // namespace

void PrivateKeyring::createLoginKeyring()
{
    const std::string session = plainSession();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("login"));
    // The message consumes the builder and the secret, so neither is released here.
    GVariant* created = call(bus(), servicePath, internalInterface, "CreateWithMasterPassword",
                             g_variant_new("(a{sv}@(oayays))", &properties, masterSecret(session)));
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    // path points into created, which therefore has to live until this call is done. The alias is
    // what makes programs that ask for the default collection find this one.
    g_variant_unref(call(bus(), servicePath, "org.freedesktop.Secret.Service", "SetAlias",
                         g_variant_new("(so)", "default", path)));
    g_variant_unref(created);
}

void PrivateKeyring::lockLoginKeyring()
{
    // Locking and unlocking use the fixed path, not the one returned at creation, so they need a
    // keyring that lives at loginPath.
    const gchar* paths[] = {loginPath};
    g_variant_unref(call(bus(), servicePath, "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
}

void PrivateKeyring::unlockLoginKeyring()
{
    // A fresh session for each unlock: the secret names the session it was sent in, and the daemon
    // has to know it.
    const std::string session = plainSession();
    g_variant_unref(call(bus(), servicePath, internalInterface, "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", loginPath, masterSecret(session))));
}

std::string PrivateKeyring::busLog() const
{
    return readText(folder_ / "bus.log");
}

} // namespace halcyon::test
