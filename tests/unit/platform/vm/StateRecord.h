#pragma once

#include "platform/vm/Machine.h"

#include <mutex>
#include <vector>

namespace halcyon::test {

// The states an observer is handed, in the order it gets them, from any thread.
class StateRecord {
public:
    void add(platform::MachineState state)
    {
        const std::lock_guard lock(mutex_);
        states_.push_back(state);
    }
    std::vector<platform::MachineState> states() const
    {
        const std::lock_guard lock(mutex_);
        return states_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::MachineState> states_;
};

} // namespace halcyon::test
