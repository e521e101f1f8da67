/*
 * Lets the user edit three sizes of the workspace with steppers. An edit travels from a stepper
 * into the view-model's settings; refresh() carries settings and limits the other way, and the
 * constructor ends with it so that the card starts filled.
 */
#include "desktop/ui/ResourcesCard.h"

#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/Note.h"
#include "desktop/ui/Stepper.h"
#include "platform/HostInfo.h"

namespace halcyon {

ResourcesCard::ResourcesCard(WorkspaceViewModel& workspace, platform::HostInfo& host,
                             QWidget* parent)
    : Card(QStringLiteral("资源配置"), parent)
    , workspace_(workspace)
    , host_(host)
    , cpus_(new Stepper(QStringLiteral("CPU　"), QStringLiteral(" 核"), 1, this))
    , memory_(new Stepper(QStringLiteral("内存　"), QStringLiteral(" GB"), 1, this))
    , disk_(new Stepper(QStringLiteral("磁盘　"), QStringLiteral(" GB"), 10, this))
{
    addWidget(cpus_);
    addWidget(memory_);
    addWidget(disk_);
    addWidget(new Note(QStringLiteral("磁盘按需占用空间，创建后容量固定。"), this));

    // Builds the handler for one stepper from a pointer to its field. It changes a copy of the
    // current settings, so the other fields keep their values.
    const auto edit = [this](std::int64_t VMSettings::*field) {
        return [this, field](std::int64_t value) {
            VMSettings changed = workspace_.settings();
            changed.*field = value;
            workspace_.setSettings(changed);
        };
    };
    connect(cpus_, &Stepper::valueEdited, this, edit(&VMSettings::cpus));
    connect(memory_, &Stepper::valueEdited, this, edit(&VMSettings::memoryGiB));
    connect(disk_, &Stepper::valueEdited, this, edit(&VMSettings::diskGiB));
    refresh();
}

void ResourcesCard::refresh()
{
    // The second condition also guarantees that limits_ holds a value when it is dereferenced
    // below, even if the card starts out disabled.
    if (isEnabled() || !limits_)
        limits_ = VMLimits::of(host_.logicalProcessors(), host_.physicalMemory());
    const VMSettings& settings = workspace_.settings();
    // Ranges go in before values, so each value meets the limits of this refresh, not those of the
    // last one.
    cpus_->setRange(VMLimits::minCpus, limits_->maxCpus);
    memory_->setRange(VMLimits::minMemoryGiB, limits_->maxMemoryGiB);
    disk_->setRange(VMLimits::minDiskGiB, VMLimits::maxDiskGiB);
    cpus_->setValue(settings.cpus);
    memory_->setValue(settings.memoryGiB);
    disk_->setValue(settings.diskGiB);
    // The capacity is fixed once the disk exists, so this stepper locks on its own while the other
    // two stay as they are.
    disk_->setEnabled(!workspace_.diskExists());
}

} // namespace halcyon
