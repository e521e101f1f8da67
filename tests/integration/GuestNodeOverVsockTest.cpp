// The node exchange end to end in a real guest over a real socket device: the demo template
// asks its host for its exit node at boot (kelda-guest-node), the application's bridge answers.
// It needs a host that lets a VM have a vsock device of its own (/dev/vhost-vsock); without one
// the test skips, and the same guest-side client is tested against the bridge over AF_UNIX
// (BridgeToolsTest).
#include "core/common/FileSystem.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/net/VsockStreamListener.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFuture>
#include <QTest>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;

// Makes text one word for the shell. It must hold no single quote itself, since that would end the
// quoting early.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

NodeConfiguration demoNode()
{
    return {.name = "测试节点",
            .region = "本机",
            .endpoint = "192.0.2.1:51820",
            .publicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=",
            .address = "10.66.0.2/32",
            .dns = "192.0.2.53",
            .timezone = std::nullopt};
}

TEST(GuestNodeOverVsockTest, TheDemoGuestGetsItsExitNodeAtBoot)
{
    // Looked at, never opened: only a host that offers it may give a VM a socket device.
    if (::access("/dev/vhost-vsock", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "this host offers no usable /dev/vhost-vsock, so no VM here can have a "
                        "socket device; kelda-guest-node is tested against the bridge over "
                        "AF_UNIX in BridgeToolsTest";
    }
    // The script's last line of output is taken as the template's folder. A failed build shows as
    // an empty line or a folder without manifest.json, and both lead to the skip below.
    const fs::path templates = lastOutputLine(
        "bash " +
        quoted((fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-demo-template").string()) + " " +
        quoted(KELDA_TEMPLATE_BINARY) + " 2>/dev/null");
    if (templates.empty() || !fs::exists(templates / "manifest.json"))
        GTEST_SKIP() << "the demo template could not be built here";

    const TemporaryDirectory folder;
    const fs::path workspace = folder / "demo";
    // The error stream is joined to the output so that a failed import prints its reason in the
    // assertion's message.
    const std::string imported =
        commandOutput(quoted(KELDA_HALCYON_BINARY) + " --check-template-import " +
                      quoted(templates.string()) + " " + quoted(workspace.string()) + " 2>&1");
    ASSERT_THAT(imported, testing::HasSubstr("PASS:")) << imported;

    platform::LinuxHostInfo host;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    FakePreferences preferences;
    FakeDialogs dialogs;
    // Observes the machine without owning it: null until the factory below has run, and valid only
    // as long as the owner of the returned pointer keeps the machine. The console reader further
    // down therefore runs only after the wait for a non-null value.
    platform::QemuMachine* machine = nullptr;
    auto parts = controllerParts(
        host, virtualization, preferences, dialogs,
        [&](const platform::MachineConfiguration& configuration)
            -> std::unique_ptr<platform::Machine> {
            auto made = std::make_unique<platform::QemuMachine>(
                configuration, platform::QemuInstallation::find(test::environmentVariable),
                platform::QemuOptions{});
            machine = made.get();
            return made;
        });
    parts.makeGuestListener =
        [](const platform::SocketDevice& device) -> std::unique_ptr<platform::StreamListener> {
        return std::make_unique<platform::VsockStreamListener>(device.guestCID);
    };
    // Made after the host, the fakes and the machine pointer that its parts refer to, so it is
    // destroyed before them.
    VMController controller(workspace, std::move(parts));
    int asked = 0;
    // The future is already finished, so the guest's wait covers only its boot and the exchange.
    // The counter shows how often the host was asked.
    controller.setNodeProvider([&](const QString& /*guestKey*/) {
        ++asked;
        return QtFuture::makeReadyFuture(demoNode());
    });
    VMSettings settings = controller.settings();
    settings.cpus = 1;
    settings.memoryGiB = 2;
    controller.setSettings(settings);

    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine != nullptr && controller.active(); }, 120'000))
        << controller.log().toStdString();
    // Reads the whole console log afresh on each call. It gives an empty string while no log
    // exists, so polling can begin before the guest has written anything, and the error code keeps
    // the existence check from throwing.
    const auto console = [&] {
        const auto log = machine->consoleLog();
        std::error_code ignored;
        return log && fs::exists(*log, ignored) ? readFile(*log) : std::string();
    };
    // Either outcome ends the wait, so a guest that reports failure is seen at once and not after
    // the full 240 s. The checks below then tell the three cases apart: no report in time, a
    // report of failure, and success.
    const bool answered = QTest::qWaitFor(
        [&] {
            const std::string text = console();
            return text.find("halcyon-demo: exit node received") != std::string::npos ||
                   text.find("halcyon-demo: no exit node") != std::string::npos;
        },
        240'000);
    EXPECT_TRUE(answered) << console();
    EXPECT_THAT(console(), testing::HasSubstr("halcyon-demo: exit node received")) << console();
    // One boot must lead to exactly one request; a repeated one would fail here even though the
    // node arrived.
    EXPECT_EQ(asked, 1);

    // Stopping takes effect later, through the event loop, so the test waits for it before the
    // controller and the workspace folder go.
    controller.forceStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.active(); }, 30'000));
}

} // namespace
} // namespace halcyon::test
