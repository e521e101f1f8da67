/*
 * Finds leftovers by name and removes those nobody holds. sweepWorkspace cleans the workspace
 * folder, then passes its parent to sweepBeside, which runs removeTemporaries in each template
 * download folder there. A matching name only makes a file a candidate; removeIfUnheld has the
 * last word. An error while listing a folder ends that walk quietly.
 */
#include "core/workspace/LeftoverSweep.h"

#include "core/common/HeldFile.h"
#include "core/workspace/TemplateImporterStaging.h"
#include "core/workspace/WorkspaceFolder.h"

#include <array>
#include <cctype>
#include <system_error>

namespace halcyon::LeftoverSweep {
namespace fs = std::filesystem;
namespace {

bool isRandomPart(std::string_view text)
{
    if (text.size() < 6 || text.size() > 16)
        return false;
    for (const char c : text) {
        // The cast is needed because isalnum is undefined for a negative char, which a non-ASCII
        // byte can be.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            return false;
    }
    return true;
}

} // namespace

bool isTemporaryName(std::string_view name)
{
    // ".efi-store-" is what earlier versions built the EFI store under; a folder they left may
    // still hold one.
    for (const std::string_view prefix :
         std::array<std::string_view, 2>{".disk.raw-", ".efi-store-"}) {
        if (name.substr(0, prefix.size()) == prefix && isRandomPart(name.substr(prefix.size())))
            return true;
    }
    constexpr std::string_view marker = ".tmp-";
    // The last marker counts: "a.tmp-b.tmp-Xy12Z9" leaves "Xy12Z9", which passes. A bare
    // ".tmp-Xy12Z9" has no name before the marker and is not matched.
    const std::size_t at = name.rfind(marker);
    return at != std::string_view::npos && at > 0 && isRandomPart(name.substr(at + marker.size()));
}

void removeTemporaries(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (isTemporaryName(entries->path().filename().native()))
            removeIfUnheld(entries->path());
    }
}

void sweepBeside(const fs::path& parent)
{
    TemplateImporterStaging::removeAbandoned(parent);
    std::error_code error;
    for (fs::directory_iterator entries(parent, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().native();
        std::error_code ignored;
        // is_directory follows links, so the link test is what keeps the sweep out of folders
        // elsewhere.
        if (name.starts_with(WorkspaceFolder::templateDownloadPrefix) &&
            entries->is_directory(ignored) && !entries->is_symlink(ignored))
            removeTemporaries(entries->path());
    }
}

void sweepWorkspace(const fs::path& workspace)
{
    std::error_code error;
    fs::path folder = fs::absolute(workspace, error).lexically_normal();
    if (error)
        return;
    // Normalizing keeps a trailing slash: "/a/ws/" has no file name, and its parent_path is
    // "/a/ws". Without this step sweepBeside would get the workspace itself instead of "/a".
    if (!folder.has_filename())
        folder = folder.parent_path();
    removeTemporaries(folder);
    removeIfUnheld(folder / TemplateImporterStaging::lockFileName);
    sweepBeside(folder.parent_path());
}

} // namespace halcyon::LeftoverSweep
