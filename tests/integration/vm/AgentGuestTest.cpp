// The test guest with the display agent (agent.raw), run by the controller with the
// application's own QEMU command line: its X server takes the virtio GPU's screen, and the
// session agent reaches the agent's daemon, which holds the agent's virtio serial port.
#include "QemuWorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

namespace halcyon::test {
namespace {
using testing::HasSubstr;
using testing::Not;

class AgentGuestTest : public QemuWorkspaceFixture {
protected:
    std::string console() const { return readFile(*current->machine->consoleLog()); }
};

TEST_F(AgentGuestTest, TheSessionAgentConnectsOnTheAgentPortAndTheScreenHasTheGpuSize)
{
    prepare("agent.raw");
    if (HasFatalFailure())
        return;
    const auto begin = Clock::now();
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    const bool ready = QTest::qWaitFor(
        [&] {
            const std::string text = console();
            return text.find("halcyon-guest: agent ready") != std::string::npos ||
                   text.find("halcyon-guest: agent failed") != std::string::npos;
        },
        bootTimeout);
    std::cout << "start() to the agent: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()
              << " ms\n";
    ASSERT_TRUE(ready) << console();
    const std::string text = console();
    EXPECT_THAT(text, HasSubstr("halcyon-guest: agent ready\r\n")) << text;
    EXPECT_THAT(text, Not(HasSubstr("agent failed"))) << text;
    // The size the configuration gives the GPU's one scanout, which X takes as its mode (the
    // serial console ends its lines in CR LF).
    EXPECT_THAT(text, HasSubstr("halcyon-guest: screen 1440x900\r\n")) << text;

    controller->shutdown();
    EXPECT_TRUE(waitForStatus("已停止", 30'000)) << status() << "\n" << log();
}

} // namespace
} // namespace halcyon::test
