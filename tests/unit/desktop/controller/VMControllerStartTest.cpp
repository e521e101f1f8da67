// What a start tells and what it clears away: the log lines of the configuration, the source it
// took, a host that cannot run VMs, and what a crash left in and beside the workspace.
#include "ControllerFixture.h"
#include "core/common/HeldFile.h"
#include "core/workspace/WorkspaceLock.h"
#include "platform/linux/vmruntime/KeeperWait.h"
#include "support/ChildProcess.h"

#include <csignal>
#include <gmock/gmock.h>

#include <QTest>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using testing::HasSubstr;

class VMControllerStartTest : public ControllerFixture {
protected:
    // The log from the line that holds first on.
    std::string logFrom(const std::string& first) const
    {
        const std::string all = log();
        const auto at = all.find(first);
        return at == std::string::npos ? std::string() : all.substr(at);
    }
};

// A real process holds the workspace lock for seconds: util-linux's flock(1), under the
// keeper's name (as the last run's keeper would) or another.
class HeldWorkspaceTest : public VMControllerStartTest {
protected:
    ~HeldWorkspaceTest() override
    {
        ::kill(holder, SIGKILL);
        exitCodeOf(holder);
    }
    void holdLock(const char* program, const char* seconds)
    {
        fs::create_directories(workspace);
        fs::copy_file("/usr/bin/flock", folder / program);
        holder = startProgram({(folder / program).string(),
                               (workspace / WorkspaceLock::fileName).string(), "sleep", seconds},
                              folder / "out", folder / "err");
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                try {
                    WorkspaceLock probe(workspace);
                    return false;
                } catch (const SettingsError&) {
                    return true;
                }
            },
            5000));
    }
    pid_t holder = -1;
};

TEST_F(HeldWorkspaceTest, TheLastRunsKeeperIsWaitedForAndTheStartGoesOnByItself)
{
    placeDisk();
    holdLock(platform::KeeperWait::keeperProgram, "1.5");
    controller->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->busy(); }, 5000));
    EXPECT_EQ(status(), "等待上次的客户机关机…");
    EXPECT_FALSE(controller->error());
    EXPECT_THAT(
        log(), HasSubstr("  上次运行的客户机仍在关机（最多约需 20 秒），关机完成后会自动启动。\n"));
    controller->start(); // the button waits: nothing twice
    ASSERT_TRUE(QTest::qWaitFor([this] { return !machines.made.empty(); }, 10000));
    settle();
    EXPECT_EQ(machines.made.size(), 1U);
    EXPECT_FALSE(controller->error());
    EXPECT_TRUE(controller->holdsWorkspaceLock());
}

TEST_F(HeldWorkspaceTest, AnotherProgramHoldingTheWorkspaceIsRefusedAtOnce)
{
    placeDisk();
    holdLock("kelda-halcyon", "5");
    start();
    EXPECT_TRUE(QTest::qWaitFor([this] { return controller->error().has_value(); }, 5000));
    EXPECT_EQ(error(), "此工作空间已被另一份客户端占用。请先关闭另一份岚桥澄明AI，再重试。");
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(machines.made.empty());
    EXPECT_THAT(log(), testing::Not(HasSubstr("上次运行的客户机")));
}

TEST_F(VMControllerStartTest, AHostThatCannotRunVmsSaysWhatIsMissing)
{
    virtualization.isSupported = false;
    virtualization.missingParts = {
        "缺少 QEMU 模拟器 qemu-system-aarch64：请安装 Debian 软件包 qemu-system-arm。"};
    placeDisk();
    start();
    EXPECT_TRUE(machines.made.empty());
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(error(), "此电脑不支持虚拟化。");
    EXPECT_THAT(logFrom("缺少 QEMU 模拟器"), HasSubstr("请安装 Debian 软件包 qemu-system-arm。\n"));
    EXPECT_THAT(logFrom("缺少 QEMU 模拟器"), HasSubstr("  此电脑不支持虚拟化。\n"));
}

// The missing shared folder is logged even when a later step ends the start.
TEST_F(VMControllerStartTest, TheMissingSharedFolderIsLoggedWhenALaterStepFails)
{
    placeDisk();
    VMSettings settings = controller->settings();
    settings.sharedFolder = (folder / "gone").string();
    controller->setSettings(settings);
    fs::create_directory(workspace / "settings.json"); // the last step, saving it, fails
    start();
    EXPECT_TRUE(machines.made.empty());
    ASSERT_TRUE(controller->error());
    EXPECT_THAT(logFrom("共享文件夹不存在，本次不共享：" + (folder / "gone").string() + "\n"),
                HasSubstr(error()));
}

// The installer is taken when the start is asked for; choosing another one meanwhile is for
// the next start, and the log names what this one boots from.
TEST_F(VMControllerStartTest, TheStartLineNamesTheSourceTheConfigurationTook)
{
    placeDisk();
    controller->setInstaller(fileOfSize("installer.iso", 2 << 20));
    controller->start();
    controller->setInstaller(std::nullopt); // while the configuration is built
    EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->preparingStart(); }, 10000));
    ASSERT_EQ(machines.made.size(), 1U);
    EXPECT_EQ(machines.last().configuration.storageDevices.size(), 2U);
    EXPECT_THAT(log(), HasSubstr("  挂载安装镜像并启动\n"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("从磁盘启动")));
}

// What a kill left in and beside the workspace goes when the application starts and before each
// start of the VM; what a live copy holds stays.
TEST_F(VMControllerStartTest, ClearsLeftoversAtConstructionAndBeforeEachStart)
{
    const auto leaveLeftovers = [this] {
        fs::create_directories(workspace);
        test::writeText(workspace / ".disk.raw-a1B2c3", "");
        test::writeText(workspace / "settings.json.tmp-0123456789ab", "{\"cpus\":");
        fs::create_directories(folder / ".vela-import-00000000-1111-4222-8333-444444444444");
        return std::vector<fs::path>{workspace / ".disk.raw-a1B2c3",
                                     workspace / "settings.json.tmp-0123456789ab",
                                     folder / ".vela-import-00000000-1111-4222-8333-444444444444"};
    };
    const auto allGone = [](const std::vector<fs::path>& paths) {
        return std::none_of(paths.begin(), paths.end(),
                            [](const fs::path& path) { return fs::exists(path); });
    };

    controller.reset();
    std::vector<fs::path> leftovers = leaveLeftovers();
    const HeldTemporary live = createHeldTemporary(workspace / "mac-address.tmp-", 0600);
    controller = makeController();
    EXPECT_TRUE(QTest::qWaitFor([&] { return allGone(leftovers); }, 10000));

    placeDisk();
    leftovers = leaveLeftovers();
    start();
    EXPECT_TRUE(allGone(leftovers));
    EXPECT_TRUE(fs::exists(live.path));
    EXPECT_EQ(machines.made.size(), 1U);
}

// An import or a download cut short by a crash, elsewhere than beside the workspace: the next
// start clears its folder away and forgets the place.
TEST_F(VMControllerStartTest, ClearsWhereTemplateWorkWasCutShort)
{
    const fs::path elsewhere = folder / "elsewhere";
    const fs::path abandoned = elsewhere / ".vela-import-00000000-1111-4222-8333-444444444444";
    fs::create_directories(abandoned);
    test::writeText(elsewhere / "keep.tmp-0123456789ab", "not beside a workspace's own files");
    controller.reset();
    preferences.values["templateWorkFolders"] = elsewhere.string() + "\n";
    controller = makeController();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !fs::exists(abandoned) && preferences.values["templateWorkFolders"].empty(); },
        10000));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.tmp-0123456789ab"));
}

} // namespace
} // namespace halcyon::test
