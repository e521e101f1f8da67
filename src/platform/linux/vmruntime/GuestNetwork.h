#pragma once

#include "core/common/FileSystem.h"
#include "platform/linux/vmruntime/MachineProcess.h"

#include <filesystem>
#include <optional>

namespace halcyon::platform {

// The NAT behind one network card of a guest: a passt process joined to the emulator by a socket
// pair. The guest takes 10.0.2.15/24 by DHCP, with its gateway at 10.0.2.2 and the host's name
// servers; connections to the gateway are not mapped to the host's loopback, so services that
// listen only on the host's 127.0.0.1 stay out of the guest's reach. The process ends when the
// emulator closes its end, and with the thread that started it.
class GuestNetwork {
public:
    // Starts passt (executable) with its output in log. Throws the system's error when it
    // cannot; nothing is left running then.
    static GuestNetwork start(const std::filesystem::path& executable,
                              const std::filesystem::path& log);

    GuestNetwork(GuestNetwork&& other) noexcept;
    GuestNetwork& operator=(GuestNetwork&&) = delete;
    // Ends the process and collects it, if it still runs.
    ~GuestNetwork();

    // The emulator's end of the connection, to pass to it.
    int emulatorEnd() const { return emulatorEnd_.get(); }
    // Once the emulator holds its end: the network then ends with the emulator.
    void releaseEmulatorEnd() { emulatorEnd_.reset(); }

    // The process's descriptor, readable once it has ended; -1 once it has been collected.
    int processDescriptor() const { return process_ ? process_->descriptor() : -1; }
    // Collects the process once it has ended; its wait status.
    int collect();

private:
    GuestNetwork(MachineProcess process, UniqueFd emulatorEnd);

    std::optional<MachineProcess> process_;
    UniqueFd emulatorEnd_;
};

} // namespace halcyon::platform
