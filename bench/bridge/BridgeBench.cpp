// bridge_bench [GUESTS] [ROUNDS] [SLOW]: the guest bridge under load. Each round connects GUESTS
// guests at once (1000 by default) to the real bridge on a UNIX socket with an instant node
// provider, then sends every request and reads every answer. The rounds run twice: on a quiet
// bridge, and with SLOW guests (200 by default) dripping their requests a byte every half second
// all the while. Prints answers per second, latency percentiles (request sent to connection
// closed) and the sockets left open once the round (and its slow guests) are over.
#include "ConcurrentGuests.h"
#include "core/common/Json.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "support/ReadNumber.h"
#include "support/SampleNode.h"
#include "support/SlowGuests.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

namespace {

using namespace halcyon;
using namespace std::chrono_literals;

double percentile(std::vector<std::chrono::microseconds> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index].count()) / 1000.0;
}

// Both ends of every connection live in this process, and every worker thread has a wakeup
// descriptor of its own.
void allowDescriptorsFor(int connections)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t wanted = 2 * static_cast<rlim_t>(connections) + 512;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(files.rlim_max, wanted);
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
            std::perror("bridge_bench: setrlimit");
    }
}

int countAnswered(const std::vector<std::string>& answers)
{
    int answered = 0;
    for (const std::string& answer : answers) {
        try {
            if (!answer.empty() && json::parse(answer)["ok"] == true)
                ++answered;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "an answer that is not JSON (%s): %s\n", error.what(),
                         answer.c_str());
        }
    }
    return answered;
}

// One round of guests at once, with slow guests dripping meanwhile; prints its row. Whether
// every guest was answered and no socket was left open.
bool runRound(GuestBridge& bridge, const std::filesystem::path& socket, int round, int guests,
              int slow, int socketsBefore)
{
    const std::string request =
        R"({"op":"node","wg_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="})"
        "\n";
    std::optional<test::SlowGuests> dripping;
    if (slow > 0)
        dripping.emplace(socket, slow);
    auto running = std::async(std::launch::async,
                              [&] { return test::runConcurrentGuests(socket, guests, request); });
    while (running.wait_for(0s) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const test::GuestRound result = running.get();
    dripping.reset();
    // The slow guests' exchanges end once the bridge sees them gone.
    const auto settled = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < settled &&
           (bridge.openConnectionCount() > 0 || test::openSocketCount() > socketsBefore))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const int answered = countAnswered(result.answers);
    const double seconds = static_cast<double>(result.elapsed.count()) / 1e6;
    const int left = test::openSocketCount() - socketsBefore;
    std::printf("%-6d %6d %8d %12.0f %9.2f %9.2f %9.2f %14d\n", round, slow, answered,
                answered / seconds, percentile(result.latencies, 0.5),
                percentile(result.latencies, 0.99), percentile(result.latencies, 1.0), left);
    return answered == guests && left == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const halcyon::MainThreadInbox inbox;
    int guests = 1000;
    int rounds = 5;
    int slowGuests = 200;
    if ((argc > 1 && !test::readNumber(argv[1], guests)) ||
        (argc > 2 && !test::readNumber(argv[2], rounds)) ||
        (argc > 3 && !test::readNumber(argv[3], slowGuests))) {
        std::fprintf(stderr, "usage: bridge_bench [GUESTS] [ROUNDS] [SLOW]\n");
        return 2;
    }
    allowDescriptorsFor(guests + slowGuests);

    const auto folder =
        std::filesystem::temp_directory_path() / ("bridge-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const NodeConfiguration node = test::sampleNode();
    NodeProvider provider = [&](const QString&) { return QtFuture::makeReadyFuture(node); };
    int failures = 0;
    {
        GuestBridge bridge([&] { return provider; }, [](const QString&) {},
                           std::make_unique<platform::RtnetlinkPathMonitor>());
        bridge.attach(std::make_unique<platform::UnixStreamListener>(folder / "bridge.sock"));
        const int socketsBefore = test::openSocketCount();
        std::printf("%-6s %6s %8s %12s %9s %9s %9s %14s\n", "round", "slow", "answered",
                    "answers/s", "p50 ms", "p99 ms", "max ms", "sockets left");
        for (int r = 1; r <= 2 * rounds; ++r)
            if (!runRound(bridge, folder / "bridge.sock", r, guests, r > rounds ? slowGuests : 0,
                          socketsBefore))
                ++failures;
    }
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
