#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::test {

// A real file system of an unusual kind mounted on a folder for one test, unmounted (lazily)
// when it goes: a tmpfs mounted noexec (as a hardened ~/.cache is), or the folder source seen
// through bindfs, a FUSE file system that keeps modes and links but refuses RENAME_EXCHANGE.
// Mounting needs root (tmpfs) or /dev/fuse and bindfs (scripts/setup installs it); where that
// is missing, unavailable() says why and the test skips.
class TestMount {
public:
    static TestMount noexecTmpfs(const std::filesystem::path& at);
    static TestMount withoutExchange(const std::filesystem::path& source,
                                     const std::filesystem::path& at);
    ~TestMount();
    TestMount(TestMount&& other) noexcept;
    TestMount& operator=(TestMount&&) = delete;
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    // Why the mount could not be made; nothing once it is there.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

private:
    TestMount(std::filesystem::path at, std::string unmount, std::optional<std::string> failure);

    std::filesystem::path at_;
    std::string unmount_;
    std::optional<std::string> unavailable_;
};

} // namespace halcyon::test
