#pragma once

#include "desktop/ui/ContentView.h"

#include <functional>
#include <memory>

#include <QMainWindow>

class QMenu;

namespace halcyon {

namespace platform {
class HostInfo;
}
class ServiceSession;
class VMController;

// The application's one window, titled "岚桥澄明AI": the content view over the VM controller
// and the menu bar. It creates the controller when its content is built and, when first
// shown, hands the controller the node provider of its service session.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    using ControllerFactory = std::function<std::unique_ptr<VMController>()>;

    MainWindow(const ControllerFactory& makeController,
               std::unique_ptr<ServiceSession> serviceSession, platform::HostInfo& host,
               ContentView::GuestViewFactory makeGuestView = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    VMController& controller() const { return *controller_; }
    ContentView& content() const { return *content_; }
    // The application menu; its last command is "退出" (Ctrl+Q).
    QMenu* applicationMenu() const { return applicationMenu_; }
    QAction* quitAction() const { return quitAction_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenu();

    std::unique_ptr<VMController> controller_;
    std::unique_ptr<ServiceSession> serviceSession_;
    ContentView* content_ = nullptr;
    QMenu* applicationMenu_ = nullptr;
    QAction* quitAction_ = nullptr;
    bool shown_ = false;
};

} // namespace halcyon
