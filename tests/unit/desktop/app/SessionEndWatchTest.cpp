#include "desktop/app/SessionEndWatch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QWidget>

namespace halcyon {
namespace {

// Counts the close requests the window gets.
class Window final : public QWidget {
public:
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        event->ignore();
    }
};

// The session manager's "die" arrives as a Quit event: it ends the session without a question
// from the window (Qt alone would close the window, which asks), and only it does.
TEST(SessionEndWatchTest, TheSessionsEndGoesToTheHandlerAndNeverToTheWindow)
{
    Window window;
    window.show();
    int endings = 0;
    {
        const SessionEndWatch watch(*QCoreApplication::instance(), [&] { ++endings; });
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        EXPECT_EQ(endings, 1);
        EXPECT_EQ(window.closeRequests, 0);

        QEvent other(QEvent::ApplicationStateChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &other);
        EXPECT_EQ(endings, 1);
    }
}

} // namespace
} // namespace halcyon
