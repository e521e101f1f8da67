#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace halcyon {

// Writes data to path so that a crash leaves either the old or the new content: a temporary
// file in the same folder, flushed to stable storage, then renamed over path. New files get
// mode (0600 by default: workspace files are private).
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         mode_t mode = 0600);

// Writes data to path in place (create or truncate), with mode for a new file.
void writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Reads a whole file; throws std::filesystem::filesystem_error on failure.
std::string readFile(const std::filesystem::path& path);

// Creates path and any missing parents with mode 0700 (new folders only; an existing
// directory is accepted unchanged). Throws std::filesystem::filesystem_error on failure.
void createPrivateDirectories(const std::filesystem::path& path);

// Whether anything (file, folder, or even a dangling link) is at path.
bool entryExists(const std::filesystem::path& path);

// Whether path names a regular file, through links; never throws.
bool isRegularFile(const std::filesystem::path& path);

// Moves the file or folder from to the new name to in one step, never replacing anything at
// to (EEXIST then). Where the file system refuses RENAME_NOREPLACE (NFS, some FUSE file
// systems), a folder takes its name by creating an empty folder there first and renaming over
// it, a file by a hard link and unlinking the old name. Throws filesystem_error on failure.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Free bytes available to unprivileged users on the volume that holds path.
std::uintmax_t availableSpace(const std::filesystem::path& path);

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {}
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release())
    {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

} // namespace halcyon
