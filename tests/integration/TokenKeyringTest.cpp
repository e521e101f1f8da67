// Where kelda-token and the local service put the token on a desktop with the real keyring
// daemon: in the keyring while it can keep it, in the private file when it answers but cannot
// (no login keyring, a locked one), and never behind a prompt.
#include "platform/linux/net/FileTokenStore.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/keyring/PrivateKeyring.h"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class TokenKeyring : public testing::Test {
protected:
    Outcome token(const QString& command, const std::string& input = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const std::string& entry : keyring.environment()) {
            const auto equals = entry.find('=');
            environment.insert(QString::fromStdString(entry.substr(0, equals)),
                               QString::fromStdString(entry.substr(equals + 1)));
        }
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KELDA_TOKEN_BINARY), {command});
        process.write(QByteArray::fromStdString(input));
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000)) << "kelda-token " << command.toStdString();
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    fs::path tokenFile() const { return keyring.configFolder() / "KeldaHalcyon/service-token"; }
    std::optional<std::string> inFile() const
    {
        return platform::FileTokenStore(tokenFile()).load();
    }

    void expectNoPromptWasAskedFor() const
    {
        // A prompter started on a desktop would wait for the user.
        EXPECT_THAT(keyring.busLog(), Not(HasSubstr("Prompter")));
    }

    test::PrivateKeyring keyring;
};

TEST_F(TokenKeyring, WithoutALoginKeyringTheTokenGoesToThePrivateFileAndSaysSo)
{
    const Outcome set = token(QStringLiteral("set"), "tok-first\n");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(keyring.keyringAnswers()) << "the keyring was never asked";
    EXPECT_THAT(set.out, HasSubstr("已保存节点服务令牌到文件 " + tokenFile().string()));
    EXPECT_THAT(set.out, HasSubstr("桌面钥匙环不可用"));
    EXPECT_EQ(inFile(), "tok-first");

    const Outcome status = token(QStringLiteral("status"));
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_THAT(status.out, HasSubstr("已保存节点服务令牌（文件 "));
    expectNoPromptWasAskedFor();
}

TEST_F(TokenKeyring, AnUnlockedKeyringKeepsTheTokenALockedOneLeavesItToTheFile)
{
    keyring.createLoginKeyring();
    const Outcome set = token(QStringLiteral("set"), "tok-keyring\n");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "已保存节点服务令牌到桌面钥匙环。\n");
    EXPECT_FALSE(fs::exists(tokenFile()));
    EXPECT_EQ(token(QStringLiteral("status")).out, "已保存节点服务令牌（桌面钥匙环）。\n");

    // Locked: it cannot be read or written without a prompt, so the file takes the new token.
    keyring.lockLoginKeyring();
    const Outcome unreadable = token(QStringLiteral("status"));
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_THAT(unreadable.out, HasSubstr("桌面钥匙环不可用"));
    EXPECT_EQ(token(QStringLiteral("set"), "tok-while-locked\n").exitCode, 0);
    EXPECT_EQ(inFile(), "tok-while-locked");

    // Unlocked again, the newer token in the file still wins over the keyring's older one,
    // until a save to the keyring takes the file's place.
    keyring.unlockLoginKeyring();
    EXPECT_THAT(token(QStringLiteral("status")).out, HasSubstr("（文件 "));
    EXPECT_EQ(token(QStringLiteral("set"), "tok-latest\n").out,
              "已保存节点服务令牌到桌面钥匙环。\n");
    EXPECT_FALSE(fs::exists(tokenFile()));

    EXPECT_EQ(token(QStringLiteral("clear")).exitCode, 0);
    const Outcome cleared = token(QStringLiteral("status"));
    EXPECT_EQ(cleared.exitCode, 1);
    EXPECT_EQ(cleared.out, "未保存节点服务令牌（桌面钥匙环）。\n");
    expectNoPromptWasAskedFor();
}

TEST_F(TokenKeyring, AClearThatALockedKeyringCannotDoFailsAndSaysSo)
{
    keyring.createLoginKeyring();
    EXPECT_EQ(token(QStringLiteral("set"), "tok-keyring\n").exitCode, 0);
    keyring.lockLoginKeyring();
    const Outcome refused = token(QStringLiteral("clear"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("请解锁后再试"));

    // The token is still there once unlocked, as the failure said; now the clear does it.
    keyring.unlockLoginKeyring();
    EXPECT_EQ(token(QStringLiteral("status")).exitCode, 0);
    EXPECT_EQ(token(QStringLiteral("clear")).exitCode, 0);
    EXPECT_EQ(token(QStringLiteral("status")).exitCode, 1);
    expectNoPromptWasAskedFor();
}

TEST_F(TokenKeyring, TheLocalServiceStoresItsTokenWithoutALoginKeyring)
{
    test::TemporaryDirectory folder;
    std::vector<std::string> environment = keyring.environment();
    environment.emplace_back("DISPLAY=");
    environment.emplace_back("WAYLAND_DISPLAY=");
    const fs::path settings = folder / "settings";
    const pid_t service =
        test::startProgram({KELDA_DEVSERVICE_BINARY, "--data", (folder / "data").string(),
                            "--settings-file", settings.string(), "--store-token"},
                           "/dev/null", folder / "service.log", environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(settings) && std::chrono::steady_clock::now() < deadline &&
           ::kill(service, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool listening = fs::exists(settings);
    ::kill(service, SIGTERM);
    EXPECT_EQ(test::exitCodeOf(service), 0);
    const std::string log = test::readText(folder / "service.log");
    ASSERT_TRUE(listening) << log;
    EXPECT_THAT(log, HasSubstr("token store: 文件 " + tokenFile().string()));
    std::string made = test::readText(folder / "data/token");
    while (!made.empty() && made.back() == '\n')
        made.pop_back();
    EXPECT_EQ(inFile(), made);
    expectNoPromptWasAskedFor();
}

} // namespace
} // namespace halcyon
