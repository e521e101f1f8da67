#include "desktop/ui/MainWindow.h"

#include "desktop/ui/Sidebar.h"
#include "desktop/ui/UpdateBanner.h"
#include "desktop/update/UpdateController.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

namespace halcyon {

MainWindow::MainWindow(WorkspaceViewModel& workspace, platform::HostInfo& host,
                       ContentView::Options content, QWidget* parent)
    : QMainWindow(parent)
    , workspace_(workspace)
{
    setWindowTitle(QStringLiteral("岚桥澄明AI"));
    content_ = new ContentView(workspace_, host, std::move(content), this);
    setCentralWidget(content_);
    buildMenu();
    fitToScreen();
    resize(ContentView::defaultSize.boundedTo(availableForContent()) +
           QSize(0, menuBar()->sizeHint().height()));
}

QSize MainWindow::availableForContent() const
{
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return ContentView::defaultSize;
    // Before the window manager has framed the window its title bar can only be guessed.
    const QSize frame = frameKnown_ ? frameGeometry().size() - geometry().size() : assumedFrame;
    return screen->availableGeometry().size() - frame - QSize(0, menuBar()->sizeHint().height());
}

void MainWindow::fitToScreen()
{
    content_->fitMinimumTo(availableForContent());
}

void MainWindow::followScreen()
{
    QWindow* window = windowHandle();
    if (window == nullptr)
        return;
    const auto watch = [this](QScreen* screen) {
        disconnect(screenWatch_);
        if (screen != nullptr)
            screenWatch_ =
                connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen);
        fitToScreen();
    };
    connect(window, &QWindow::screenChanged, this, watch);
    watch(window->screen());
}

void MainWindow::buildMenu()
{
    applicationMenu_ = menuBar()->addMenu(QStringLiteral("岚桥澄明AI"));
    quitAction_ = applicationMenu_->addAction(QStringLiteral("退出"));
    quitAction_->setShortcut(QKeySequence::Quit);
    quitAction_->setMenuRole(QAction::QuitRole);
    // Quitting goes through closing the window, whose handler decides what happens to a running
    // VM.
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);

    // F10 opens the menu from the keyboard, as on the desktop's other windows (the guest's
    // screen keeps F10 for the guest while it has the keyboard).
    auto* openMenu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(openMenu, &QShortcut::activated, this, &MainWindow::openApplicationMenu);
}

void MainWindow::openApplicationMenu()
{
    menuBar()->setFocus(Qt::ShortcutFocusReason);
    menuBar()->setActiveAction(applicationMenu_->menuAction());
}

void MainWindow::setUpdater(UpdateController& updater)
{
    updateBanner_ = new UpdateBanner(updater, workspace_, content_->sidebar());
    content_->sidebar()->setBanner(updateBanner_);
    // The installer is running: quit the normal way, as the quit command would.
    connect(updateBanner_, &UpdateBanner::quitRequested, this, &QWidget::close);

    checkForUpdates_ = new QAction(QStringLiteral("检查更新…"), this);
    checkForUpdates_->setMenuRole(QAction::NoRole);
    applicationMenu_->insertAction(quitAction_, checkForUpdates_);
    applicationMenu_->insertSeparator(quitAction_);
    // Returns at once; the outcome shows in the banner.
    connect(checkForUpdates_, &QAction::triggered, &updater, [&updater] { updater.check(true); });
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    followScreen();
    // The frame is known once the window manager has put the window on the screen.
    QTimer::singleShot(500, this, [this] {
        frameKnown_ = true;
        fitToScreen();
    });
    Q_EMIT firstShown();
    raise();
    activateWindow();
    Q_EMIT broughtToFront();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!closeRequested_) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The application ends (or not) through the handler's decision, never by the window alone.
    event->ignore();
    closeRequested_();
}

} // namespace halcyon
