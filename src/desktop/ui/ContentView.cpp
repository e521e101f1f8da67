/*
 * Builds the window's content and keeps it in step with the workspace's view-model. The
 * constructor creates the widgets, connects the view-model's signals to showMachine(), showError()
 * and the log drawer, then calls each once for the state that already exists. showMachine() swaps
 * the guest's view in and out of a stack whose permanent page is the welcome screen. fullScreen_
 * and minimum_ tie the rest together: full screen hides everything around the stack and lifts the
 * minimum size, and leaving it restores both.
 */
#include "desktop/ui/ContentView.h"

#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/AccessibleWidgets.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/FocusChain.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/WelcomeView.h"

#include <stdexcept>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace halcyon {
namespace {

// Runs while the members are initialized, so a missing function throws before any child widget or
// connection exists, not later when a machine first needs its view.
ContentView::Options checked(ContentView::Options options)
{
    if (!options.makeGuestView)
        throw std::invalid_argument("ContentView needs makeGuestView");
    if (!options.openFolder)
        throw std::invalid_argument("ContentView needs openFolder");
    return options;
}

} // namespace

ContentView::ContentView(WorkspaceViewModel& workspace, platform::HostInfo& host, Options options,
                         QWidget* parent)
    : QWidget(parent)
    , workspace_(workspace)
    , options_(checked(std::move(options)))
    , sidebar_(nullptr)
{
    installAccessibleInterfaces();
    auto* row = new QHBoxLayout(this);
    // No margins or spacing, so that the widths add up to exactly what floor() counts.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new Sidebar(workspace_, host, options_.version, options_.openFolder, this);
    row->addWidget(sidebar_);
    divider_ = new QWidget(this);
    divider_->setFixedWidth(1);
    // A plain child widget does not paint its palette's window colour without this.
    divider_->setAutoFillBackground(true);
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, Brand::line);
    divider_->setPalette(line);
    row->addWidget(divider_);
    // Creates screen_, error_ and logDrawer_, which the connections and first calls below rely on.
    row->addWidget(makeMainArea(), 1);
    minimum_ = floor();
    setMinimumSize(minimum_);

    connect(sidebar_, &Sidebar::forceStopRequested, this, &ContentView::askForceStop);
    // Tab follows the sidebar from top to bottom, then the main area.
    connect(sidebar_, &Sidebar::bannerChanged, this, [this] { orderFocusChain(this); });
    // Which machine is shown depends on both the machine and the active flag, so either signal
    // leads to the same check; a repeat for a machine already on screen does nothing.
    connect(&workspace_, &WorkspaceViewModel::machineChanged, this, &ContentView::showMachine);
    connect(&workspace_, &WorkspaceViewModel::activeChanged, this, &ContentView::showMachine);
    connect(&workspace_, &WorkspaceViewModel::errorChanged, this, &ContentView::showError);
    // Line by line: the whole log is never laid out again.
    connect(&workspace_, &WorkspaceViewModel::logAppended, logDrawer_, &LogDrawer::appendLines);
    // Signals tell only of changes, so the present state is taken in by hand.
    showMachine();
    showError();
    logDrawer_->showLog(workspace_.log());
    orderFocusChain(this);
}

QSize ContentView::floor() const
{
    return {Sidebar::fixedWidth + 1 + mainAreaFloor, sidebar_->minimumSizeHint().height()};
}

// Width and height are bounded separately: were the floor 640×500, room of 600×900 would give
// 600×500.
QSize ContentView::minimumFor(QSize available) const
{
    return floor().boundedTo(available);
}

// In full screen the new minimum is only stored; setFullScreen(false) applies it.
void ContentView::fitMinimumTo(QSize available)
{
    minimum_ = minimumFor(available);
    if (!fullScreen_)
        setMinimumSize(minimum_);
}

void ContentView::setFullScreen(bool fullScreen)
{
    if (fullScreen == fullScreen_)
        return;
    // Set before showError() below, which reads it to decide whether the error line shows.
    fullScreen_ = fullScreen;
    sidebar_->setVisible(!fullScreen);
    divider_->setVisible(!fullScreen);
    logDrawer_->setVisible(!fullScreen);
    showError();
    // The monitor's size is the compositor's to give.
    setMinimumSize(fullScreen ? QSize(0, 0) : minimum_);
}

QWidget* ContentView::makeMainArea()
{
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    screen_ = new QStackedWidget(area);
    welcome_ = new WelcomeView(screen_);
    // On a small screen the welcome group is clipped rather than the window kept large.
    welcome_->setMinimumSize(1, 1);
    screen_->addWidget(welcome_);
    // The stack takes all spare height; the error line and the drawer get what they ask for.
    column->addWidget(screen_, 1);

    error_ = new QLabel(area);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // name() gives the colour as "#d70015", a form style sheets accept.
    error_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; padding: 16px; }").arg(Brand::red.name()));
    column->addWidget(error_);

    logDrawer_ = new LogDrawer(area);
    column->addWidget(logDrawer_);
    return area;
}

QWidget* ContentView::mainView() const
{
    return screen_->currentWidget();
}

// A machine counts only while the workspace is active. The view already showing it is kept;
// guestView_ is a QPointer, so a view destroyed elsewhere reads as null and is made anew.
void ContentView::showMachine()
{
    platform::Machine* machine = workspace_.active() ? workspace_.machine() : nullptr;
    if (machine && guestView_ && guestMachine_ == machine)
        return;
    // A stopped guest's screen goes at once, even while its machine is still set.
    if (guestView_) {
        // removeWidget() only takes the page out of the stack; deleting it is left to us, and that
        // also clears guestView_.
        screen_->removeWidget(guestView_);
        delete guestView_;
    }
    guestMachine_ = machine;
    if (!machine) {
        screen_->setCurrentWidget(welcome_);
        Q_EMIT mainViewChanged();
        return;
    }
    guestView_ = options_.makeGuestView(*machine, screen_);
    screen_->addWidget(guestView_);
    screen_->setCurrentWidget(guestView_);
    // The new view has to join the Tab order. The signal comes last, so that its receivers find
    // the new view in mainView().
    orderFocusChain(this);
    Q_EMIT mainViewChanged();
}

// An error that arrives in full screen is stored in the label and appears on leaving it.
void ContentView::showError()
{
    const auto& error = workspace_.error();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value() && !fullScreen_);
}

// Null once the box is gone: it deletes itself on closing and the QPointer follows.
QMessageBox* ContentView::forceStopConfirmation() const
{
    return confirmation_;
}

void ContentView::askForceStop()
{
    // One question at a time; the flag falls again when the box finishes, whatever the answer.
    if (confirmStop_)
        return;
    confirmStop_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                                QStringLiteral("强制停止可能丢失客户机未保存的数据。"),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* stop = box->addButton(QStringLiteral("强制停止"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // A stray Return or Escape keeps the guest running: only a deliberate choice pulls the plug.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    confirmation_ = box;
    // Compares the button itself, because the result code of a box with custom buttons is not a
    // standard one. open() returns at once, so the answer arrives here.
    connect(box, &QMessageBox::finished, this, [this, box, stop] {
        confirmStop_ = false;
        if (box->clickedButton() == stop)
            workspace_.forceStop();
    });
    box->open();
}

} // namespace halcyon
