#pragma once

#include "desktop/ui/QuitAlert.h"

#include <deque>

#include <QObject>

namespace halcyon::test {

// A quit question that a test answers. Like the real one it returns from ask() before any
// answer: a queued answer comes on the next turn of the event loop (after whileOpen, if set);
// without one the question stays open until reply() or dismiss().
class FakeQuitAlert final : public QuitAlert {
public:
    void ask(Answer answered) override;
    void dismiss() override;
    // Answers the open question; nothing when none is open.
    void reply(Choice choice);
    bool open() const { return static_cast<bool>(pending_); }

    std::deque<Choice> answers;
    // Runs while the question is open, before the queued answer.
    std::function<void()> whileOpen;
    int asked = 0;
    bool dismissed = false;

private:
    Answer pending_;
    QObject context_;
};

} // namespace halcyon::test
