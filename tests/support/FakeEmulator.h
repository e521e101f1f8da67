#pragma once

#include "support/TemporaryDirectory.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace halcyon::test {

// A scripted qemu-system-aarch64 for the object's lifetime, given to a machine under test as its
// installation's emulator: a shell script, or a program that plays QEMU's monitor over the QMP
// socket it is given. The monitor answers what QEMU answers, for the commands the application
// sends only (held to the real emulator's schema by QmpContractTest).
class FakeEmulator {
public:
    struct Monitor {
        // Whether system_powerdown gets a reply at all.
        bool answersPowerdown = true;
        // The first launches that are given a vsock device fail as if another VM held the CID.
        int launchesWithCIDTaken = 0;
        // The guest restarts when its power button is pressed (RESET after POWERDOWN).
        bool resetsOnPowerdown = false;
    };

    // The commands the monitor answers, each with the names of the arguments it takes.
    static const std::map<std::string, std::vector<std::string>>& commands();

    explicit FakeEmulator(const std::string& shellScript);
    explicit FakeEmulator(Monitor behaviour);
    ~FakeEmulator();
    FakeEmulator(const FakeEmulator&) = delete;
    FakeEmulator& operator=(const FakeEmulator&) = delete;

    // The scripted emulator, for the installation a machine under test is given.
    std::filesystem::path executable() const;

    // The arguments of every launch of the monitor-playing emulator, one line per launch.
    std::vector<std::string> launches() const;
    // Every command the monitor-playing emulator received, as {"execute", "arguments": [names]}.
    std::vector<nlohmann::json> commandsReceived() const;

private:
    void install(const std::string& program) const;
    std::vector<std::string> lines(const std::string& name) const;

    TemporaryDirectory folder_;
};

} // namespace halcyon::test
