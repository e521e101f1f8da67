#include "core/workspace/TemplateImporterStaging.h"

#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/common/RandomBytes.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view prefix = ".vela-import-";

// A random (version 4) UUID in its canonical upper-case text form.
std::string newUuid()
{
    unsigned char bytes[16];
    fillRandomBytes(std::as_writable_bytes(std::span(bytes)));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool isImportFolderName(std::string_view name)
{
    if (name.size() != prefix.size() + 36 || name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The folder's lock when it is an import folder of this user that nobody holds; with or without
// a lock file (one is made to be locked), since a crash may come before the file exists.
std::optional<UniqueFd> abandonedLock(const fs::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    try {
        return tryHoldLockFile(folder / TemplateImporterStaging::lockFileName);
    } catch (const fs::filesystem_error&) {
        return std::nullopt; // gone meanwhile, or not ours to change
    }
}

} // namespace

TemplateImporterStaging::TemplateImporterStaging(const fs::path& parent)
{
    // A sweep of another import may find the new folder before its lock is held, and remove
    // it: then the lock is not had, or not on the folder's file, and a fresh folder is made.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = parent / (std::string(prefix) + newUuid());
        if (::mkdir(path.c_str(), 0700) != 0)
            throwFileError("mkdir", parent, errno); // not ours: leave whatever is there
        ::chmod(path.c_str(), 0700); // exact mode whatever the umask; mkdir made it private
        std::optional<UniqueFd> lock;
        try {
            lock = tryHoldLockFile(path / lockFileName);
        } catch (const fs::filesystem_error& error) {
            // Gone already (a sweep took it): try a fresh one. Anything else is an error, and
            // the folder just made goes with it.
            if (error.code() != std::errc::no_such_file_or_directory) {
                std::error_code ignored;
                fs::remove_all(path, ignored);
                throw;
            }
        }
        if (lock) {
            path_ = std::move(path);
            lock_ = std::move(*lock);
            return;
        }
    }
    throwFileError("flock", parent, EAGAIN);
}

TemplateImporterStaging::~TemplateImporterStaging()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TemplateImporterStaging::moveTo(const fs::path& destination)
{
    // The lock stays held through the move, so the folder is never taken for an abandoned one;
    // its file goes once the folder is the workspace (a crash in between leaves an unheld lock
    // file there, which the workspace's sweep removes).
    renameNoReplace(path_, destination);
    path_.clear();
    ::unlink((destination / lockFileName).c_str());
    lock_.reset();
}

void TemplateImporterStaging::removeAbandoned(const fs::path& parent)
{
    std::error_code error;
    for (fs::directory_iterator entries(parent, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path folder = entries->path();
        if (!isImportFolderName(folder.filename().native()))
            continue;
        if (const std::optional<UniqueFd> lock = abandonedLock(folder)) {
            std::error_code ignored;         // what cannot be removed now is tried again next time
            fs::remove_all(folder, ignored); // under the lock, so no import can claim it
        }
    }
}

} // namespace halcyon
