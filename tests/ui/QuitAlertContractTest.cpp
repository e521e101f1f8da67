// What the quit flow relies on of its question, held of the real message box and of the fake
// the delegate's tests answer with.
#include "desktop/ui/QtQuitAlert.h"
#include "support/desktop/FakeQuitAlert.h"

#include <gtest/gtest.h>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace halcyon::test {
namespace {

using Choice = QuitAlert::Choice;

// Null both when nothing modal is open and when the modal widget is no message box, so the result
// also serves as the test for an open question.
QMessageBox* openBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// How the user answers each kind of question, and whether one is open.
template <typename Alert> struct User;

template <> struct User<QtQuitAlert> {
    static bool open(const QtQuitAlert& /*alert*/) { return openBox() != nullptr; }
    static void answer(QtQuitAlert& /*alert*/, Choice choice)
    {
        // The button is found by its visible text, so a reworded label in the alert clicks nothing
        // and leaves answers empty. The box must already be open, since openBox() is used here
        // without a null check.
        const QString text = choice == Choice::shutDownAndQuit ? QStringLiteral("关机并退出")
                             : choice == Choice::forceStopAndQuit ? QStringLiteral("强制停止并退出")
                                                                  : QStringLiteral("取消");
        for (QAbstractButton* button : openBox()->buttons())
            if (button->text() == text)
                button->click();
    }
};

template <> struct User<FakeQuitAlert> {
    static bool open(const FakeQuitAlert& alert) { return alert.open(); }
    static void answer(FakeQuitAlert& alert, Choice choice) { alert.reply(choice); }
};

template <typename Alert> class QuitAlertContractTest : public testing::Test {
protected:
    void ask()
    {
        // Answers are appended rather than overwritten, so a callback that runs twice shows up as
        // a second element.
        alert.ask([this](Choice choice) { answers.push_back(choice); });
    }
    bool open() const { return User<Alert>::open(alert); }
    static void settle()
    {
        // A fixed number of event loop rounds, not a wait for a condition: the tests also have to
        // see that no further answer arrives.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    Alert alert;
    std::vector<Choice> answers;
};

using Alerts = testing::Types<QtQuitAlert, FakeQuitAlert>;
TYPED_TEST_SUITE(QuitAlertContractTest, Alerts);

TYPED_TEST(QuitAlertContractTest, AsksWithoutWaitingAndAnswersEachChoiceOnce)
{
    for (const Choice choice :
         {Choice::shutDownAndQuit, Choice::forceStopAndQuit, Choice::cancel}) {
        // One alert object serves all three choices, so this also shows that it can be asked again
        // after an answer.
        this->answers.clear();
        this->ask();
        // ask() has to return before the user has chosen.
        EXPECT_TRUE(this->answers.empty());
        ASSERT_TRUE(QTest::qWaitFor([this] { return this->open(); }, 2000));
        User<TypeParam>::answer(this->alert, choice);
        this->settle();
        EXPECT_EQ(this->answers, std::vector<Choice>{choice});
        EXPECT_TRUE(QTest::qWaitFor([this] { return !this->open(); }, 2000));
        this->alert.dismiss(); // nothing open: no second answer
        this->settle();
        EXPECT_EQ(this->answers.size(), 1U);
    }
}

TYPED_TEST(QuitAlertContractTest, DismissingAnOpenQuestionAnswersCancelOnce)
{
    this->ask();
    ASSERT_TRUE(QTest::qWaitFor([this] { return this->open(); }, 2000));
    this->alert.dismiss();
    // The second call finds the question already dismissed and must not add another cancel.
    this->alert.dismiss();
    this->settle();
    EXPECT_EQ(this->answers, std::vector<Choice>{Choice::cancel});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !this->open(); }, 2000));
}

} // namespace
} // namespace halcyon::test
