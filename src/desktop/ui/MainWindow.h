#pragma once

#include "desktop/ui/ContentView.h"

#include <functional>

#include <QMainWindow>

class QMenu;

namespace halcyon {

namespace platform {
class HostInfo;
}
class UpdateBanner;
class UpdateController;
class WorkspaceViewModel;

// The application's one window, titled "岚桥澄明AI": the content view over the workspace's
// view-model and the menu bar. It shows what it is given and makes none of it: the entry
// builds the parts and wires them.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // workspace and host must outlive the window.
    MainWindow(WorkspaceViewModel& workspace, platform::HostInfo& host,
               ContentView::Options content, QWidget* parent = nullptr);

    ContentView& content() const { return *content_; }
    // The application menu; its last command is "退出" (Ctrl+Q).
    QMenu* applicationMenu() const { return applicationMenu_; }
    QAction* quitAction() const { return quitAction_; }
    // "检查更新…", once an updater is set.
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    UpdateBanner* updateBanner() const { return updateBanner_; }

    // Shows the updater's state in the sidebar's banner and adds "检查更新…" to the application
    // menu. Call once; updater must outlive the window.
    void setUpdater(UpdateController& updater);
    // Opens the application menu, as F10 does.
    void openApplicationMenu();

    // Every request to close the window (its close button, the quit command) goes to
    // handler, which decides whether and when the application ends; without one the window
    // simply closes.
    void setCloseRequestHandler(std::function<void()> handler)
    {
        closeRequested_ = std::move(handler);
    }

Q_SIGNALS:
    // The window is shown for the first time and is about to come to the front: the moment to
    // put in place what the user's first action needs (the quit flow's parts).
    void firstShown();
    // Then it has been brought to the front: the moment to start what runs behind it (the
    // update checks).
    void broughtToFront();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A title bar's height, assumed until the window manager has framed the window.
    static constexpr QSize assumedFrame{0, 40};

    void buildMenu();
    // The room the screen's free area leaves for the content, below the frame and menu bar.
    QSize availableForContent() const;
    // Lets the window be made as small as the screen needs, within what the content allows.
    void fitToScreen();
    // Fits again whenever the window moves to another screen or the screen's free area changes.
    void followScreen();

    WorkspaceViewModel& workspace_;
    ContentView* content_ = nullptr;
    QMenu* applicationMenu_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    UpdateBanner* updateBanner_ = nullptr;
    std::function<void()> closeRequested_;
    bool shown_ = false;
    bool frameKnown_ = false;
    QMetaObject::Connection screenWatch_;
};

} // namespace halcyon
