// The monitor as the application meets it, held against the real emulator and the fake the
// machine tests use, so the fake answers no more than QEMU does; and every command the fake
// answers, or the machine sends it, checked against the schema of this host's QEMU.
#include "MinimalConfiguration.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QmpListener.h"
#include "platform/linux/vmruntime/QmpConnection.h"
#include "platform/linux/vmruntime/QmpError.h"
#include "support/ChildProcess.h"
#include "support/FakeEmulator.h"
#include "support/TestEnvironment.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <signal.h>
#include <variant>

namespace halcyon::test {
namespace {
using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

std::optional<std::filesystem::path> realEmulator()
{
    // Empty when this host has no emulator; the callers turn that into a failure with a hint.
    return QemuInstallation::find(environmentVariable).executable;
}

// A reply: the "return" value or the refusal's class.
using Reply = std::variant<json, QmpError::Class>;

// One emulator process with its monitor connected to this test, which plays the application.
class Monitor {
public:
    // The listener must exist before the process starts, because the emulator is the side that
    // connects. Member order sees to it: folder_ first, then listener_ in it, then the process in
    // the body.
    explicit Monitor(const std::filesystem::path& emulator)
        : listener_(folder_ / "qmp")
    {
        process_ =
            startProgram({emulator.string(), "-machine", "none", "-nodefaults", "-display", "none",
                          "-S", "-chardev", "socket,id=monitor,path=" + (folder_ / "qmp").string(),
                          "-mon", "chardev=monitor,mode=control"},
                         folder_ / "out", folder_ / "err");
        pollfd ready{listener_.descriptor(), POLLIN, 0};
        // Leaves connection_ empty when nothing connects within 20 seconds. The constructor
        // reports no failure itself, so users must check connected() before call().
        if (::poll(&ready, 1, 20'000) <= 0)
            return;
        connection_ = std::make_unique<QmpConnection>(listener_.accept());
        // Both handlers are set before the first read, so neither the greeting nor an early event
        // is lost.
        connection_->onGreeting([this] { greeted_ = true; });
        connection_->onEvent([this](const std::string& event, const json& data) {
            events_.emplace_back(event, data);
        });
        readUntil([this] { return greeted_; });
    }
    ~Monitor()
    {
        // After exitCode() the value is -1, and kill with -1 would signal every process this user
        // may signal. The wait after the kill collects the child, so no zombie stays behind.
        if (process_ > 0) {
            ::kill(process_, SIGKILL);
            exitCodeOf(process_);
        }
    }
    // A copy would kill and wait for the same process a second time.
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool connected() const { return connection_ && greeted_; }

    // Makes the monitor's asynchronous commands look like plain calls: it sends one, then reads
    // until its completion has filled in reply. Events that arrive meanwhile go to events_. If no
    // reply comes, the result is the class other. Needs connected() to be true.
    Reply call(const std::string& command, const json& arguments = nullptr)
    {
        std::optional<Reply> reply;
        connection_->execute(command, arguments,
                             [&](const json& result, const std::exception_ptr& error) {
                                 reply = error ? Reply(classOf(error)) : Reply(result);
                             });
        readUntil([&] { return reply.has_value(); });
        return reply.value_or(Reply(QmpError::Class::other));
    }

    // The names of the events received so far, and the data of the last of a name.
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& [name, data] : events_)
            names.push_back(name);
        return names;
    }
    json lastData(const std::string& event) const
    {
        // Searches from the newest event back, so a repeated event gives its latest data; one that
        // never came gives a JSON null.
        for (auto at = events_.rbegin(); at != events_.rend(); ++at)
            if (at->first == event)
                return at->second;
        return nullptr;
    }
    void waitForEvent(const std::string& event)
    {
        // Looks at the whole record, so an event that came in during an earlier call ends the wait
        // at once.
        readUntil([&] { return std::ranges::count(eventNames(), event) > 0; });
    }
    int exitCode()
    {
        const int code = exitCodeOf(process_);
        // Marks the process as collected, so the destructor leaves it alone.
        process_ = -1;
        return code;
    }

private:
    static QmpError::Class classOf(const std::exception_ptr& error)
    {
        // An exception_ptr shows its type only when thrown again. A QmpError is an answer that
        // tests may expect; anything else means the conversation broke off and fails the test.
        try {
            std::rethrow_exception(error);
        } catch (const QmpError& refused) {
            return refused.errorClass();
        } catch (...) {
            ADD_FAILURE() << "the monitor went";
            return QmpError::Class::other;
        }
    }

    // Runs the connection's handlers on this thread until done() holds. It also returns after 20
    // seconds or when the connection can no longer be read, so callers must look at the result
    // themselves. The condition is tested before the first poll, since what is wanted may have
    // arrived already.
    void readUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{connection_->descriptor(), POLLIN, 0};
            // Waits in steps of 100 ms, so the deadline is looked at again even when the emulator
            // stays silent.
            if (::poll(&readable, 1, 100) > 0 && !connection_->readAvailable())
                return;
        }
    }

    TemporaryDirectory folder_;
    QmpListener listener_;
    pid_t process_ = -1;
    // Made only once the emulator has connected, hence a pointer that can be empty.
    std::unique_ptr<QmpConnection> connection_;
    bool greeted_ = false;
    std::vector<std::pair<std::string, json>> events_;
};

// One of the two kinds the contract runs against. They share nothing but executable(), which is
// all that the fixture asks of a kind.
struct Qemu {
    std::optional<std::filesystem::path> executable() const { return realEmulator(); }
};

struct Fake {
    // A member, so the scripted emulator lives as long as the fixture that starts it.
    FakeEmulator emulator{FakeEmulator::Monitor{}};
    std::optional<std::filesystem::path> executable() const { return emulator.executable(); }
};

template <typename Kind> class QmpContract : public testing::Test {
protected:
    // Gives a connected monitor, or nullptr after recording the failure. The ASSERT macros return
    // without a value and cannot be used here, so each test checks the pointer and leaves.
    std::unique_ptr<Monitor> connect()
    {
        const auto executable = kind.executable();
        if (!executable) {
            ADD_FAILURE() << "qemu-system-aarch64 is not installed (scripts/setup)";
            return nullptr;
        }
        auto monitor = std::make_unique<Monitor>(*executable);
        if (!monitor->connected()) {
            ADD_FAILURE() << "the emulator's monitor did not connect";
            return nullptr;
        }
        return monitor;
    }
    Kind kind;
};
using Kinds = testing::Types<Qemu, Fake>;
// Runs every TYPED_TEST below once for Qemu and once for Fake, with the same expectations. An
// answer that differs between the two fails for one of them.
TYPED_TEST_SUITE(QmpContract, Kinds);

TYPED_TEST(QmpContract, RefusesWhatItDoesNotKnowByClass)
{
    // this-> is needed because the base class depends on the template parameter, and plain
    // connect() would not be looked up there.
    const auto monitor = this->connect();
    if (!monitor)
        return;
    using Class = QmpError::Class;
    // A command that exists is refused as unknown until qmp_capabilities has been accepted. A
    // wrong argument to a known command, in the last check, is a generic error instead.
    EXPECT_EQ(monitor->call("cont"), Reply(Class::commandNotFound)) << "before negotiation";
    EXPECT_EQ(monitor->call("qmp_capabilities"), Reply(json::object()));
    EXPECT_EQ(monitor->call("qmp_capabilities"), Reply(Class::commandNotFound)) << "a second time";
    EXPECT_EQ(monitor->call("no-such-command"), Reply(Class::commandNotFound));
    EXPECT_EQ(monitor->call("cont", {{"bogus", 1}}), Reply(Class::genericError));
}

TYPED_TEST(QmpContract, AnswersTheApplicationsCommandsAndRaisesTheirEvents)
{
    const auto monitor = this->connect();
    if (!monitor)
        return;
    EXPECT_EQ(monitor->call("qmp_capabilities"), Reply(json::object()));
    // Puts both fields into one string, such as "prelaunch no", so a single comparison covers
    // them. A refusal holds a class instead of JSON and becomes "(refused)".
    const auto status = [&] {
        const Reply reply = monitor->call("query-status");
        const json* value = std::get_if<json>(&reply);
        return value && value->is_object() ? value->value("status", "") + " " +
                                                 (value->value("running", false) ? "yes" : "no")
                                           : "(refused)";
    };
    EXPECT_EQ(status(), "prelaunch no");
    EXPECT_EQ(monitor->call("cont"), Reply(json::object()));
    EXPECT_EQ(status(), "running yes");
    // Compares the full list, so an event that one emulator raises and the other does not is
    // noticed.
    EXPECT_EQ(monitor->eventNames(), std::vector<std::string>{"RESUME"});

    EXPECT_EQ(monitor->call("system_powerdown"), Reply(json::object()));
    monitor->waitForEvent("POWERDOWN");
    EXPECT_EQ(monitor->call("quit"), Reply(json::object()));
    // The process is about to end, so the event has to be read before its exit code is collected.
    monitor->waitForEvent("SHUTDOWN");
    EXPECT_EQ(monitor->eventNames(), (std::vector<std::string>{"RESUME", "POWERDOWN", "SHUTDOWN"}));
    EXPECT_EQ(monitor->lastData("SHUTDOWN"), (json{{"guest", false}, {"reason", "host-qmp-quit"}}));
    EXPECT_EQ(monitor->exitCode(), 0);
}

// Every command of the real emulator's schema with the names of its arguments.
std::map<std::string, std::set<std::string>> schemaCommands(const json& schema)
{
    // Works in two passes, because a command names its argument type and the object with that name
    // may come later in the list. The first pass gathers the member names of all objects, the
    // second looks them up by arg-type.
    std::map<std::string, std::set<std::string>> members;
    for (const json& entity : schema)
        if (entity.value("meta-type", "") == "object")
            for (const json& member : entity.value("members", json::array()))
                members[entity.value("name", "")].insert(member.value("name", ""));
    std::map<std::string, std::set<std::string>> commands;
    for (const json& entity : schema)
        if (entity.value("meta-type", "") == "command")
            commands[entity.value("name", "")] = members[entity.value("arg-type", "")];
    return commands;
}

TEST(QmpContractTest, EveryCommandTheFakeAnswersOrTheMachineSendsIsInTheEmulatorsSchema)
{
    const auto executable = realEmulator();
    if (!executable)
        GTEST_FAIL() << "qemu-system-aarch64 is not installed (scripts/setup)";
    Monitor real(*executable);
    ASSERT_TRUE(real.connected());
    ASSERT_EQ(real.call("qmp_capabilities"), Reply(json::object()));
    const Reply schema = real.call("query-qmp-schema");
    ASSERT_TRUE(std::holds_alternative<json>(schema));
    const auto commands = schemaCommands(std::get<json>(schema));
    // A schema read wrongly would give an empty or odd map. The command that was just answered
    // must be in it, which catches this before the comparisons.
    ASSERT_TRUE(commands.contains("query-qmp-schema")) << "not the schema's shape";

    // What the machine sends through a run: start, the power button, the hard stop.
    const FakeEmulator fake(FakeEmulator::Monitor{});
    const TemporaryDirectory folder;
    QemuInstallation installation = QemuInstallation::find(environmentVariable);
    installation.executable = fake.executable();
    {
        // The block ends the machine before the fake's record is read below.
        QemuMachine machine(minimalConfiguration(folder), installation);
        std::promise<void> started;
        // The outcome is ignored here; the number of commands received below shows whether the run
        // got far enough.
        machine.start([&](const std::exception_ptr&) { started.set_value(); });
        ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
        machine.requestStop();
        std::promise<void> stopped;
        machine.stop([&](const std::exception_ptr&) { stopped.set_value(); });
        ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
    }
    std::map<std::string, std::set<std::string>> used;
    // Starts from all that the fake can answer and then adds what the machine really sent, so the
    // two are checked against the schema together.
    for (const auto& [command, arguments] : FakeEmulator::commands())
        used[command].insert(arguments.begin(), arguments.end());
    const auto received = fake.commandsReceived();
    // Guards against an empty check: a run that failed early would send little, and the loop below
    // would pass on it.
    EXPECT_GE(received.size(), 4U);
    for (const json& command : received) {
        const std::string name = command.value("execute", "");
        EXPECT_TRUE(FakeEmulator::commands().contains(name)) << name << " is not answered";
        // The fake records the arguments as a list of names without their values, and names are
        // all that the schema check needs.
        for (const json& argument : command.value("arguments", json::array()))
            used[name].insert(argument.get<std::string>());
    }
    for (const auto& [command, arguments] : used) {
        const auto found = commands.find(command);
        // Stops at an unknown command, because found is used right below. An unknown argument is
        // just noted, so the rest are still checked.
        ASSERT_NE(found, commands.end()) << command << " is not in the emulator's schema";
        for (const std::string& argument : arguments)
            EXPECT_TRUE(found->second.contains(argument)) << command << " takes no " << argument;
    }
}

} // namespace
} // namespace halcyon::test
