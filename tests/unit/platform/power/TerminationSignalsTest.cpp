/*
 * Sends the process three termination signals and checks that a callback gets them in order from
 * the Qt event loop, and that SIGTERM has its default action again once the object is gone.
 */
#include "platform/linux/power/TerminationSignals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>

namespace halcyon::platform {
namespace {

TEST(TerminationSignalsTest, EachSignalArrivesOnTheMainThreadAndTheDefaultsComeBack)
{
    int argc = 1;
    char name[8] = "signals";
    char* argv[1] = {name};
    QCoreApplication application(argc, argv);
    {
        std::vector<int> received;
        TerminationSignals signals([&](int signalNumber) { received.push_back(signalNumber); });
        for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT})
            ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
        // The callback runs only while events are processed; the limit of 50 passes keeps a lost
        // signal from hanging the test.
        for (int i = 0; i < 50 && received.size() < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
        // Only one such object may exist at a time.
        EXPECT_THROW(TerminationSignals([](int) {}), std::logic_error);
    }
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL); // NOLINT(cppcoreguidelines-pro-type-union-access)
}

} // namespace
} // namespace halcyon::platform
