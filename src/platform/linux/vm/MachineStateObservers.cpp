#include "platform/linux/vm/MachineStateObservers.h"

namespace halcyon::platform {

class MachineStateObservers::Observation final : public StateObservation {
public:
    Observation(std::weak_ptr<MachineStateObservers> observers, std::uint64_t id)
        : observers_(std::move(observers))
        , id_(id)
    {}
    ~Observation() override
    {
        if (auto observers = observers_.lock())
            observers->remove(id_);
    }

private:
    std::weak_ptr<MachineStateObservers> observers_;
    std::uint64_t id_;
};

std::unique_ptr<StateObservation> MachineStateObservers::observe(Machine::StateObserver observer)
{
    const std::lock_guard lock(observersMutex_);
    const std::uint64_t id = nextId_++;
    observers_.emplace(id, std::move(observer));
    return std::make_unique<Observation>(weak_from_this(), id);
}

void MachineStateObservers::remove(std::uint64_t id)
{
    const std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void MachineStateObservers::queue(MachineState state)
{
    const std::lock_guard lock(queueMutex_);
    undelivered_.push_back(state);
}

void MachineStateObservers::deliver()
{
    // Whichever thread delivers takes every change queued meanwhile, so observers see them in
    // the order they were made.
    for (;;) {
        {
            const std::unique_lock delivering(deliveryMutex_, std::try_to_lock);
            if (!delivering.owns_lock())
                return; // the thread delivering now, maybe this one further up, takes ours too
            for (;;) {
                MachineState next{};
                {
                    const std::lock_guard lock(queueMutex_);
                    if (undelivered_.empty())
                        break;
                    next = undelivered_.front();
                    undelivered_.erase(undelivered_.begin());
                }
                std::vector<Machine::StateObserver> observers;
                {
                    const std::lock_guard lock(observersMutex_);
                    for (const auto& [id, observer] : observers_)
                        observers.push_back(observer);
                }
                for (const auto& observer : observers)
                    observer(next);
            }
        }
        // A change queued after the queue was found empty but before the delivery lock was let
        // go found the lock taken: deliver it now.
        const std::lock_guard lock(queueMutex_);
        if (undelivered_.empty())
            return;
    }
}

} // namespace halcyon::platform
