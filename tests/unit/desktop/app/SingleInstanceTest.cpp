#include "desktop/app/SingleInstance.h"

#include "platform/UserPaths.h"
#include "support/RunningProgram.h"
#include "support/TemporaryDirectory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include <QTest>

namespace halcyon {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SingleInstanceTest, ALaterStartAsksTheFirstToShowItsWindowEvenOverACrashedCopysSocket)
{
    // A crashed copy left its socket file behind.
    const fs::path socket = platform::runtimeDirectory() / "com.example.single.window";
    fs::create_directories(socket.parent_path());
    test::writeText(socket, "");

    SingleInstance first("com.example.single");
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    QStringList tokens;
    QObject context;
    QObject::connect(&first, &SingleInstance::activated, &context,
                     [&](const QString& token) { tokens << token; });

    // The later start waits for the answer, which this thread's event loop gives. The desktop's
    // activation token goes with it; one that is not a plain word is not passed on.
    for (const QString& token :
         {QString(), QStringLiteral("weston-7f3a_1"), QStringLiteral("two words")}) {
        std::atomic<int> answered = -1;
        std::thread later(
            [&] { answered = SingleInstance("com.example.single").activateOther(token) ? 1 : 0; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered >= 0; }, 10'000));
        later.join();
        EXPECT_EQ(answered, 1) << token.toStdString();
    }
    EXPECT_EQ(tokens, QStringList({QString(), QStringLiteral("weston-7f3a_1"), QString()}));
}

TEST(SingleInstanceTest, ACopyRunningElsewhereMakesThisALaterStart)
{
    // flock(1) holds the window lock as another copy of the application would.
    const fs::path lock = platform::runtimeDirectory() / "com.example.other.window.lock";
    fs::create_directories(lock.parent_path());
    const test::TemporaryDirectory folder;
    const fs::path said = folder / "said";
    test::writeText(said, ""); // read before flock has written to it
    // -o: only flock itself holds the lock, so ending it lets go.
    test::RunningProgram holder(
        {"/usr/bin/flock", "-o", lock.string(), "sh", "-c", "echo held; exec sleep 10"}, said);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::readText(said) == "held\n"; }, 5000));
    SingleInstance later("com.example.other");
    EXPECT_EQ(later.claim(), SingleInstance::Claim::another);
    // Nobody listens there: the copy is told so instead of waiting for good.
    EXPECT_FALSE(later.activateOther(QString(), 300ms));
    holder.kill();
    EXPECT_EQ(later.claim(), SingleInstance::Claim::first);
}

} // namespace
} // namespace halcyon
