#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>

class QLabel;
class QPlainTextEdit;

namespace halcyon {

class VMController;

// The application's one window, titled "岚桥澄明AI". It creates the VM controller when its
// content is built and shows the controller's state.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    using ControllerFactory = std::function<std::unique_ptr<VMController>()>;

    explicit MainWindow(const ControllerFactory& makeController, QWidget* parent = nullptr);
    ~MainWindow() override;

    VMController& controller() const { return *controller_; }

private:
    void buildContent();
    void showState();

    std::unique_ptr<VMController> controller_;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

} // namespace halcyon
