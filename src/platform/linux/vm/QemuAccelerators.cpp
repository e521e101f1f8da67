#include "platform/linux/vm/QemuAccelerators.h"

#include "core/common/FileSystem.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace halcyon::platform {
namespace {

// What the program at arguments[0] writes to its standard output and error, if it ends with
// code 0 within the timeout; empty otherwise. Through posix_spawn, not QProcess: ThreadSanitizer
// follows this start but loses track of the starting thread after a QProcess one (see
// tests/tsan.supp).
std::string outputOf(std::vector<std::string> arguments, std::chrono::milliseconds timeout)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return {};
    const UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return {};
    writeEnd.reset();

    std::string output;
    bool complete = false; // read to its end
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::array<char, 4096> buffer{};;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{readEnd.get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        const ssize_t got = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        complete = got == 0;
        if (got <= 0)
            break;
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (!complete)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return complete && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

} // namespace

std::string QemuAccelerators::help(const std::filesystem::path& executable)
{
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0)
        return {};
    const Key key{executable.string(), info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    {
        const std::lock_guard guard(mutex_);
        if (const auto known = answers_.find(key); known != answers_.end())
            return known->second;
    }
    // No answer is no accelerator; it is asked again next time.
    std::string answer =
        outputOf({executable.string(), "-accel", "help"}, std::chrono::seconds(10));
    if (!answer.empty()) {
        const std::lock_guard guard(mutex_);
        answers_[key] = answer;
    }
    return answer;
}

} // namespace halcyon::platform
