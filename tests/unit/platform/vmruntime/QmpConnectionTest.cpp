/*
 * Plays the emulator on one end of a socket pair with a QmpConnection on the other, all in one
 * thread. A test calls execute(), takes the id the connection chose from commandsSent(), and puts
 * it into the reply it passes to emulatorWrites(). That helper also makes the connection read, so
 * callbacks have run by the time it returns and no test has to wait. The cases cover split reads,
 * events, refusals and a closed peer.
 */
#include "platform/linux/vmruntime/QmpConnection.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/vmruntime/QmpError.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halcyon::test {
namespace {
using nlohmann::json;
using platform::QmpConnection;

// One end is the connection under test; the test plays QEMU on the other.
class QmpConnectionTest : public testing::Test {
protected:
    QmpConnectionTest()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection = std::make_unique<QmpConnection>(UniqueFd(ends[0]));
        peer.reset(ends[1]);
    }

    void emulatorWrites(const std::string& text) const
    {
        ASSERT_EQ(::write(peer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // True means that the connection is still open; it is false once the peer has closed its
        // end.
        EXPECT_TRUE(connection->readAvailable());
    }

    // The commands the connection sent, one JSON object per line.
    std::vector<json> commandsSent() const
    {
        char buffer[4096];
        // Does not block: with nothing sent, recv returns -1 and the list is empty. What is read
        // is consumed, so each call gives only the commands sent since the last one, from one read
        // of at most 4096 bytes.
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        std::vector<json> commands;
        std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            commands.push_back(json::parse(text.substr(at, end - at)));
        return commands;
    }

    std::unique_ptr<QmpConnection> connection;
    UniqueFd peer;
};

TEST_F(QmpConnectionTest, MatchesRepliesByIdAcrossSplitAndJoinedReads)
{
    int greetings = 0;
    connection->onGreeting([&] { ++greetings; });
    std::vector<std::string> replies;
    // The returned handler copies name, because the parameter is gone by the time a reply arrives.
    // It refers to replies, which has to outlive the pending commands.
    const auto recordReply = [&](const std::string& name) {
        return [&replies, name](const json& result, const std::exception_ptr& error) {
            replies.push_back(name + ":" + (error ? describeError(error) : result.dump()));
        };
    };
    // Null leaves "arguments" out of the command altogether, while an empty object is sent as one;
    // the checks below hold the two apart.
    connection->execute("qmp_capabilities", nullptr, recordReply("first"));
    connection->execute("query-status", json::object(), recordReply("second"));
    const std::vector<json> sent = commandsSent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0]["execute"], "qmp_capabilities");
    EXPECT_FALSE(sent[0].contains("arguments"));
    EXPECT_EQ(sent[1]["arguments"], json::object());
    // dump() gives the id as JSON text, so it can be pasted into a reply whatever type the
    // connection uses.
    const std::string first = sent[0]["id"].dump();
    const std::string second = sent[1]["id"].dump();

    // The greeting and half a reply, then the rest with a second reply, answered out of order.
    emulatorWrites(R"({"QMP": {"version": {}, "capabilities": []}})"
                   "\r\n{\"return\": {\"status\": \"running\"}, \"id\": ");
    // The greeting is handled although the same read ends inside the next message; the unfinished
    // reply must be kept and not reported.
    EXPECT_EQ(greetings, 1);
    EXPECT_TRUE(replies.empty());
    // Completes the half reply with the second command's id and adds a whole reply to the first,
    // so matching by order of sending would swap the two results.
    emulatorWrites(second + "}\r\n{\"return\": {}, \"id\": " + first + "}\r\n");
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0], "second:{\"status\":\"running\"}");
    EXPECT_EQ(replies[1], "first:{}");
}

TEST_F(QmpConnectionTest, DeliversEventsAndErrorReplies)
{
    std::vector<std::string> events;
    connection->onEvent([&](const std::string& name, const json& data) {
        // An event without "data" arrives with null, so POWERDOWN is recorded bare and SHUTDOWN
        // with its object.
        events.push_back(name + (data.is_null() ? "" : data.dump()));
    });
    std::string failure;
    connection->execute("cont", nullptr, [&](const json&, const std::exception_ptr& error) {
        failure = error ? describeError(error) : "none";
    });
    const std::string id = commandsSent().at(0)["id"].dump();
    // The line that is not JSON stands before the error reply, so the failure below also shows
    // that a bad line is skipped and reading goes on.
    emulatorWrites(R"({"timestamp": {"seconds": 1}, "event": "POWERDOWN"})"
                   "\n"
                   R"({"timestamp": {"seconds": 2}, "event": "SHUTDOWN", "data": {"guest": true}})"
                   "\nnot json at all\n"
                   R"({"error": {"class": "GenericError", "desc": "no way"}, "id": )" +
                   id + "}\n");
    EXPECT_EQ(events, (std::vector<std::string>{"POWERDOWN", R"(SHUTDOWN{"guest":true})"}));
    // The Chinese text says that the virtual machine refused the command; the emulator's own
    // "desc" follows the colon.
    EXPECT_EQ(failure, "虚拟机拒绝了命令：no way");
}

TEST_F(QmpConnectionTest, KeepsTheClassOfARefusal)
{
    using Class = platform::QmpError::Class;
    struct Case {
        // Pasted into the reply as raw JSON, so a case can also give something that is not an
        // object.
        const char* error;
        Class expected;
        const char* className;
        const char* description;
    };
    // An unknown class becomes other but keeps its name. Without a "desc" the description ends
    // before the colon, and an error that is not an object also leaves the class name empty.
    const Case cases[] = {
        {R"({"class": "CommandNotFound", "desc": "The command x has not been found"})",
         Class::commandNotFound, "CommandNotFound",
         "虚拟机拒绝了命令：The command x has not been found"},
        {R"({"class": "GenericError", "desc": "Parameter 'y' is unexpected"})", Class::genericError,
         "GenericError", "虚拟机拒绝了命令：Parameter 'y' is unexpected"},
        {R"({"class": "DeviceNotActive", "desc": "No balloon device has been activated"})",
         Class::deviceNotActive, "DeviceNotActive",
         "虚拟机拒绝了命令：No balloon device has been activated"},
        // A class of a later emulator, and a reply without a description.
        {R"({"class": "SomethingNew", "desc": "new"})", Class::other, "SomethingNew",
         "虚拟机拒绝了命令：new"},
        {R"({"class": "KVMMissingCap"})", Class::kvmMissingCap, "KVMMissingCap",
         "虚拟机拒绝了命令"},
        {R"("not an object")", Class::other, "", "虚拟机拒绝了命令"},
    };
    for (const Case& c : cases) {
        std::exception_ptr failure;
        connection->execute("x", nullptr,
                            [&](const json&, const std::exception_ptr& error) { failure = error; });
        // One connection serves all cases. Earlier commands were already drained from the socket,
        // so the first entry belongs to this round.
        const std::string id = commandsSent().at(0)["id"].dump();
        emulatorWrites(std::string(R"({"error": )") + c.error + R"(, "id": )" + id + "}\n");
        ASSERT_TRUE(failure) << c.error;
        try {
            // Rethrowing is how the type behind an exception_ptr can be examined. The catch-all
            // turns a wrong type into a failure and lets the remaining cases run.
            std::rethrow_exception(failure);
        } catch (const platform::QmpError& refused) {
            EXPECT_EQ(refused.errorClass(), c.expected) << c.error;
            EXPECT_EQ(refused.className(), c.className);
            EXPECT_EQ(refused.description(), c.description);
        } catch (...) {
            ADD_FAILURE() << "not a QmpError: " << describeError(failure);
        }
    }
}

TEST_F(QmpConnectionTest, FailsPendingCommandsWhenTheEmulatorGoes)
{
    std::string failure;
    connection->execute("quit", nullptr, [&](const json&, const std::exception_ptr& error) {
        failure = error ? describeError(error) : "none";
    });
    peer.reset();
    // Reading the closed end returns false and, before that, hands the waiting command an error,
    // so its handler is not left without an answer.
    EXPECT_FALSE(connection->readAvailable());
    EXPECT_EQ(failure, "与虚拟机的监控连接已关闭。");

    // Cleared so that the next check cannot pass on the first command's message.
    failure.clear();
    // On a connection known to be closed the handler is called with the same error during
    // execute() itself, with no further read. Callers must be ready for a callback before
    // execute() returns.
    connection->execute("quit", nullptr, [&](const json&, const std::exception_ptr& error) {
        failure = error ? describeError(error) : "none";
    });
    EXPECT_EQ(failure, "与虚拟机的监控连接已关闭。");
}

} // namespace
} // namespace halcyon::test
