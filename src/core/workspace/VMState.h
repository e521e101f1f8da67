#pragma once

namespace halcyon {

// A VM's state, as the VM layer reports it and the workspace's state takes it.
enum class VMState {
    stopped,
    running,
    paused,
    error,
    starting,
    pausing,
    resuming,
    stopping,
    saving,
    restoring
};

} // namespace halcyon
