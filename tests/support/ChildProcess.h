#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyon::test {

// Runs body in a forked copy of this process and returns its exit code; a child ended by a
// signal gives 128 + the signal number. Only for tests that change what the whole process may
// do (system call faults, limits, user ids); the test process must have no other threads.
int runInChild(const std::function<int()>& body);

// In a child of runInChild only: from now on every call of the system call number fails with
// the error number, as on a file system or kernel that refuses it. False if the filter could
// not be installed.
bool refuseSystemCall(long number, int error);

// Starts the program at the path arguments[0] with arguments and returns its pid (-1 when it
// cannot be started). Its standard output and error go to the files out and err (created 0600 or
// emptied) or, where empty, to this process's; environment holds "NAME=value" entries set on top
// of this process's environment. Through posix_spawn, which ThreadSanitizer follows: tests start
// programs this way, not with QProcess (see tests/tsan.supp).
pid_t startProgram(const std::vector<std::string>& arguments, const std::filesystem::path& out = {},
                   const std::filesystem::path& err = {},
                   const std::vector<std::string>& environment = {});

// Waits for the child to end: its exit code, or 128 + the number of the signal that ended it;
// -1 for no child.
int exitCodeOf(pid_t child);

// The pid of a program that ran and has ended (and was waited for): what the code under test
// sees of an application that is gone.
pid_t endedProcessId();

} // namespace halcyon::test
