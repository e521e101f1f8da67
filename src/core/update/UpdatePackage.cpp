/*
 * Turns a downloaded archive into a bundle ready to install. verifiedBundle unpacks, picks the one
 * bundle, compares its identity and checks its seal, throwing at the first step that fails; stage
 * wraps it to clear the folder on any exception. Cancellation passes through unchanged, while
 * other errors from unpacking or the seal become ServiceError.
 */
#include "core/update/UpdatePackage.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"
#include "core/update/UpdateArchive.h"

#include <vector>

namespace halcyon::UpdatePackage {
namespace fs = std::filesystem;
namespace {

fs::path verifiedBundle(const fs::path& archive, const fs::path& folder,
                        const UpdateRelease& release, const std::optional<std::string>& identifier,
                        std::string_view publicKey, const std::stop_token& stop)
{
    try {
        // A release of 100 MB may unpack to 400 MB at most.
        UpdateArchive::extract(archive, folder, 4 * static_cast<std::uint64_t>(release.size), stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        throw ServiceError("更新包校验失败（unzip）。");
    }
    std::error_code ignored;
    fs::remove(archive, ignored); // the unpacked copy is what counts from here on

    std::vector<fs::path> bundles;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".app")
            bundles.push_back(entry.path());
    }
    const char* mismatch = "更新包内容与当前应用不符。";
    // The count is tested first, so front() is not reached on an empty list. A status that cannot
    // be read counts as no directory and is refused too.
    if (bundles.size() != 1 || !fs::is_directory(fs::symlink_status(bundles.front(), ignored)))
        throw ServiceError(mismatch);
    const auto info = BundleInfo::read(bundles.front());
    // The build is compared as text: for release 42, "42" matches but "042" does not.
    if (!info || info->identifier != identifier ||
        info->buildVersion != std::to_string(release.build))
        throw ServiceError(mismatch);

    try {
        BundleSeal::verify(bundles.front(), publicKey, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        throw ServiceError("更新包校验失败（seal）。");
    }
    return bundles.front();
}

} // namespace

fs::path stage(const fs::path& archive, const fs::path& folder, const UpdateRelease& release,
               const std::optional<std::string>& identifier, std::string_view publicKey,
               const std::stop_token& stop)
{
    try {
        return verifiedBundle(archive, folder, release, identifier, publicKey, stop);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored); // best effort; the next download clears the folder too
        throw;
    }
}

} // namespace halcyon::UpdatePackage
