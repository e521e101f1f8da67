#include "desktop/ui/MainWindow.h"

#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/MainThread.h"
#include "desktop/controller/VMController.h"
#include "platform/net/TokenStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace halcyon {

MainWindow::MainWindow(const ControllerFactory& makeController,
                       std::unique_ptr<ServiceSession> serviceSession,
                       std::shared_ptr<platform::TokenStore> tokenStore, QWidget* parent)
    : QMainWindow(parent)
    , serviceSession_(std::move(serviceSession))
    , tokenStore_(std::move(tokenStore))
{
    setWindowTitle(QStringLiteral("岚桥澄明AI"));
    controller_ = makeController();
    buildContent();
    resize(1200, 800);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    controller_->setNodeProvider(serviceSession_->nodeProvider());
    // The keyring may take a while to answer: read the token off the main thread.
    inBackground(
        serviceSession_.get(), [store = tokenStore_] { return store->load(); },
        [](ServiceSession& session, const Outcome<std::optional<std::string>>& outcome) {
            // A keyring that fails to answer leaves the session without a token.
            session.setToken(outcome.value.value_or(std::nullopt));
        });
}

void MainWindow::buildContent()
{
    auto* content = new QWidget(this);
    content->setMinimumSize(1000, 800);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(content);
    sidebar->setFixedWidth(300);
    auto* sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->setContentsMargins(20, 20, 20, 20);
    auto* name = new QLabel(QStringLiteral("岚桥澄明AI"), sidebar);
    QFont nameFont = name->font();
    nameFont.setPointSize(18);
    nameFont.setBold(true);
    name->setFont(nameFont);
    status_ = new QLabel(sidebar);
    sidebarColumn->addWidget(name);
    sidebarColumn->addWidget(status_);
    sidebarColumn->addStretch();

    auto* main = new QWidget(content);
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->addStretch();
    error_ = new QLabel(main);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("color: #d70015; padding: 8px;"));
    error_->setWordWrap(true);
    mainColumn->addWidget(error_);
    log_ = new QPlainTextEdit(main);
    log_->setReadOnly(true);
    log_->setFixedHeight(100);
    mainColumn->addWidget(log_);

    row->addWidget(sidebar);
    row->addWidget(main, 1);
    setCentralWidget(content);

    for (auto signal : {&VMController::statusChanged, &VMController::errorChanged,
                        &VMController::logChanged, &VMController::directoryChanged})
        connect(controller_.get(), signal, this, &MainWindow::showState);
    showState();
}

void MainWindow::showState()
{
    status_->setText(controller_->status());
    status_->setToolTip(QStringLiteral("工作台目录：") +
                        QString::fromStdString(controller_->directory().string()));
    error_->setVisible(controller_->error().has_value());
    error_->setText(controller_->error().value_or(QString()));
    log_->setPlainText(controller_->log().isEmpty() ? QStringLiteral("暂无日志")
                                                    : controller_->log());
}

} // namespace halcyon
