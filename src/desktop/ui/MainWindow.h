#pragma once

#include "desktop/ui/ContentView.h"

#include <functional>

#include <QMainWindow>

class QMenu;
class QScreen;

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

    // Where a window's inside (without its frame) may go on a screen: its free area less the
    // frame a window gets there, and on a platform that reports no free area (on Wayland it is
    // the whole output), less room for the desktop's panels as well.
    static QRect insideOf(const QScreen& screen);

    ContentView& content() const { return *content_; }
    // The application menu; its last command is "退出" (Ctrl+Q).
    QMenu* applicationMenu() const { return applicationMenu_; }
    QAction* quitAction() const { return quitAction_; }
    // "检查更新…", once an updater is set.
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    // "全屏" (F11): the guest's screen alone on the whole monitor; offered while a guest's
    // screen shows.
    QAction* fullScreenAction() const { return fullScreenAction_; }
    UpdateBanner* updateBanner() const { return updateBanner_; }

    // Shows the updater's state in the sidebar's banner and adds "检查更新…" to the application
    // menu. Call once; updater must outlive the window.
    void setUpdater(UpdateController& updater);
    // Opens the application menu, as F10 does.
    void openApplicationMenu();
    // Shows the window in front with the keyboard, as a later start of the application asks.
    // On Wayland the compositor brings a window forward only with the token the desktop gave that
    // start (xdg-activation); without one it may only mark the window as wanting attention.
    void bringToFront(const QString& activationToken);
    // Enters or leaves full screen; the window's layout follows in changeEvent, whoever
    // changed the state (this command, the guest's screen, the compositor).
    void setFullScreen(bool fullScreen);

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
    void changeEvent(QEvent* event) override;

private:
    // A frame's title bar and borders, assumed until the window manager has framed the window,
    // and the desktop's panels where the platform does not say where they are.
    static constexpr QMargins assumedFrame{4, 40, 4, 4};
    static constexpr int assumedPanels = 48;

    void buildMenu();
    void followFullScreen();
    void offerFullScreen();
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
    QAction* fullScreenAction_ = nullptr;
    UpdateBanner* updateBanner_ = nullptr;
    std::function<void()> closeRequested_;
    bool shown_ = false;
    bool frameKnown_ = false;
    QMetaObject::Connection screenWatch_;
};

} // namespace halcyon
