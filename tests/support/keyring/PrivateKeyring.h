#pragma once

#include "support/TemporaryDirectory.h"

#include <string>
#include <sys/types.h>
#include <vector>

using GDBusConnection = struct _GDBusConnection;

namespace halcyon::test {

// The real gnome-keyring-daemon on a private session bus of its own, with its keyrings in a
// private folder. The bus starts it on first use, as a desktop's does, with no login keyring;
// the test makes one, locks and unlocks it through the daemon's own interface, without prompts.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // "NAME=value" entries that put a program on this bus, with its config folder under here.
    std::vector<std::string> environment() const;
    std::filesystem::path configFolder() const { return folder_ / "config"; }

    // Whether the keyring daemon has been started and answers on the bus.
    bool keyringAnswers();
    // A login keyring, unlocked, made the default one.
    void createLoginKeyring();
    void lockLoginKeyring();
    void unlockLoginKeyring();
    // What the bus wrote: every service it was asked to start (a prompter among them, if any
    // program asked the keyring to show a prompt).
    std::string busLog() const;

private:
    GDBusConnection& bus();
    std::string plainSession();

    TemporaryDirectory folder_;
    std::string address_;
    pid_t daemon_ = -1;
    GDBusConnection* bus_ = nullptr;
};

} // namespace halcyon::test
