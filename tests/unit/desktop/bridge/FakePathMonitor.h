#pragma once

#include "platform/net/PathMonitor.h"

namespace halcyon::test {

// Stands in for the host's network, which a test cannot change: report() delivers a path as the
// monitor's thread would.
class FakePathMonitor final : public platform::PathMonitor {
public:
    void start(UpdateHandler update) override { update_ = std::move(update); }
    void stop() override { update_ = nullptr; }
    void report(const platform::NetworkPath& path) const
    {
        if (update_)
            update_(path);
    }

private:
    UpdateHandler update_;
};

} // namespace halcyon::test
