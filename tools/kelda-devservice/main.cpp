// kelda-devservice: a stand-in for the workspace service on this machine, for development,
// demos and end-to-end tests. Serves the signed template and update feeds, the template archive
// and the node service over HTTPS on 127.0.0.1, with its own CA, certificate and feed key.
#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "kelda-devservice/DevService.h"
#include "kelda-devservice/DevServiceOptions.h"
#include "platform/linux/net/DesktopTokenStore.h"
#include "platform/linux/net/FileTokenStore.h"
#include "platform/linux/vmruntime/XdgUserPaths.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

using namespace halcyon;
using namespace halcyon::devservice;

void logLine(const std::string& line)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cerr << line << '\n' << std::flush;
}

// Where the application reads it: the keyring when it can keep it, else the private file. Said
// once, with where it went.
void storeToken(const std::string& token)
{
    platform::DesktopTokenStore store(platform::FileTokenStore::defaultPath());
    platform::DesktopTokenStore::Found found = store.find();
    if (found.token != token)
        found.location = store.store(token);
    logLine("kelda-devservice: the access token is in the application's token store: " +
            found.location.describe());
}

int serve(const DevServiceOptions& options)
{
    DevService::Settings settings{.data = ServiceData::openOrCreate(options.dataFolder),
                                  .templates = std::nullopt,
                                  .update = {},
                                  .nodeFault = options.nodeFault,
                                  .log = logLine};
    if (options.templates)
        settings.templates.emplace(*options.templates, options.templateVersion);
    if (options.updateArchive)
        settings.update =
            UpdatePublication(*options.updateArchive, options.updateBuild, options.updateVersion);

    // Signals are taken by one thread with sigwait; every other thread has them blocked, the
    // D-Bus worker that storing the token in the keyring starts among them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1); // wakes the watcher when the server ends by itself
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (options.storeToken)
        storeToken(settings.data.token);

    DevService service(std::move(settings));
    service.bind(options.port);
    const std::string deployment = service.deploymentSettings();
    if (options.settingsFile)
        writeFileAtomically(*options.settingsFile, deployment, 0600);
    std::cout << deployment << std::flush;
    logLine("kelda-devservice: listening on " + service.origin() + " (data in " +
            options.dataFolder.string() + ")");

    std::thread watcher([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1)
            logLine(std::string("kelda-devservice: stopping on ") +
                    sigabbrev_np(signal)); // a fixed name, unlike strsignal's buffer
        service.stop();
    });
    const bool ran = service.run();
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    logLine("kelda-devservice: stopped");
    return ran ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << DevServiceOptions::usage;
        return 0;
    }
    platform::UserPaths::setCurrent(platform::findUserPaths());
    DevServiceOptions options;
    try {
        options = DevServiceOptions::parse(std::vector<std::string>(argv + 1, argv + argc),
                                           ServiceData::defaultFolder());
    } catch (const std::invalid_argument& error) {
        std::cerr << "kelda-devservice: " << error.what() << '\n' << DevServiceOptions::usage;
        return 2;
    }
    try {
        return serve(options);
    } catch (...) {
        std::cerr << "kelda-devservice: " << describeError(std::current_exception()) << '\n';
        return 1;
    }
}
