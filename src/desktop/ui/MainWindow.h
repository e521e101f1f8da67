#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>

class QLabel;
class QPlainTextEdit;

namespace halcyon {

class ServiceSession;
class VMController;

// The application's one window, titled "岚桥澄明AI". It creates the VM controller when its
// content is built and shows the controller's state.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    using ControllerFactory = std::function<std::unique_ptr<VMController>()>;

    // The window owns the service session whose node requests answer the guest.
    MainWindow(const ControllerFactory& makeController,
               std::unique_ptr<ServiceSession> serviceSession, QWidget* parent = nullptr);
    ~MainWindow() override;

    VMController& controller() const { return *controller_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();
    void showState();

    std::unique_ptr<VMController> controller_;
    std::unique_ptr<ServiceSession> serviceSession_;
    bool shown_ = false;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

} // namespace halcyon
