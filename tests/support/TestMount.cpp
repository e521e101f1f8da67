/*
 * Makes mounts by running shell commands and judging them by exit status alone. Each factory
 * creates its folders first, then checks what the mount needs. It returns either a reason and no
 * unmount command, or an unmount command and no reason, and the destructor acts only on the second
 * kind.
 */
#include "support/TestMount.h"

#include <cstdlib>
#include <unistd.h>

namespace halcyon::test {
namespace fs = std::filesystem;
namespace {

bool run(const std::string& command)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests mount from their main thread
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep spaces and $ literal for the shell; the path must hold no single quote
// itself.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

} // namespace

TestMount::TestMount(fs::path at, std::string unmount, std::optional<std::string> failure)
    : at_(std::move(at))
    , unmount_(std::move(unmount))
    , unavailable_(std::move(failure))
{}

TestMount::TestMount(TestMount&& other) noexcept
    : at_(std::move(other.at_))
    , unmount_(std::move(other.unmount_))
    , unavailable_(std::move(other.unavailable_))
{
    // Moving from an empty optional leaves it empty, so without this reason the source's
    // destructor could unmount what the new object now owns.
    other.unavailable_ = "moved";
}

TestMount TestMount::noexecTmpfs(const fs::path& at)
{
    fs::create_directories(at);
    if (::geteuid() != 0)
        return {at, {}, "mounting a tmpfs needs root"};
    if (!run("mount -t tmpfs -o noexec,nosuid,nodev,mode=0700,size=512m tmpfs " + quoted(at)))
        return {at, {}, "mount -t tmpfs failed"};
    return {at, "umount -l " + quoted(at), std::nullopt};
}

TestMount TestMount::withoutExchange(const fs::path& source, const fs::path& at)
{
    fs::create_directories(source);
    fs::create_directories(at);
    if (!run("command -v bindfs") || !run("command -v fusermount3"))
        return {at, {}, "bindfs and fuse3 are not installed (scripts/setup)"};
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return {at, {}, "no /dev/fuse"};
    if (!run("bindfs " + quoted(source) + " " + quoted(at)))
        return {at, {}, "bindfs failed"};
    return {at, "fusermount3 -u -z " + quoted(at), std::nullopt};
}

TestMount::~TestMount()
{
    if (!unavailable_ && !unmount_.empty())
        run(unmount_);
}

} // namespace halcyon::test
