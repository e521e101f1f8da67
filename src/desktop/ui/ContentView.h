#pragma once

#include "desktop/ui/FolderOpener.h"

#include <functional>

#include <QPointer>
#include <QSize>
#include <QWidget>

class QLabel;
class QMessageBox;
class QStackedWidget;

namespace halcyon {

namespace platform {
class HostInfo;
class Machine;
} // namespace platform
class LogDrawer;
class Sidebar;
class WorkspaceViewModel;
class WelcomeView;

// The window's content: the sidebar, a 1 px divider and the main area, which shows the guest's
// screen while the VM is up and the welcome screen otherwise, the error line and the log
// drawer. It is a view over the workspace's view-model: everything it shows follows its state,
// and its controls call its commands.
class ContentView final : public QWidget {
    Q_OBJECT

public:
    // Makes the view that shows a running machine's screen.
    using GuestViewFactory = std::function<QWidget*(platform::Machine& machine, QWidget* parent)>;

    // Chosen at the entry; none has a default: the constructor refuses an empty one.
    struct Options {
        // The application's short version, shown as "v<version>".
        QString version;
        GuestViewFactory makeGuestView;
        FolderOpener openFolder;
    };

    // The content's size in a new window, where the screen has room for it.
    static constexpr QSize defaultSize{1200, 800};
    // The main area's width at the least: with the sidebar, a half of a 1280 px screen.
    static constexpr int mainAreaFloor = 320;

    // workspace must outlive the view.
    ContentView(WorkspaceViewModel& workspace, platform::HostInfo& host, Options options,
                QWidget* parent = nullptr);

    // The smallest content in which the sidebar still works: its card list scrolls, the start
    // button and the stop row show. It is the content's minimum wherever the screen has room.
    QSize floor() const;
    // The minimum size for a screen that leaves available for the content: the floor, or the
    // whole room on a screen smaller than that. A compositor gives a maximized or tiled window
    // its size and ends the connection of one that answers with a larger one.
    QSize minimumFor(QSize available) const;
    void fitMinimumTo(QSize available);

    // Full screen: the main area alone, without the sidebar, the error line and the log drawer.
    void setFullScreen(bool fullScreen);
    bool fullScreen() const { return fullScreen_; }

    Sidebar* sidebar() const { return sidebar_; }
    WelcomeView* welcome() const { return welcome_; }
    // The guest's screen while one is shown.
    QWidget* guestView() const { return guestView_; }
    // What the main area shows now: the welcome screen or the guest's screen.
    QWidget* mainView() const;
    QLabel* errorLine() const { return error_; }
    LogDrawer* logDrawer() const { return logDrawer_; }

    // Whether the force-stop confirmation is up.
    bool confirmStop() const { return confirmStop_; }
    QMessageBox* forceStopConfirmation() const;
    // Asks before the VM is stopped hard; "强制停止" stops it, "取消" leaves it running.
    void askForceStop();

Q_SIGNALS:
    // The main area changed between the welcome screen and a guest's screen.
    void mainViewChanged();

private:
    QWidget* makeMainArea();
    void showMachine();
    void showError();

    WorkspaceViewModel& workspace_;
    Options options_;
    Sidebar* sidebar_;
    QWidget* divider_ = nullptr;
    QStackedWidget* screen_ = nullptr;
    WelcomeView* welcome_ = nullptr;
    QPointer<QWidget> guestView_;
    platform::Machine* guestMachine_ = nullptr;
    QLabel* error_ = nullptr;
    LogDrawer* logDrawer_ = nullptr;
    bool confirmStop_ = false;
    bool fullScreen_ = false;
    QSize minimum_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace halcyon
