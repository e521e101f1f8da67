/*
 * Runs parts of a test in separate processes, either as a forked copy of the test process or as a
 * program started from its path, and turns the way they end into one number. Both kinds of child
 * are collected by the same wait, so a pid can be waited for only once. The system call filter
 * belongs in the forked copy because it stays in force for the rest of the process's life.
 */
#include "support/ChildProcess.h"

#include "core/common/ErrorDescription.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <iostream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halcyon::test {

int runInChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int code = 125;
        try {
            code = body();
        } catch (...) {
            // An exception must stop here, or it would unwind into the caller's frames and carry
            // on the test in a second process.
            std::cerr << "the child's body failed: " << describeError(std::current_exception())
                      << '\n';
            code = 126;
        }
        ::_exit(code);
    }
    return exitCodeOf(child);
}

pid_t startProgram(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                   const std::filesystem::path& err, const std::vector<std::string>& environment)
{
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // This process's environment without the variables set anew, then those.
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // The name keeps its "=", so setting "PATH=/x" replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        if (std::ranges::none_of(environment, [&](const std::string& set) {
                return std::string_view(set).starts_with(name);
            }))
            envp.push_back(*variable);
    }
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), flags, 0600);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), flags, 0600);
    pid_t pid = -1;
    // No search through PATH takes place. Failure comes back as the return value, an error number,
    // not through errno.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

int exitCodeOf(pid_t child)
{
    if (child <= 0)
        return -1;
    int status = 0;
    // A signal handled here can interrupt the wait while the child still runs, so only other
    // errors end the loop.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by SIGKILL (9) gives 137, the same as one that exits with 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t endedProcessId()
{
    const pid_t pid = startProgram({"/bin/true"});
    // Waiting collects the child, so not even a zombie is left under the pid.
    exitCodeOf(pid);
    return pid;
}

bool refuseSystemCall(long number, int error)
{
    // On a match the jump skips nothing and the error is returned; otherwise it skips one
    // instruction, to the allow. The mask keeps the error out of the action bits.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this flag the kernel refuses a filter from an unprivileged process, so it has to be
    // set first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace halcyon::test
