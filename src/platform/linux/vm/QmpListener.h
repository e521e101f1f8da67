#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>

namespace halcyon::platform {

// The Unix socket the emulator connects its monitor (QMP) to, listening from before the
// emulator starts.
class QmpListener {
public:
    // Throws VirtualMachineError for a path too long for a socket, the system's error otherwise.
    explicit QmpListener(const std::filesystem::path& path);

    // Readable when the emulator has connected.
    int descriptor() const { return socket_.get(); }
    // The emulator's connection; empty when there is none to take (yet).
    UniqueFd accept() const;

private:
    UniqueFd socket_;
};

} // namespace halcyon::platform
