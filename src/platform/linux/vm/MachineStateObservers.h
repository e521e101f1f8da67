#pragma once

#include "platform/vm/Machine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace halcyon::platform {

// The observers of one machine's state and the delivery of its changes. A change is queued by
// whichever thread makes it, in the order the changes are made (queue() under the machine's own
// lock); deliver() then hands every queued change to every observer, one change after the other
// and never two at once, whichever threads call it. Made shared: an observation may outlive the
// machine and simply ends then.
class MachineStateObservers : public std::enable_shared_from_this<MachineStateObservers> {
public:
    std::unique_ptr<StateObservation> observe(Machine::StateObserver observer);
    void queue(MachineState state);
    // Delivers what is queued, or leaves it to the thread delivering now.
    void deliver();

private:
    class Observation;
    void remove(std::uint64_t id);

    std::mutex observersMutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Machine::StateObserver> observers_;

    std::mutex queueMutex_;
    std::vector<MachineState> undelivered_;
    // Held by the thread handing changes to the observers.
    std::mutex deliveryMutex_;
};

} // namespace halcyon::platform
