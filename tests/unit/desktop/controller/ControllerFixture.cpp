/*
 * Turns a failed configuration into plain text for comparison, using a SettingsError's own message
 * and describeError for other exceptions, and makes sparse files that stand for large disks.
 */
#include "ControllerFixture.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"

#include <fcntl.h>
#include <unistd.h>

namespace halcyon::test {

std::string ControllerFixture::configurationFailure() const
{
    try {
        controller->makeConfiguration();
    } catch (const SettingsError& error) {
        return error.message();
    } catch (const std::exception& error) {
        // What the window would show for it.
        return describeError(error);
    }
    return {};
}

void ControllerFixture::placeDisk() const
{
    // The name passed is already a full path; joining an absolute path onto folder yields that
    // path.
    fileOfSize(workspace / VMController::diskFileName, 40 * gib);
}

std::filesystem::path ControllerFixture::fileOfSize(const std::string& name,
                                                    std::uintmax_t size) const
{
    std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Extending by ftruncate writes no data, so even 40 GiB takes almost no space.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
}

} // namespace halcyon::test
