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
    connect(content_, &ContentView::mainViewChanged, this, &MainWindow::offerFullScreen);
    offerFullScreen();
    fitToScreen();
    resize(ContentView::defaultSize.boundedTo(availableForContent()) +
           QSize(0, menuBar()->sizeHint().height()));
}

QRect MainWindow::insideOf(const QScreen& screen)
{
    const QRect available = screen.availableGeometry();
    const int panels = available == screen.geometry() ? assumedPanels : 0;
    return available.marginsRemoved(assumedFrame + QMargins(0, panels, 0, 0));
}

QSize MainWindow::availableForContent() const
{
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return ContentView::defaultSize;
    const QSize menu(0, menuBar()->sizeHint().height());
    // Before the window manager has framed the window its frame can only be guessed.
    if (!frameKnown_)
        return insideOf(*screen).size() - menu;
    return screen->availableGeometry().size() - (frameGeometry().size() - geometry().size()) - menu;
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
    fullScreenAction_ = applicationMenu_->addAction(QStringLiteral("全屏"));
    fullScreenAction_->setCheckable(true);
    // While the guest's screen has the keyboard F11 is the guest's and the screen itself takes
    // Ctrl+Alt+F.
    fullScreenAction_->setShortcuts(
        {QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)});
    fullScreenAction_->setShortcutContext(Qt::WindowShortcut);
    connect(fullScreenAction_, &QAction::triggered, this, &MainWindow::setFullScreen);
    // The shortcut works while the menu bar is hidden in full screen.
    addAction(fullScreenAction_);
    applicationMenu_->addSeparator();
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

void MainWindow::bringToFront(const QString& activationToken)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    // Qt's Wayland shell integration takes the token from there when the window asks to be
    // activated, and uses it once.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    activateWindow();
}

void MainWindow::setFullScreen(bool fullScreen)
{
    if (fullScreen == isFullScreen())
        return;
    // The maximized flag stays, so leaving full screen comes back to a maximized window.
    setWindowState(fullScreen ? windowState() | Qt::WindowFullScreen
                              : windowState() & ~Qt::WindowFullScreen);
}

void MainWindow::followFullScreen()
{
    const bool full = isFullScreen();
    menuBar()->setVisible(!full);
    content_->setFullScreen(full);
    fullScreenAction_->setChecked(full);
}

void MainWindow::offerFullScreen()
{
    const bool guest = content_->guestView() != nullptr;
    fullScreenAction_->setEnabled(guest);
    // A stopped guest's screen takes full screen with it: the sidebar is back.
    if (!guest)
        setFullScreen(false);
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
    // First in the menu, as on the desktop's other applications.
    applicationMenu_->insertAction(fullScreenAction_, checkForUpdates_);
    applicationMenu_->insertSeparator(fullScreenAction_);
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

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        followFullScreen();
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
