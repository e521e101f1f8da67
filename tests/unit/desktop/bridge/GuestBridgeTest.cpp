/*
 * These tests run the bridge against real UNIX sockets: a guest sends one JSON line with its key
 * and reads one JSON line with a node or a failure. The guest's side runs on its own thread, while
 * the test's thread turns the Qt event loop in which the bridge works. The fixture supplies the
 * node provider, the log and a fake network monitor, and the tests swap the provider or report
 * networks to steer the bridge. After an exchange a test waits until no connection is open, so
 * that log and counters are complete before they are checked. The later tests measure time, since
 * they cover deadlines and limits on log lines.
 */
#include "desktop/bridge/GuestBridge.h"

#include "BridgeClient.h"
#include "FakePathMonitor.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "support/SlowGuests.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QPromise>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

std::string guestKey()
{
    return "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
}

NodeConfiguration tokyoNode()
{
    return {"东京 1",           "JP",
            "198.51.100.7:443", "ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=",
            "10.66.0.2/32",     "1.1.1.1",
            "Asia/Tokyo"};
}

// Fails on purpose with the same input and takes the description from that failure, so the
// expected messages do not repeat the parser's wording by hand. The "<parsed>" result cannot match
// a real failure and so exposes input that unexpectedly parses.
std::string parserErrorDescription(const std::string& text)
{
    try {
        std::ignore = json::parse(text);
    } catch (...) {
        return describeError(std::current_exception());
    }
    return "<parsed>";
}

// The answers are compared byte by byte, so the ordered JSON type is needed to keep "ok" ahead of
// "message". The line feed is added here because dump() writes none.
std::string failureAnswer(const std::string& message)
{
    return json::OrderedJson({{"ok", false}, {"message", message}}).dump() + "\n";
}

class GuestBridgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Counts the calls and keeps the keys, so a test can show both that the provider was asked
        // and with what.
        provider = [this](const QString& key) {
            ++providerCalls;
            keys << key;
            return QtFuture::makeReadyFuture(tokyoNode());
        };
        auto pathMonitor = std::make_unique<test::FakePathMonitor>();
        // The raw pointer must be taken before the unique_ptr is moved into the bridge, because
        // the tests go on reporting networks through it.
        monitor = pathMonitor.get();
        // The bridge gets a function that returns the member, not the provider itself. A test can
        // therefore assign another provider, or none, after SetUp and the next request uses it.
        bridge = std::make_unique<GuestBridge>([this] { return provider; },
                                               [this](const QString& line) { log << line; },
                                               std::move(pathMonitor));
        bridge->attach(std::make_unique<platform::UnixStreamListener>(socket));
    }

    // One whole exchange; the bridge has forgotten the connection when this returns.
    std::string exchange(const std::string& bytes, bool endAfterSending = false)
    {
        auto answer = test::startExchange(socket, bytes, endAfterSending);
        EXPECT_TRUE(test::waitWithEvents(answer)) << "no answer";
        settle();
        // A timeout is recorded as a failure but does not leave this function, as it has a value
        // to return. The readiness check keeps get() from blocking for good in that case and gives
        // an empty string.
        return answer.wait_for(0s) == std::future_status::ready ? answer.get() : std::string();
    }

    void settle()
    {
        // The guest sees the end of its exchange a moment before the bridge has forgotten it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (bridge->openConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The loop above also ends when its five seconds are up, so the count is checked again to
        // tell success from a timeout.
        EXPECT_EQ(bridge->openConnectionCount(), 0U);
    }

    void networkBecomes(const std::string& gateway)
    {
        // The event loop is turned once after the report, so that work posted to this thread is
        // handled before the next request goes out.
        monitor->report({true, {{"eth0", "wiredEthernet"}}, {gateway}});
        QCoreApplication::processEvents();
    }

    test::TemporaryDirectory folder;
    std::filesystem::path socket = folder / "bridge.sock";
    NodeProvider provider;
    int providerCalls = 0;
    QStringList keys;
    QStringList log;
    test::FakePathMonitor* monitor = nullptr;
    // Declared last and so destroyed first: the bridge's callbacks use the provider, the keys and
    // the log above, which must still exist while it shuts down.
    std::unique_ptr<GuestBridge> bridge;
};

TEST_F(GuestBridgeTest, AnswersWithTheNodeOnOneLineAndLogsTheDelivery)
{
    const std::string answer = exchange(test::nodeRequest(guestKey()));
    ASSERT_FALSE(answer.empty());
    // The first line feed is also the last character, so the answer is exactly one complete line.
    EXPECT_EQ(answer.find('\n'), answer.size() - 1);
    const json::Json reply = json::parse(answer);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["node"], json::parse(tokyoNode().toJsonText()));
    // No network has been reported yet, so there is no change to tell the guest about.
    EXPECT_FALSE(reply["node"].contains("host_network"));
    EXPECT_EQ(keys, QStringList{QString::fromStdString(guestKey())});
    EXPECT_EQ(log, QStringList{QStringLiteral("已向客户机下发节点：东京 1（JP）")});
}

TEST_F(GuestBridgeTest, StampsTheHostNetworkCounterOnceTheNetworkHasChanged)
{
    networkBecomes("10.0.0.1");
    EXPECT_FALSE(
        json::parse(exchange(test::nodeRequest(guestKey())))["node"].contains("host_network"));

    networkBecomes("192.168.1.1");
    EXPECT_EQ(json::parse(exchange(test::nodeRequest(guestKey())))["node"]["host_network"], "1");
    monitor->report({false, {}, {}});
    networkBecomes("10.0.0.1");
    EXPECT_EQ(json::parse(exchange(test::nodeRequest(guestKey())))["node"]["host_network"], "2");
    EXPECT_EQ(log.count(QStringLiteral("本机网络已变化，客户机下次领取节点时会重建隧道")), 2);
}

TEST_F(GuestBridgeTest, AcceptsTheLongestRequestAndACarriageReturnBeforeTheLineFeed)
{
    // The line feed is taken off, spaces fill the text up to the limit of 4095 bytes, and the line
    // feed goes back on when it is sent. Spaces after the closing brace leave the JSON valid, so
    // length is the one thing under test.
    std::string longest = test::nodeRequest(guestKey());
    longest.pop_back();
    longest.append(GuestBridge::maximumRequestLength - longest.size(), ' ');
    ASSERT_EQ(longest.size(), 4095U);
    EXPECT_EQ(json::parse(exchange(longest + "\n"))["ok"], true);

    std::string crlf = test::nodeRequest(guestKey());
    crlf.insert(crlf.size() - 1, "\r");
    EXPECT_EQ(json::parse(exchange(crlf))["ok"], true);
    EXPECT_EQ(providerCalls, 2);
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    // The same text is expected in the guest's answer and, after a fixed prefix, in the log.
    std::string message;
};

// Joins the bridge fixture with a parameter, so every refused request gets a fresh bridge, an
// empty log and a provider count of zero.
class GuestBridgeRefusal : public GuestBridgeTest,
                           public testing::WithParamInterface<RefusedCase> {};

TEST_P(GuestBridgeRefusal, AnswersTheFailureAndNeverAsksTheProvider)
{
    EXPECT_EQ(exchange(GetParam().bytes), failureAnswer(GetParam().message));
    EXPECT_EQ(providerCalls, 0);
    EXPECT_EQ(log, QStringList{QStringLiteral("客户机节点请求失败：") +
                               QString::fromStdString(GetParam().message)});
}

constexpr const char* malformed = "客户机请求格式无效。";

std::string zeroKey()
{
    // This has the 44 characters of a well-formed key, so its length alone does not get it
    // refused.
    return std::string(43, 'A') + "=";
}

std::vector<RefusedCase> refusedCases()
{
    // The 4096 spaces are one byte past the limit, and are refused with or without a line feed
    // after them. A bare string is valid JSON but no object or array, and is expected to give the
    // parser's message for empty text. An array, by contrast, counts as a malformed request.
    return {
        {"TooLongWithoutLineFeed", std::string(4096, ' '), "客户机请求过长。"},
        {"TooLongBeforeLineFeed", std::string(4096, ' ') + "\n", "客户机请求过长。"},
        {"EmptyLine", "\n", parserErrorDescription("")},
        {"BareString", "\"node\"\n", parserErrorDescription("")},
        {"NotJson", "node please\n", parserErrorDescription("node please")},
        {"UpperCaseOp", R"({"op":"NODE","wg_public_key":")" + guestKey() + "\"}\n", malformed},
        {"MissingOp", R"({"wg_public_key":")" + guestKey() + "\"}\n", malformed},
        {"MissingKey", "{\"op\":\"node\"}\n", malformed},
        {"KeyWithTrailingSpace", R"({"op":"node","wg_public_key":")" + guestKey() + " \"}\n",
         malformed},
        {"NumericKey", "{\"op\":\"node\",\"wg_public_key\":7}\n", malformed},
        {"AllZeroKey", R"({"op":"node","wg_public_key":")" + zeroKey() + "\"}\n", malformed},
        {"Array", "[\"node\"]\n", malformed},
    };
}

// The name field becomes part of the test's name, so it must be unique and hold just letters,
// digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Requests, GuestBridgeRefusal, testing::ValuesIn(refusedCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(GuestBridgeTest, ServesOnlyTheListenerAttachedLast)
{
    bridge->detach();
    EXPECT_FALSE(std::filesystem::exists(socket));
    // The address is free again, as a vsock port must be for the next VM's listener.
    bridge->attach(std::make_unique<platform::UnixStreamListener>(socket));
    const auto second = folder / "second.sock";
    // Attached without a detach before it: the new listener must replace the old one, whose socket
    // file then disappears.
    bridge->attach(std::make_unique<platform::UnixStreamListener>(second));
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto answer = test::startExchange(second, test::nodeRequest(guestKey()));
    ASSERT_TRUE(test::waitWithEvents(answer));
    EXPECT_EQ(json::parse(answer.get())["ok"], true);
    settle();
}

TEST_F(GuestBridgeTest, AGuestThatHangsUpEarlyIsLoggedAsAnInterruptedConnection)
{
    // The guest ends its sending side in the middle of a line but can still read, so it does
    // receive the answer.
    EXPECT_EQ(exchange("{\"op\":", true), failureAnswer("客户机连接中断。"));
    EXPECT_EQ(log, QStringList{QStringLiteral("客户机节点请求失败：客户机连接中断。")});
}

TEST_F(GuestBridgeTest, AnswersOnlyTheFirstRequestOfAConnection)
{
    // Both requests go out in one piece, so the second may already be waiting when the first is
    // answered. It must reach neither the provider nor the answer.
    const std::string answer =
        exchange(test::nodeRequest(guestKey()) + test::nodeRequest(guestKey()));
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1);
    EXPECT_EQ(providerCalls, 1);
}

TEST_F(GuestBridgeTest, PassesTheProvidersFailureToTheGuest)
{
    provider = [](const QString&) {
        return QtFuture::makeExceptionalFuture<NodeConfiguration>(
            std::make_exception_ptr(ServiceError("获取节点配置失败。")));
    };
    EXPECT_EQ(exchange(test::nodeRequest(guestKey())), failureAnswer("获取节点配置失败。"));
    EXPECT_EQ(log, QStringList{QStringLiteral("客户机节点请求失败：获取节点配置失败。")});
}

TEST_F(GuestBridgeTest, SaysItIsNotReadyWithoutAProvider)
{
    provider = nullptr;
    const json::Json reply = json::parse(exchange(test::nodeRequest(guestKey())));
    EXPECT_EQ(reply, json::Json({{"ok", false}, {"message", "节点服务尚未就绪，请稍后再试。"}}));
}

TEST_F(GuestBridgeTest, FallsBackToTheFixedAnswerWhenTheFailureCannotBeWrittenAsJson)
{
    // These bytes are not valid UTF-8, so the message cannot be written as JSON text. The guest
    // must still get a complete line that says the request failed.
    provider = [](const QString&) {
        return QtFuture::makeExceptionalFuture<NodeConfiguration>(
            std::make_exception_ptr(ServiceError("\xff\xfe")));
    };
    EXPECT_EQ(exchange(test::nodeRequest(guestKey())), "{\"ok\":false}\n");
}

TEST_F(GuestBridgeTest, ServesOtherGuestsWhileTheProviderWaitsAndWhileAGuestIsSilent)
{
    // The clock is read before the guest connects, so the time measured can only be longer than
    // the connection's own. This keeps the lower bound further down valid.
    const auto connected = std::chrono::steady_clock::now();
    auto silent = test::startExchange(socket, "");

    // A provider that answers later, as the node service does.
    provider = [this](const QString&) {
        ++providerCalls;
        // A QPromise cannot be copied, so a shared pointer keeps it alive in the timer's lambda
        // after the provider has returned. With the bridge as the timer's context, the lambda does
        // not run once the bridge is gone.
        auto promise = std::make_shared<QPromise<NodeConfiguration>>();
        promise->start();
        QTimer::singleShot(100ms, bridge.get(), [promise] {
            promise->addResult(tokyoNode());
            promise->finish();
        });
        return promise->future();
    };
    auto first = test::startExchange(socket, test::nodeRequest(guestKey()));
    auto second = test::startExchange(socket, test::nodeRequest(guestKey()));
    ASSERT_TRUE(test::waitWithEvents(first, 5s));
    ASSERT_TRUE(test::waitWithEvents(second, 5s));
    EXPECT_EQ(json::parse(first.get())["ok"], true);
    EXPECT_EQ(json::parse(second.get())["ok"], true);
    // Both answers arrive well before the silent guest's time is up, so they cannot have waited
    // for it.
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 5s);

    ASSERT_TRUE(test::waitWithEvents(silent, 20s));
    // The silent guest is let go after about ten seconds; half a second is left for differences in
    // timing.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 9500ms);
    EXPECT_EQ(silent.get(), failureAnswer("客户机连接中断。"));
    EXPECT_TRUE(log.contains(QStringLiteral("客户机节点请求失败：客户机连接中断。")));
    settle();
}

TEST_F(GuestBridgeTest, SlowGuestsNeitherDelayOthersNorHoldTheirConnectionPastTheDeadline)
{
    const auto connected = std::chrono::steady_clock::now();
    const test::SlowGuests slow(socket, 200);
    // All slow guests must be connected before the ordinary one asks, or the one-second check
    // would prove nothing. The rounds that follow give the bridge time to take them in.
    ASSERT_EQ(slow.connected(), 200);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const auto asked = std::chrono::steady_clock::now();
    auto answer = test::startExchange(socket, test::nodeRequest(guestKey()));
    ASSERT_TRUE(test::waitWithEvents(answer, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(json::parse(answer.get())["ok"], true);

    // One deadline for the whole line: a byte every half second does not stretch it.
    while (slow.answered() < 200 && std::chrono::steady_clock::now() - connected < 15s)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Between 9.5 and 13 seconds all 200 have their answer. If every byte started the deadline
    // afresh, guests that keep sending would still be connected by then.
    EXPECT_EQ(slow.answered(), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 9500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 13s);
}

// The events a kind's log lines stand for: the first line is one, a count line adds its count.
int eventsLogged(const QStringList& log, const QString& line)
{
    int events = 0;
    // A line that ends in "（1 秒内又有 7 次）" adds 7 to the total. An entry that starts with the line
    // but has no such ending adds 0, because an empty capture converts to 0.
    const QRegularExpression count(QStringLiteral("（1 秒内又有 (\\d+) 次）$"));
    for (const QString& entry : log) {
        if (entry == line)
            ++events;
        else if (entry.startsWith(line))
            events += count.match(entry).captured(1).toInt();
    }
    return events;
}

TEST_F(GuestBridgeTest, AFloodOfBadRequestsGivesAFewLogLinesThatCountThemAll)
{
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> answers;
    answers.reserve(300);
    // Even turns send text that is not JSON and odd turns a valid array, which makes 150 failures
    // of each kind. All are started before any answer is awaited, so they crowd into a short time.
    for (int i = 0; i < 300; ++i)
        answers.push_back(test::startExchange(socket, i % 2 == 0 ? "node please\n" : "[1]\n"));
    for (auto& answer : answers) {
        ASSERT_TRUE(test::waitWithEvents(answer));
        EXPECT_EQ(json::parse(answer.get())["ok"], false);
    }
    settle();
    // Every count is out once a quiet second has passed.
    const auto quiet = std::chrono::steady_clock::now() + 1500ms;
    // The event loop must keep turning here, because the last count is written after the requests
    // have ended.
    while (std::chrono::steady_clock::now() < quiet)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The cast drops the fraction, which the limit below makes up for with one more second: 2.7
    // seconds count as 2 and allow 2 * (2 + 1) = 6 lines.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin)
            .count();

    const QString malformedLine = QStringLiteral("客户机节点请求失败：客户机请求格式无效。");
    const QString parserLine = QStringLiteral("客户机节点请求失败：") +
                               QString::fromStdString(parserErrorDescription("node please"));
    EXPECT_EQ(eventsLogged(log, malformedLine), 150)
        << log.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(eventsLogged(log, parserLine), 150) << log.join(QStringLiteral("\n")).toStdString();
    // At most one line a second for each of the two kinds.
    EXPECT_LE(log.size(), 2 * (seconds + 1)) << log.join(QStringLiteral("\n")).toStdString();
}

} // namespace
} // namespace halcyon
