// kelda-token as a user runs it, on a token file of the test's own.
#include "platform/linux/net/FileTokenStore.h"
#include "platform/net/TokenStore.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QStringList>

namespace halcyon {
namespace {

// Runs the token tool as a child process, feeds it standard input and checks its exit code, its
// two output streams and the token file it leaves. Each test passes --file with a path in its own
// temporary folder, so successive runs share state only through that file. The first test depends
// on its order: status before any save, set, status again, then clear.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Outcome runTool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(KELDA_TOKEN_BINARY), arguments);
    process.write(input);
    // Ends the child's input, so a tool that reads to the end of it does not wait until the 30 s
    // limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(TokenTool, SetsTheTokenFromStandardInputIntoAPrivateFileAndNeverPrintsIt)
{
    test::TemporaryDirectory folder;
    // Nothing here creates the "config" folder, so the save has to make it as well.
    const auto file = folder / "config" / "service-token";
    const QStringList onFile{QStringLiteral("--file"), QString::fromStdString(file)};
    const std::string token = "tok-3f9a-secret";

    const Outcome before = runTool(QStringList{QStringLiteral("status")} + onFile);
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_NE(before.out.find("未保存节点服务令牌"), std::string::npos) << before.out;

    const Outcome set = runTool(QStringList{QStringLiteral("set")} + onFile,
                                QByteArray::fromStdString(token + "\n"));
    EXPECT_EQ(set.exitCode, 0) << set.err;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; 0600 leaves access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The input ended in a newline, the loaded token must not.
    EXPECT_EQ(platform::FileTokenStore(file).load(), token);

    const Outcome status = runTool(QStringList{QStringLiteral("status")} + onFile);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.out.find("已保存节点服务令牌"), std::string::npos) << status.out;
    for (const Outcome& outcome : {set, status})
        EXPECT_EQ((outcome.out + outcome.err).find(token), std::string::npos);

    const Outcome cleared = runTool(QStringList{QStringLiteral("clear")} + onFile);
    EXPECT_EQ(cleared.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TokenTool, RefusesATokenOnTheCommandLineAndAnEmptyInput)
{
    test::TemporaryDirectory folder;
    const auto file = folder / "service-token";
    const QStringList onFile{QStringLiteral("--file"), QString::fromStdString(file)};
    // Wrong usage exits with 2, here and for the missing command below; input that is read but
    // refused exits with 1.
    EXPECT_EQ(
        runTool(QStringList{QStringLiteral("set"), QStringLiteral("tok-on-the-line")} + onFile)
            .exitCode,
        2);
    EXPECT_EQ(runTool(QStringList{QStringLiteral("set")} + onFile, "\n").exitCode, 1);
    EXPECT_EQ(runTool(QStringList{QStringLiteral("set")} + onFile, "two words\n").exitCode, 1);
    EXPECT_EQ(runTool(onFile).exitCode, 2);
    // All four runs name the same file, so this one check covers them all.
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace halcyon
