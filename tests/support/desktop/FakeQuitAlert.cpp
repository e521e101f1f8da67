/*
 * Holds one pending quit question and answers it from a queue through the event loop, or when the
 * test calls reply() or dismiss().
 */
#include "support/desktop/FakeQuitAlert.h"

#include <QTimer>

namespace halcyon::test {

void FakeQuitAlert::ask(Answer answered)
{
    ++asked;
    pending_ = std::move(answered);
    if (answers.empty() && !whileOpen)
        return;
    QTimer::singleShot(0, &context_, [this] {
        if (whileOpen)
            std::exchange(whileOpen, nullptr)();
        // whileOpen may have answered the question itself; the queued choice then stays for the
        // next one.
        if (!answers.empty() && open()) {
            const Choice choice = answers.front();
            answers.pop_front();
            reply(choice);
        }
    });
}

void FakeQuitAlert::dismiss()
{
    dismissed = true;
    reply(Choice::cancel);
}

void FakeQuitAlert::reply(Choice choice)
{
    // Cleared before the call, so the callback can ask a new question.
    if (const Answer answered = std::exchange(pending_, nullptr))
        answered(choice);
}

} // namespace halcyon::test
