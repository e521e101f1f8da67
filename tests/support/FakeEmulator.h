#pragma once

#include "support/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <vector>

namespace halcyon::test {

// A scripted qemu-system-aarch64 for the object's lifetime, given to a machine under test as its
// installation's emulator: a shell script, or a program that plays QEMU's monitor over the QMP
// socket it is given.
class FakeEmulator {
public:
    struct Monitor {
        // Whether system_powerdown gets a reply at all.
        bool answersPowerdown = true;
        // The first launches that are given a vsock device fail as if another VM held the CID.
        int launchesWithCIDTaken = 0;
    };

    explicit FakeEmulator(const std::string& shellScript);
    explicit FakeEmulator(Monitor behaviour);
    ~FakeEmulator();
    FakeEmulator(const FakeEmulator&) = delete;
    FakeEmulator& operator=(const FakeEmulator&) = delete;

    // The scripted emulator, for the installation a machine under test is given.
    std::filesystem::path executable() const;

    // The arguments of every launch of the monitor-playing emulator, one line per launch.
    std::vector<std::string> launches() const;

private:
    void install(const std::string& program) const;

    TemporaryDirectory folder_;
};

} // namespace halcyon::test
