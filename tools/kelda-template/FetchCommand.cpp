/*
 * Downloads one URL to a file of a stated size and shows progress on a terminal. Arguments are
 * checked first, then the signal watcher starts, and only then is the download built, configured
 * and run. The watcher and the download share one stop state, which a signal sets and the download
 * sees through its token. An exception from the download becomes a message and status 1, wrong
 * arguments give 2.
 */
#include "Commands.h"
#include "core/common/ErrorDescription.h"
#include "core/http/ResumableDownload.h"
#include "platform/ProxyResolver.h"
#include "platform/linux/LinuxProxyResolver.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace halcyon::tools {
namespace {

std::optional<std::int64_t> parseSize(const std::string& text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "12" gives 12, while "12x", "-5", an empty text or a
    // value beyond 64 bits gives nothing.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Ctrl-C and SIGTERM stop the download cleanly: what arrived stays in the file for the next run.
void stopOnSignals(const std::stop_source& stop)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // sigwait needs these signals blocked, and new threads inherit the mask, so this must come
    // before other threads start; one with them unblocked could take the signal and end the
    // process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The thread holds its own copy of stop, which shares the caller's stop state, so it may
    // outlive fetchCommand.
    std::thread([signals, stop]() mutable {
        int received = 0;
        if (sigwait(&signals, &received) == 0)
            stop.request_stop();
    }).detach();
}

void showProgress(std::int64_t bytes, std::int64_t total)
{
    const double percent = total > 0 ? 100.0 * double(bytes) / double(total) : 100.0;
    std::fprintf(stderr, "\r已下载 %.2f / %.2f GB（%.0f%%）", double(bytes) / 1e9,
                 double(total) / 1e9, percent);
    std::fflush(stderr);
}

} // namespace

int fetchCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> operands;
    std::optional<std::int64_t> size;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A last "--size" without a value counts as an operand, so the check below ends in the
        // usage text.
        if (arguments[i] == "--size" && i + 1 < arguments.size())
            size = parseSize(arguments[++i]);
        else
            operands.push_back(arguments[i]);
    }
    if (operands.size() != 2 || !size) {
        std::cerr << "usage: kelda-template fetch URL FILE --size BYTES\n";
        return 2;
    }

    std::stop_source stop;
    stopOnSignals(stop);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    try {
        ResumableDownload download(
            operands[0], operands[1], *size,
            platform::proxyLookup(std::make_shared<platform::LinuxProxyResolver>()),
            terminal ? ResumableDownload::Progress(showProgress) : nullptr);
        // Like the application, the tool trusts SSL_CERT_FILE in place of the system store.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the download's threads start
        const char* caFile = std::getenv("SSL_CERT_FILE");
        download.setConfiguration(
            HttpSessionConfiguration::templateDownload().trusting(caFile != nullptr ? caFile : ""));
        download.run(stop.get_token());
    } catch (const std::exception& error) {
        if (terminal)
            std::cerr << '\n';
        std::cerr << describeError(error) << '\n';
        return 1;
    }
    if (terminal)
        std::cerr << '\n';
    return 0;
}

} // namespace halcyon::tools
