// What the application and the keeper say to each other: the command line and the link.
#include "platform/linux/vmruntime/KeeperArguments.h"
#include "platform/linux/vmruntime/KeeperLink.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halcyon::test {
namespace {
using platform::KeeperArguments;
namespace KeeperLink = platform::KeeperLink;

// A round trip: commandLine() writes the arguments and parse() must give the same values back.
TEST(KeeperArgumentsTest, TheKeeperReadsWhatTheApplicationWrites)
{
    // The emulator's arguments hold a "--" of their own, so parse() has to split at the first one.
    // Splitting at the last would leave only "-S" as the emulator.
    const KeeperArguments written{.folder = "/run/user/1000/halcyon-vm-x",
                                  .grace = std::chrono::milliseconds(20000),
                                  .passt = "/usr/bin/passt",
                                  .networks = 2,
                                  .files = 2,
                                  .emulator = {"/usr/bin/qemu-system-aarch64", "--", "-S"}};
    const auto line = written.commandLine("/opt/kelda-vm-keeper");
    EXPECT_EQ(line.front(), "/opt/kelda-vm-keeper");
    // commandLine() puts the program's path in front, while parse() expects only what follows it,
    // so the first element is left out.
    const auto read = KeeperArguments::parse({line.begin() + 1, line.end()});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->folder, written.folder);
    EXPECT_EQ(read->grace, written.grace);
    EXPECT_EQ(read->passt, written.passt);
    EXPECT_EQ(read->networks, 2U);
    EXPECT_EQ(read->files, 2U);
    EXPECT_EQ(read->emulator, written.emulator) << "a \"--\" of the emulator's stays its own";

    // The smallest machine: no network and therefore no passt, with files left at its default. A
    // grace of zero must be accepted, unlike the negative one refused below.
    const KeeperArguments offline{.folder = "/f",
                                  .grace = std::chrono::milliseconds(0),
                                  .passt = std::nullopt,
                                  .networks = 0,
                                  .emulator = {"/q"}};
    const auto plain = offline.commandLine("k");
    const auto readPlain = KeeperArguments::parse({plain.begin() + 1, plain.end()});
    ASSERT_TRUE(readPlain);
    EXPECT_FALSE(readPlain->passt);
    EXPECT_EQ(readPlain->networks, 0U);
    EXPECT_EQ(readPlain->files, 0U);
}

TEST(KeeperArgumentsTest, AnythingElseIsRefused)
{
    // Argument lists without the program's name. The absence of passt is refused only because that
    // case asks for a network: with networks at 0 the round trip above parses without it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--folder", "/f", "--grace-ms", "1"},                                // no emulator
        {"--folder", "/f", "--grace-ms", "1", "--"},                          // an empty one
        {"--grace-ms", "1", "--", "/q"},                                      // no folder
        {"--folder", "/f", "--", "/q"},                                       // no grace
        {"--folder", "/f", "--grace-ms", "-5", "--", "/q"},                   // a negative grace
        {"--folder", "/f", "--grace-ms", "5s", "--", "/q"},                   // not a number
        {"--folder", "/f", "--grace-ms", "1", "--networks", "1", "--", "/q"}, // no passt
        {"--folder", "/f", "--grace-ms", "1", "--folder", "/g", "--", "/q"},  // twice
        {"--folder", "/f", "--grace-ms", "1", "--verbose", "1", "--", "/q"},  // unknown
        {"--folder", "/f", "--grace-ms"}, // a flag without value
    };
    for (const auto& arguments : cases) {
        // Names the failing case in the message, since the loop has no other label for it.
        std::string joined;
        for (const auto& argument : arguments)
            joined += argument + " ";
        EXPECT_FALSE(KeeperArguments::parse(arguments)) << joined;
    }
}

TEST(KeeperLinkTest, CarriesTheEmulatorsProcessAndTellsTheKeeperWhenTheApplicationHasGone)
{
    auto [application, keeper] = KeeperLink::create();
    // Nothing has been sent yet, and a silent link must not be taken for a closed one.
    EXPECT_FALSE(KeeperLink::applicationGone(keeper.get()));

    // The test's own process stands in for the emulator: it gives a real process number and
    // descriptor without starting a program.
    const UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    ASSERT_TRUE(self);
    KeeperLink::sendEmulator(keeper.get(), ::getpid(), self.get());
    const auto received = KeeperLink::receiveEmulator(application.get());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->id, ::getpid());
    EXPECT_TRUE(received->descriptor);
    // Both ends live in this process and self is still open, so a descriptor newly received cannot
    // have the same number.
    EXPECT_NE(received->descriptor.get(), self.get()) << "a descriptor of its own";
    EXPECT_FALSE(KeeperLink::applicationGone(keeper.get())) << "sending is not going";

    // Closing its end is all the application does here; the keeper learns of it from the link
    // alone. After that, sending must fail with an exception instead of seeming to succeed.
    application.reset();
    EXPECT_TRUE(KeeperLink::applicationGone(keeper.get()));
    EXPECT_THROW(KeeperLink::sendEmulator(keeper.get(), ::getpid(), self.get()), std::system_error);
}

TEST(KeeperLinkTest, AKeeperThatEndsWithoutSendingGivesNoEmulator)
{
    auto [application, keeper] = KeeperLink::create();
    // The keeper's end closes with nothing sent, so the receiver must come back with an empty
    // result and not wait for a message or throw.
    keeper.reset();
    EXPECT_FALSE(KeeperLink::receiveEmulator(application.get()));
}

} // namespace
} // namespace halcyon::test
