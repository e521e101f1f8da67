#pragma once

#include "core/workspace/VMSettings.h"
#include "desktop/ui/Card.h"

#include <optional>

namespace halcyon {

namespace platform {
class HostInfo;
}
class Stepper;
class WorkspaceViewModel;

// The card "资源配置": processors, memory and disk size of the workspace. The steppers change
// the view-model's settings without saving them; the limits follow the host's figures.
class ResourcesCard final : public Card {
    Q_OBJECT

public:
    ResourcesCard(WorkspaceViewModel& workspace, platform::HostInfo& host,
                  QWidget* parent = nullptr);

    // Shows the view-model's settings and the host's present limits. The host's figures are read
    // only while the card can be edited (and the first time): reading them takes milliseconds,
    // and a locked card's limits matter once it unlocks, which refreshes it again.
    void refresh();

    Stepper* cpus() const { return cpus_; }
    Stepper* memory() const { return memory_; }
    Stepper* disk() const { return disk_; }

private:
    WorkspaceViewModel& workspace_;
    platform::HostInfo& host_;
    std::optional<VMLimits> limits_;
    Stepper* cpus_;
    Stepper* memory_;
    Stepper* disk_;
};

} // namespace halcyon
