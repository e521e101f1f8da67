#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>

class QLabel;
class QPlainTextEdit;

namespace halcyon {

class ServiceSession;
class VMController;

namespace platform {
class TokenStore;
} // namespace platform

// The application's one window, titled "岚桥澄明AI". It creates the VM controller when its
// content is built and shows the controller's state.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    using ControllerFactory = std::function<std::unique_ptr<VMController>()>;

    // The window owns the service session whose node requests answer the guest, and the store
    // its access token is read from.
    MainWindow(const ControllerFactory& makeController,
               std::unique_ptr<ServiceSession> serviceSession,
               std::shared_ptr<platform::TokenStore> tokenStore, QWidget* parent = nullptr);
    ~MainWindow() override;

    VMController& controller() const { return *controller_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();
    void showState();

    std::unique_ptr<VMController> controller_;
    std::unique_ptr<ServiceSession> serviceSession_;
    std::shared_ptr<platform::TokenStore> tokenStore_;
    bool shown_ = false;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

} // namespace halcyon
