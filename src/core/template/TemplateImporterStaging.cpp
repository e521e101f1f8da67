#include "core/template/TemplateImporterStaging.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view prefix = ".vela-import-";
constexpr const char* lockName = "import.lock";
constexpr const char* newLockName = "import.lock.new";

[[noreturn]] void fail(const char* operation, const fs::path& path, int errorNumber)
{
    throw fs::filesystem_error(operation, path,
                               std::error_code(errorNumber, std::generic_category()));
}

// A random (version 4) UUID in its canonical upper-case text form.
std::string newUuid()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes");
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

// Whether the folder holds a lock file whose lock nobody holds; the lock is then held by the
// returned descriptor.
UniqueFd abandonedLock(const fs::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    const UniqueFd directory(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return {};
    UniqueFd lock(::openat(directory.get(), lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    return lock;
}

} // namespace

TemplateImporterStaging::TemplateImporterStaging(const fs::path& parent)
    : path_(parent / (std::string(prefix) + newUuid()))
{
    if (::mkdir(path_.c_str(), 0700) != 0) {
        const int error = errno;
        path_.clear(); // not ours: leave whatever is there
        fail("mkdir", parent, error);
    }
    ::chmod(path_.c_str(), 0700); // exact mode whatever the umask; mkdir already made it private
    // The lock is taken under another name and renamed into place, so that whoever finds the
    // lock file finds it held.
    const fs::path newLock = path_ / newLockName;
    lock_.reset(
        ::open(newLock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_)
        fail("open", newLock, errno);
    if (::flock(lock_.get(), LOCK_EX) != 0)
        fail("flock", newLock, errno);
    if (::rename(newLock.c_str(), (path_ / lockName).c_str()) != 0)
        fail("rename", newLock, errno);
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
    // Without its lock file the folder is never taken for an abandoned one, even for the
    // moment before the move.
    if (::unlink((path_ / lockName).c_str()) != 0)
        fail("unlink", path_ / lockName, errno);
    renameNoReplace(path_, destination);
    path_.clear();
}

void TemplateImporterStaging::removeAbandoned(const fs::path& parent)
{
    std::error_code error;
    for (fs::directory_iterator entries(parent, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path folder = entries->path();
        if (!isImportFolderName(folder.filename().native()))
            continue;
        if (const UniqueFd lock = abandonedLock(folder)) {
            std::error_code ignored; // what cannot be removed now is tried again next time
            fs::remove_all(folder, ignored);
        }
    }
}

} // namespace halcyon
