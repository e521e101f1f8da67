// kelda-bridge-serve: runs the guest bridge on a UNIX socket with a fixed node, for builders of
// guest software and for black-box tests. The bridge's log lines go to standard output as they
// happen.
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "platform/posix/ResourceLimits.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

using namespace halcyon;

// At namespace scope because a signal handler receives no context: it writes to [1], and the event
// loop watches [0].
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions. write is one and Qt's quit is not, so
// quitting is left to the event loop.
void onSignal(int)
{
    const char byte = 1;
    // Nothing can be done about a full pipe inside a signal handler; one byte is enough.
    std::ignore = ::write(signalPipe[1], &byte, 1);
}

void usage()
{
    std::cerr << "usage: kelda-bridge-serve --unix PATH (--node FILE.json | --fail MESSAGE)\n";
}

// parseOptions returns this only with a socket path and exactly one of nodeFile and failure.
struct Options {
    std::filesystem::path socket;
    std::optional<std::filesystem::path> nodeFile;
    std::optional<std::string> failure;
};

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        // A flag given twice fails its condition and ends in the last branch, like an unknown one:
        // "--unix a --unix b" is refused.
        if (flag == "--unix" && options.socket.empty())
            options.socket = value;
        else if (flag == "--node" && !options.nodeFile)
            options.nodeFile = value;
        else if (flag == "--fail" && !options.failure)
            options.failure = value;
        else
            return std::nullopt;
    }
    // The two has_value() results are equal when both are given or neither is.
    if (options.socket.empty() || options.nodeFile.has_value() == options.failure.has_value())
        return std::nullopt;
    return options;
}

// A socket file that nobody listens on any more is left over from an earlier run: remove it.
void removeStaleSocket(const std::filesystem::path& path)
{
    std::error_code error;
    // Anything at the path that is not a socket is left alone.
    if (!std::filesystem::is_socket(path, error))
        return;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Only a refused connection shows that nobody listens. If the probe succeeds or fails in
    // another way, the file stays.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED)
        std::filesystem::remove(path, error);
}

NodeProvider makeProvider(const Options& options)
{
    if (options.failure) {
        return [message = *options.failure](const QString&) {
            return QtFuture::makeExceptionalFuture<NodeConfiguration>(
                std::make_exception_ptr(ServiceError(message)));
        };
    }
    // The file is read once, at the start. An unreadable or invalid node therefore ends the
    // program before it listens, and later edits have no effect.
    NodeConfiguration node = NodeConfiguration::fromJsonText(readFile(*options.nodeFile));
    // The application only ever hands the guest a node that passed validation.
    node.validate();
    return [node](const QString&) { return QtFuture::makeReadyFuture(node); };
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    platform::raiseOpenFileLimit();
    QCoreApplication application(argc, argv);
    const MainThreadInbox inbox;

    NodeProvider provider;
    std::unique_ptr<platform::UnixStreamListener> listener;
    try {
        provider = makeProvider(*options);
        removeStaleSocket(options->socket);
        listener = std::make_unique<platform::UnixStreamListener>(options->socket);
    } catch (const std::exception& error) {
        std::cerr << "kelda-bridge-serve: " << describeError(error) << " (" << error.what()
                  << ")\n";
        return 1;
    }

    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        std::cerr << "kelda-bridge-serve: pipe: " << std::generic_category().message(errno) << "\n";
        return 1;
    }
    QSocketNotifier stopRequest(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopRequest, &QSocketNotifier::activated, &application,
                     &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    GuestBridge bridge([provider] { return provider; },
                       [](const QString& line) { std::cout << line.toStdString() << std::endl; },
                       std::make_unique<platform::RtnetlinkPathMonitor>());
    bridge.attach(std::move(listener));
    std::cerr << "kelda-bridge-serve: listening on " << options->socket.string() << std::endl;
    return application.exec();
}
