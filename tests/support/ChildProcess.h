#pragma once

#include <functional>

namespace halcyon::test {

// Runs body in a forked copy of this process and returns its exit code; a child ended by a
// signal gives 128 + the signal number. Only for tests that change what the whole process may
// do (system call faults, limits, user ids); the test process must have no other threads.
int runInChild(const std::function<int()>& body);

// In a child of runInChild only: from now on every call of the system call number fails with
// the error number, as on a file system or kernel that refuses it. False if the filter could
// not be installed.
bool refuseSystemCall(long number, int error);

} // namespace halcyon::test
