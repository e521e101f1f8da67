#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

struct MachineConfiguration;

// How one run of a VM is launched on this host, besides the VM's own configuration.
struct QemuLaunch {
    std::filesystem::path executable;
    std::filesystem::path firmwareCode;
    bool kvm = false;
    // The guest's vsock address; the socket device is left out without one (no vhost-vsock).
    std::optional<std::uint32_t> vsockGuestCID;
    std::string audioBackend = "spice";
    // For each network card in order, the emulator's descriptor of its connection to the guest's
    // network.
    std::vector<int> networkDescriptors;
    // The run's private files.
    std::filesystem::path qmpSocket;
    std::filesystem::path spiceSocket;
    std::filesystem::path consoleLog;
};

// The full qemu-system-aarch64 argument list (program first) for configuration. Pure: the same
// inputs give the same list. The machine starts paused; the monitor connects to qmpSocket.
// Throws std::out_of_range when a network card has no descriptor.
std::vector<std::string> qemuCommandLine(const MachineConfiguration& configuration,
                                         const QemuLaunch& launch);

} // namespace halcyon::platform
