/*
 * Tests the window's content: the main area that swaps between the welcome screen and a guest's
 * display, the sidebar, the error line, the log drawer and the force-stop question. State goes in
 * through a model or a real controller, and the tests read back which widget is shown, where it
 * lies and what it says. Most changes are followed by settle() before geometry or visibility is
 * read. guestViewsMade records the machine each display was made for, which shows that a run gets
 * a new display and not the last one's.
 */
#include "WindowFixture.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/WelcomeView.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace halcyon::test {
namespace {

// For tests that go through the controller and its machines, where a state such as active comes
// from a run and cannot simply be set.
class ContentViewTest : public WindowFixture {};
// For tests that set the model's machine, active flag and error by hand, which also reaches
// combinations such as active with no machine.
class ContentViewStateTest : public FakeWindowFixture {};

TEST_F(ContentViewStateTest, MainAreaShowsTheGuestOnlyWhileItsMachineIsActive)
{
    // No machine: welcome screen, whatever active says.
    EXPECT_EQ(view->mainView(), view->welcome());
    model.setActive(true);
    EXPECT_EQ(view->mainView(), view->welcome());
    model.setActive(false);

    // Machine present and active: the guest display for that machine.
    FakeMachine first{platform::MachineConfiguration{}};
    model.setMachine(&first);
    EXPECT_EQ(view->mainView(), view->welcome());
    model.setActive(true);
    EXPECT_NE(view->mainView(), view->welcome());
    EXPECT_EQ(view->mainView(), view->guestView());
    // One entry means that the display was made once, and not already when the machine was set
    // while inactive.
    ASSERT_EQ(guestViewsMade.size(), 1U);
    EXPECT_EQ(guestViewsMade.front(), &first);

    // The guest stops: welcome at once, though the machine is still set.
    model.setActive(false);
    EXPECT_EQ(view->mainView(), view->welcome());
    EXPECT_EQ(view->guestView(), nullptr);

    // The next run gets a display of its own.
    FakeMachine second{platform::MachineConfiguration{}};
    model.setMachine(&second);
    model.setActive(true);
    ASSERT_EQ(guestViewsMade.size(), 2U);
    EXPECT_EQ(guestViewsMade.back(), &second);
    EXPECT_EQ(view->mainView(), view->guestView());
    model.setActive(false);
    // The machines are locals of this test while the model belongs to the fixture and outlives
    // them, so the pointer is taken back before they go out of scope.
    model.setMachine(nullptr);
}

TEST_F(ContentViewStateTest, RefusesAMissingPart)
{
    ContentView::Options noGuestView = contentOptions();
    noGuestView.makeGuestView = {};
    ContentView::Options noFolderOpener = contentOptions();
    noFolderOpener.openFolder = {};
    // std::ref keeps the loop on the two originals. A plain braced list would hold const copies,
    // which could not bind to a non-const reference or be moved from.
    for (ContentView::Options& options : {std::ref(noGuestView), std::ref(noFolderOpener)})
        EXPECT_THROW(ContentView(model, host, std::move(options)), std::invalid_argument);
}

// The real flow: each run's display comes with its running guest and goes when it powers off.
TEST_F(ContentViewTest, TheGuestsScreenFollowsARealRun)
{
    FakeMachine& machine = startRunning();
    EXPECT_EQ(view->mainView(), view->guestView());
    ASSERT_EQ(guestViewsMade.size(), 1U);
    EXPECT_EQ(guestViewsMade.front(), &machine);

    machine.guestPowersOff();
    settle();
    // The controller keeps the stopped machine, so the main area has to go by active() and not by
    // whether a machine is set.
    ASSERT_NE(controller->machine(), nullptr);
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(view->mainView(), view->welcome());
    EXPECT_EQ(view->guestView(), nullptr);

    // The next run gets a display of its own.
    controller->start();
    // The order matters: the new machine has to be there before machines.last() can name it, and
    // the guest counts as running only after finishStart(). From here on machine still refers to
    // the first run's machine, so the checks below use machines.last().
    waitForStart();
    machines.last().finishStart();
    settle();
    ASSERT_EQ(guestViewsMade.size(), 2U);
    EXPECT_EQ(guestViewsMade.back(), &machines.last());
    EXPECT_EQ(view->mainView(), view->guestView());
}

TEST_F(ContentViewTest, OnlyTheMainAreaFollowsTheWindowsWidth)
{
    EXPECT_EQ(view->minimumSize(), view->floor());
    for (const int width : {view->floor().width(), 1000, 1200, 1600}) {
        view->resize(width, 800);
        settle();
        EXPECT_EQ(view->sidebar()->width(), 300) << width;
        // The 301 is the 300 px sidebar plus a 1 px divider. At a width of 1000 the welcome screen
        // gets 699.
        EXPECT_EQ(view->welcome()->width(), width - 301) << width;
    }
}

TEST_F(ContentViewTest, TheMinimumIsWhatTheContentNeedsAndFitsEveryScreen)
{
    // Below 800 x 600, so that a half of a 1280 px screen and a 720 px screen take it.
    const QSize floor = view->floor();
    EXPECT_EQ(floor.width(), 300 + 1 + ContentView::mainAreaFloor);
    // With 301 px taken by the sidebar and divider, this leaves mainAreaFloor at most 335.
    EXPECT_LE(floor.width(), 636); // a 50/50 tile of 1280, less the compositor's borders
    EXPECT_LT(floor.height(), 600);
    struct Case {
        QSize available;
        QSize minimum;
    };
    const Case cases[] = {
        {{1920, 1040}, floor},    // a large screen
        {{1366, 690}, floor},     // a laptop
        {{636, 660}, floor},      // a tile of half a 1280 px screen
        {{400, 300}, {400, 300}}, // smaller than the sidebar can be: never larger than the screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(view->minimumFor(c.available), c.minimum)
            << c.available.width() << "x" << c.available.height();

    // At the floor the start button and the stop row are on screen and the card list scrolls.
    view->fitMinimumTo({1366, 690});
    // Qt does not let resize() go below the minimum size, so arriving at exactly floor shows that
    // the minimum just set is no larger.
    view->resize(floor);
    settle();
    EXPECT_EQ(view->size(), floor);
    Sidebar& sidebar = *view->sidebar();
    for (QWidget* control : std::initializer_list<QWidget*>{
             sidebar.start(), sidebar.shutdown(), sidebar.forceStop(), sidebar.dataFolder()}) {
        // Geometry is relative to a widget's own parent, and these controls may be nested, so each
        // is mapped to the view first. contains() then asks for the whole control, not just a part
        // of it.
        const QRect place(control->mapTo(view.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(view->rect().contains(place)) << control->accessibleName().toStdString();
        // Being inside the view is not enough: a layout short of room could squeeze a control
        // until its label is cut.
        EXPECT_GE(control->height(), control->sizeHint().height());
    }
    auto* cards = sidebar.findChild<QScrollArea*>();
    ASSERT_NE(cards, nullptr);
    EXPECT_GE(cards->height(), Sidebar::cardListFloor);
    // A maximum above zero means that the cards are taller than the space they have, so the list
    // takes up the shortage and the controls do not.
    EXPECT_GT(cards->verticalScrollBar()->maximum(), 0);
}

TEST_F(ContentViewTest, TheWelcomeGroupSitsInTheCentreItsCirclesUse)
{
    settle();
    const WelcomeView& welcome = *view->welcome();
    const QRect group(welcome.group()->mapTo(&welcome, QPoint(0, 0)), welcome.group()->size());
    // QRect::center() rounds to whole pixels, so an even and an odd height can be one pixel apart
    // while both are centred. The centre is that of the whole screen, with no allowance for the
    // credit line at the bottom.
    EXPECT_NEAR(group.center().y(), welcome.rect().center().y(), 1);
    EXPECT_NEAR(group.center().x(), welcome.rect().center().x(), 1);
    EXPECT_EQ(welcome.credit()->geometry().bottom(), welcome.rect().bottom());
}

TEST_F(ContentViewStateTest, ErrorLineComesAndGoesWithoutMovingTheSidebarOrTheDrawer)
{
    settle();
    const QRect sidebar = view->sidebar()->geometry();
    // Only the bottom edge is compared, so this test leaves the drawer's height open.
    const int drawerBottom = view->logDrawer()->geometry().bottom();
    EXPECT_TRUE(view->errorLine()->isHidden());

    model.setError(QStringLiteral("请选择 ISO 安装镜像。"));
    settle();
    // isVisible() also needs the parents to be on screen, so it says more than isHidden() being
    // false, which only tells of the widget's own flag.
    EXPECT_TRUE(view->errorLine()->isVisible());
    EXPECT_EQ(view->errorLine()->text(), QStringLiteral("请选择 ISO 安装镜像。"));
    EXPECT_TRUE(view->errorLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view->sidebar()->geometry(), sidebar);
    EXPECT_EQ(view->logDrawer()->geometry().bottom(), drawerBottom);

    model.setError(std::nullopt);
    settle();
    EXPECT_TRUE(view->errorLine()->isHidden());
}

TEST_F(ContentViewTest, LogDrawerStartsCollapsedAndShowsTheLogAsItGrows)
{
    LogDrawer& drawer = *view->logDrawer();
    EXPECT_FALSE(drawer.expanded());
    EXPECT_EQ(drawer.text(), QStringLiteral("暂无日志"));

    controller->record(QStringLiteral("第一行"));
    // The drawer is read without a settle(), so record() has to reach it before returning.
    EXPECT_EQ(drawer.text(), controller->log()); // the first line replaces the empty text
    controller->record(QStringLiteral("第二行"));
    EXPECT_EQ(drawer.text(), controller->log());

    // A log that starts afresh is shown whole, not appended.
    drawer.showLog(QStringLiteral("12:00:00  别的\n"));
    EXPECT_EQ(drawer.text(), QStringLiteral("12:00:00  别的\n"));
    // An empty log brings the placeholder back; the drawer is not left blank.
    drawer.showLog(QString());
    EXPECT_EQ(drawer.text(), QStringLiteral("暂无日志"));

    QTest::mouseClick(drawer.disclosure(), Qt::LeftButton);
    EXPECT_TRUE(drawer.expanded());
}

TEST_F(ContentViewTest, LogDrawerFollowsTheNewestLineUntilTheReaderScrollsUp)
{
    LogDrawer& drawer = *view->logDrawer();
    drawer.setExpanded(true);
    settle();
    QPlainTextEdit& text = *drawer.textView();
    // Twelve lines at once, on the drawer's mist.
    EXPECT_GE(text.viewport()->height(), 12 * text.fontMetrics().lineSpacing());
    EXPECT_EQ(text.viewport()->palette().color(text.viewport()->backgroundRole()), Brand::mist);

    for (int i = 1; i <= 3000; ++i)
        controller->record(QStringLiteral("第 %1 行").arg(i));
    settle();
    QScrollBar& bar = *text.verticalScrollBar();
    EXPECT_EQ(bar.value(), bar.maximum());
    const QString topLine = [&] { return text.cursorForPosition(QPoint(0, 0)).block().text(); }();
    // The oldest lines left at the top, as many as the log drops.
    EXPECT_EQ(text.document()->blockCount(), LogDrawer::maximumLines);
    // 3000 lines went in and the oldest left is 1001, so 2000 remain, which is also what
    // maximumLines has to be. endsWith() leaves room for what the log puts before the recorded
    // text.
    EXPECT_TRUE(text.document()->firstBlock().text().endsWith(QStringLiteral("第 1001 行")));
    EXPECT_EQ(drawer.text(), controller->log());
    EXPECT_TRUE(text.document()->lastBlock().text().endsWith(QStringLiteral("第 3000 行")));

    // The reader scrolls up: new lines, and old ones leaving, do not move what they read.
    bar.setValue(bar.maximum() - 300);
    // The reader's place is checked by the text at the top of the viewport, not by the bar's
    // value. The bar counts lines from the first one kept, so when 20 old lines leave, the value
    // has to drop by 20 for the same text to stay in place.
    const auto lineAtTop = [&] { return text.cursorForPosition(QPoint(0, 0)).block().text(); };
    const QString reading = lineAtTop();
    for (int i = 3001; i <= 3020; ++i)
        controller->record(QStringLiteral("第 %1 行").arg(i));
    settle();
    EXPECT_EQ(lineAtTop(), reading);
    // Still short of the end: the new lines did not pull the reader down to them.
    EXPECT_LT(bar.value(), bar.maximum());

    // Back at the end, it follows again.
    bar.setValue(bar.maximum());
    controller->record(QStringLiteral("最新一行"));
    settle();
    EXPECT_EQ(bar.value(), bar.maximum());
    EXPECT_NE(topLine, lineAtTop());

    // The text can be selected and copied.
    text.selectAll();
    text.copy();
    // The log ends with a newline that the view does not show as an empty last line, so the copied
    // text lacks it.
    EXPECT_EQ(QGuiApplication::clipboard()->text() + QLatin1Char('\n'), controller->log());
}

TEST_F(ContentViewTest, ForceStopConfirmationKeepsTheGuestOnReturnAndEscape)
{
    FakeMachine& machine = startRunning();
    // Both keys are tried on the same running guest, which works because neither may stop it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        view->askForceStop();
        QMessageBox* box = view->forceStopConfirmation();
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("取消"));
        // One button serves as both default and escape, so Return and Escape lead to the same
        // answer.
        EXPECT_EQ(box->escapeButton(), box->defaultButton());
        // Screen readers learn the default button from this state, not from how it is drawn.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(box->defaultButton());
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->state().defaultButton);
        // The key goes to the box and not to a button, so it is the box's own default and escape
        // handling that picks the answer.
        QTest::keyClick(box, key);
        settle();
        EXPECT_FALSE(view->confirmStop());
        EXPECT_EQ(machine.stopCalls, 0);
        EXPECT_TRUE(controller->active());
    }
}

TEST_F(ContentViewTest, ForceStopAsksFirstAndOnlyStopsWhenConfirmed)
{
    FakeMachine& machine = startRunning();
    struct Case {
        const char* button;
        int stops;
    };
    // The cases share one machine and stopCalls adds up, so cancelling has to come first: 0 after
    // it, then 1 after the confirmation.
    for (const Case& answer : {Case{"取消", 0}, Case{"强制停止", 1}}) {
        QTest::mouseClick(view->sidebar()->forceStop(), Qt::LeftButton);
        EXPECT_TRUE(view->confirmStop());
        QMessageBox* box = view->forceStopConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("强制停止可能丢失客户机未保存的数据。"));
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton* chosen = nullptr;
        // The button is looked up by its label, since the order of buttons() is not something to
        // rely on.
        for (QAbstractButton* button : buttons)
            if (button->text() == QString::fromUtf8(answer.button))
                chosen = button;
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        settle();
        EXPECT_FALSE(view->confirmStop()) << answer.button;
        EXPECT_EQ(machine.stopCalls, answer.stops) << answer.button;
    }
}

TEST_F(ContentViewTest, DismissingTheConfirmationIsACancel)
{
    FakeMachine& machine = startRunning();
    view->askForceStop();
    view->askForceStop(); // already asking: one dialog
    ASSERT_NE(view->forceStopConfirmation(), nullptr);
    // reject() closes the box with no button clicked, so there is no clicked button to tell the
    // answer from; that has to count as a cancel.
    view->forceStopConfirmation()->reject();
    settle();
    EXPECT_FALSE(view->confirmStop());
    EXPECT_EQ(machine.stopCalls, 0);
    EXPECT_TRUE(controller->active());
}

} // namespace
} // namespace halcyon::test
