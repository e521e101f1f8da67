#pragma once

#include "desktop/ui/FolderOpener.h"

#include <QWidget>

class QVBoxLayout;

namespace halcyon {

namespace platform {
class HostInfo;
}
class LinkButton;
class PrimaryButton;
class ResourcesCard;
class SharingCard;
class SoftButton;
class SourceCard;
class StatusCapsule;
class WorkspaceViewModel;

// The window's left column, 300 px wide: the product's header, the status capsule, a place
// for a banner, the three cards, starting and stopping the VM, and the footer. It holds no
// state: every control shows the view-model's state or calls its commands.
class Sidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 300;
    // The card list's height at the least: a card's top shows, the rest scrolls.
    static constexpr int cardListFloor = 120;

    Sidebar(WorkspaceViewModel& workspace, platform::HostInfo& host, const QString& version,
            FolderOpener openFolder, QWidget* parent = nullptr);

    // Puts a banner between the status capsule and the cards; nothing hides the place.
    void setBanner(QWidget* banner);

    StatusCapsule* statusCapsule() const { return capsule_; }
    ResourcesCard* resources() const { return resources_; }
    SharingCard* sharing() const { return sharing_; }
    SourceCard* source() const { return source_; }
    PrimaryButton* start() const { return start_; }
    SoftButton* shutdown() const { return shutdown_; }
    SoftButton* forceStop() const { return forceStop_; }
    LinkButton* dataFolder() const { return dataFolder_; }

Q_SIGNALS:
    // "强制停止" was pressed: the window asks before it stops the VM.
    void forceStopRequested();
    // A banner was put in its place (or taken away).
    void bannerChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeCardList();
    QWidget* makeFooter();
    void refresh();
    void refreshProgress();

    WorkspaceViewModel& workspace_;
    FolderOpener openFolder_;
    StatusCapsule* capsule_;
    QVBoxLayout* bannerSlot_;
    ResourcesCard* resources_;
    SharingCard* sharing_;
    SourceCard* source_;
    PrimaryButton* start_;
    SoftButton* shutdown_;
    SoftButton* forceStop_;
    LinkButton* dataFolder_ = nullptr;
};

} // namespace halcyon
