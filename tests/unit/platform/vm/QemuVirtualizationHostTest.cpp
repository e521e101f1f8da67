/*
 * Checks how QemuVirtualizationHost decides whether the emulator, its firmware and an accelerator
 * are present, and what it reports when they are not. The fixture builds a fake installation from
 * a shell script and two small files in a temporary folder, reached through an environment that
 * names nothing else. Tests add the parts step by step and call missing() again, where an empty
 * list means that the machine can run. The last test looks at the real host instead.
 */
#include "platform/linux/vm/QemuVirtualizationHost.h"

#include "core/common/FileSystem.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon::platform {
namespace {

namespace fs = std::filesystem;

TEST(QemuVirtualizationHost, AnAcceleratorIsUsableWhenTheEmulatorListsOneThatRunsHere)
{
    const std::string header = "Accelerators supported in QEMU binary:\n";
    struct Case {
        std::string help;
        bool kvm;
        bool usable;
    };
    // The header must be there and an accelerator must follow it: tcg is enough by itself, while
    // kvm counts only together with the flag. So "kvm\n" after the header gives true or false by
    // the flag, and the flag without any output gives false.
    const Case cases[] = {
        {header + "tcg\n", false, true},
        {header + "kvm\ntcg\n", false, true},
        {header + "kvm\n", true, true},
        {header + "kvm\n", false, false}, // KVM without a usable /dev/kvm
        {header, false, false},
        {"", true, false},
        {"tcg\n", false, false}, // not the emulator's answer
    };
    for (const Case& c : cases)
        EXPECT_EQ(QemuVirtualizationHost::acceleratorUsable(c.help, c.kvm), c.usable) << c.help;
}

// Starts with both folders empty, so an emulator and firmware installed on the host do not affect
// the result.
class QemuVirtualizationHostMissing : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bin);
        fs::create_directories(firmware);
    }
    // An environment of just this PATH and firmware folder.
    QemuInstallation::Environment environment() const
    {
        // The function refers to the fixture's paths through this, so it must not be called after
        // the fixture is gone.
        return [this](std::string_view name) -> std::optional<std::string> {
            if (name == "PATH")
                return bin.string();
            if (name == "KELDA_FIRMWARE_DIR")
                return firmware.string();
            return std::nullopt;
        };
    }
    // The installation that environment names.
    QemuVirtualizationHost host() const
    {
        // Looks the installation up anew and makes a new host at each call, so nothing learnt by
        // an earlier host carries over. Tests of what a host remembers keep one object instead.
        return QemuVirtualizationHost(QemuInstallation::find(environment()));
    }
    void placeEmulator(const std::string& acceleratorHelp, int exitCode = 0)
    {
        const fs::path emulator = bin / "qemu-system-aarch64";
        // The text becomes a printf format inside single quotes. Callers therefore write a line
        // break as \\n, which the shell's printf turns into a newline; a quote or a percent sign
        // in the text would change the script's meaning.
        test::writeText(emulator, "#!/bin/sh\nprintf '" + acceleratorHelp + "'\nexit " +
                                      std::to_string(exitCode) + "\n");
        ::chmod(emulator.c_str(), 0755);
    }

    // Must stay ahead of bin and firmware, whose initialisers use it.
    test::TemporaryDirectory folder;
    fs::path bin = folder / "bin";
    fs::path firmware = folder / "AAVMF";
};

TEST_F(QemuVirtualizationHostMissing, NamesEachMissingPartAndItsDebianPackage)
{
    const std::vector<std::string> nothing = host().missing();
    // Three and not four: with no emulator to ask, a missing accelerator is not reported on top.
    ASSERT_EQ(nothing.size(), 3u);
    EXPECT_EQ(nothing[0],
              "缺少 QEMU 模拟器 qemu-system-aarch64：请安装 Debian 软件包 qemu-system-arm。");
    EXPECT_EQ(nothing[1], "缺少 ARM64 UEFI 固件 " + (firmware / "AAVMF_CODE.fd").string() +
                              "：请安装 Debian 软件包 qemu-efi-aarch64。");
    EXPECT_NE(nothing[2].find("AAVMF_VARS.fd"), std::string::npos);

    test::writeText(firmware / "AAVMF_CODE.fd", "code");
    test::writeText(firmware / "AAVMF_VARS.fd", "vars");
    // The header alone is a valid answer that lists nothing, so the accelerator is the one part
    // still missing.
    placeEmulator("Accelerators supported in QEMU binary:\\n");
    const std::vector<std::string> noAccelerator = host().missing();
    ASSERT_EQ(noAccelerator.size(), 1u);
    EXPECT_EQ(noAccelerator[0], "QEMU 模拟器 " + (bin / "qemu-system-aarch64").string() +
                                    " 没有可用的加速器（TCG，或 ARM64 主机上的 KVM）：请安装 "
                                    "Debian 软件包 qemu-system-arm。");

    // An emulator that fails gives no answer, whatever it wrote; it is asked again next time.
    placeEmulator("Accelerators supported in QEMU binary:\\ntcg\\n", 1);
    // The output lists tcg and would do with exit code 0; the exit code 1 is what makes the result
    // the same as before.
    EXPECT_EQ(host().missing(), noAccelerator);
    placeEmulator("Accelerators supported in QEMU binary:\\ntcg\\n");
    EXPECT_EQ(host().missing(), std::vector<std::string>());
}

// Starting the emulator to ask costs a tenth of a second: one host asks each binary once, and
// again once it is replaced.
TEST_F(QemuVirtualizationHostMissing, AsksEachEmulatorBinaryForItsAcceleratorsOnce)
{
    test::writeText(firmware / "AAVMF_CODE.fd", "code");
    test::writeText(firmware / "AAVMF_VARS.fd", "vars");
    // The script adds an empty line to this file on each run, so the number of line breaks is the
    // number of times it was started.
    const fs::path asked = folder / "asked";
    // The comment goes into the script itself, so the second version differs from the first in
    // content and length and can be told apart even if both are written within a moment.
    const auto placeCounting = [&](const std::string& comment) {
        const fs::path emulator = bin / "qemu-system-aarch64";
        test::writeText(emulator,
                        "#!/bin/sh\n# " + comment + "\necho >> '" + asked.string() +
                            "'\nprintf 'Accelerators supported in QEMU binary:\\ntcg\\n'\n");
        ::chmod(emulator.c_str(), 0755);
    };
    const auto timesAsked = [&] {
        return fs::exists(asked) ? std::ranges::count(readFile(asked), '\n') : 0;
    };
    placeCounting("first");
    // The same object serves all the calls below, because the remembered answer is what is being
    // tested.
    const QemuVirtualizationHost one = host();
    EXPECT_EQ(one.missing(), std::vector<std::string>());
    EXPECT_EQ(one.missing(), std::vector<std::string>());
    EXPECT_EQ(timesAsked(), 1);

    placeCounting("a longer second build");
    EXPECT_EQ(one.missing(), std::vector<std::string>());
    EXPECT_EQ(timesAsked(), 2);
}

// The packages are installed while the application runs: the next start finds them.
TEST_F(QemuVirtualizationHostMissing, WhatWasMissingIsLookedForAgainAtTheNextStart)
{
    // Shared with the host, so the test can see that the source finds the new files as well. Both
    // exist before anything is installed and are not made again afterwards.
    const auto source = std::make_shared<const QemuInstallationSource>(environment());
    const QemuVirtualizationHost running(source);
    EXPECT_EQ(running.missing().size(), 3U);
    EXPECT_FALSE(source->current().executable);

    test::writeText(firmware / "AAVMF_CODE.fd", "code");
    test::writeText(firmware / "AAVMF_VARS.fd", "vars");
    placeEmulator("Accelerators supported in QEMU binary:\\ntcg\\n");
    EXPECT_EQ(running.missing(), std::vector<std::string>());
    EXPECT_EQ(source->current().executable, bin / "qemu-system-aarch64");
    EXPECT_EQ(running.firmwareCode(), firmware / "AAVMF_CODE.fd");
}

TEST(QemuVirtualizationHost, ThisHostsInstallationLacksNothing)
{
    const QemuInstallation installation = QemuInstallation::find(test::environmentVariable);
    // An incomplete installation skips the test, since having the packages is up to the host.
    if (!installation.complete())
        GTEST_SKIP() << "QEMU or its firmware is not installed here";
    EXPECT_EQ(QemuVirtualizationHost(installation).missing(), std::vector<std::string>());
}

} // namespace
} // namespace halcyon::platform
