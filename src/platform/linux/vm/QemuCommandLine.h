#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

struct MachineConfiguration;

// A file opened for the emulator rather than by it, so that no name is followed: its
// descriptors in the emulator, one per access mode (the emulator opens an image read-only
// before it opens it for writing). Empty: the emulator opens the file by its name.
using PassedFile = std::vector<int>;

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
    // The emulator's descriptor of its serial console's connection.
    int consoleDescriptor = -1;
    // The firmware's variable store, and for each storage device in order its image (the
    // installer is opened by name).
    PassedFile variableStore;
    std::vector<PassedFile> storage;
    // For each directory-sharing device in order, its 9p security model ("mapped-xattr" or
    // "mapped-file"); the guest's owners and modes never reach the host's files.
    std::vector<std::string> shareSecurityModels;
    // The run's private sockets.
    std::filesystem::path qmpSocket;
    std::filesystem::path spiceSocket;
};

// The full qemu-system-aarch64 argument list (program first) for configuration. Pure: the same
// inputs give the same list. The machine starts paused; the monitor connects to qmpSocket.
// Throws std::out_of_range when a network card has no descriptor or a share no security model.
std::vector<std::string> qemuCommandLine(const MachineConfiguration& configuration,
                                         const QemuLaunch& launch);

} // namespace halcyon::platform
