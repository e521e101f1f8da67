/*
 * Resolves a symbolic link by hand, one path part at a time, to tell whether it stays below a root
 * folder. The parts still to walk wait in a queue, and the place reached is a stack of folder
 * names. A link met on the way puts its target's parts at the front of the queue, ahead of what
 * was left.
 */
#include "core/update/BundleLinks.h"

#include <deque>
#include <sys/stat.h>
#include <vector>

namespace halcyon::BundleLinks {
namespace fs = std::filesystem;
namespace {

constexpr int maxLinksFollowed = 40; // the kernel's own limit (ELOOP)

void prependParts(std::deque<fs::path>& pending, const fs::path& target)
{
    // Pushed last part first, so that target "a/b" before a waiting "c" gives a, b, c.
    std::vector<fs::path> parts(target.begin(), target.end());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        pending.push_front(*part);
}

} // namespace

bool staysInside(const fs::path& root, const fs::path& link)
{
    std::error_code error;
    const fs::path relative = link.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    // Where the walk stands, as folders below root: first the folder that holds the link.
    std::vector<fs::path> at(relative.begin(), relative.end());
    at.pop_back();
    std::deque<fs::path> pending;
    // Counted over the whole walk, so two links that point at each other end it at the 41st.
    int followed = 0;
    const auto follow = [&](const fs::path& linkPath) {
        const fs::path target = fs::read_symlink(linkPath, error);
        if (error || target.empty() || target.is_absolute() || ++followed > maxLinksFollowed)
            return false;
        prependParts(pending, target);
        return true;
    };
    if (!follow(link))
        return false;
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        // Popping a name is right because a link is replaced by its target and never pushed. From
        // folder A, "../B" ends at B, while "../../B" finds the stack empty and is refused.
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        fs::path here = root;
        for (const fs::path& folder : at)
            here /= folder;
        here /= part;
        struct stat status {};
        if (::lstat(here.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            // Resolved from the folder that holds it, where the walk stands.
            if (!follow(here))
                return false;
            continue;
        }
        at.push_back(part);
    }
    return true;
}

} // namespace halcyon::BundleLinks
