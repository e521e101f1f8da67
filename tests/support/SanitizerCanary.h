#pragma once

#include <gtest/gtest.h>

namespace halcyon::test {

// Checks after every test that ThreadSanitizer still sees the locks of the thread the tests run
// on. A test that starts a child in a way the sanitizer cannot follow (with QProcess, see
// tests/tsan.supp) leaves it ignoring them, which hides real races from every later test and
// reports false ones; this check's own race report, or the sanitizer ending the process as the
// check starts its thread, then comes right after that test.
class SanitizerCanary : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& test) override;

    // Adds the check to this process's tests in a ThreadSanitizer build; nothing otherwise.
    static void install();
};

} // namespace halcyon::test
