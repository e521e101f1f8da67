#pragma once

#include "core/common/FileSystem.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace halcyon::platform {

// Turns SIGTERM, SIGINT and SIGHUP into calls on the thread that made this object (the main
// thread), through a pipe written by the signal handler: the desktop, systemd and a user's
// kill all end the application through the same clean path as a quit from the window.
// One instance per process; the default actions come back when it goes.
class TerminationSignals final {
public:
    using Handler = std::function<void(int signalNumber)>;

    explicit TerminationSignals(Handler handler);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The signals handled, in the order they are installed.
    static constexpr int handled[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */};

private:
    void drain();

    Handler handler_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace halcyon::platform
