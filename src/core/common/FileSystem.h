#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace halcyon {

class UniqueFd;

// The most a file read whole may hold: a file outside these bounds is refused, not read.
namespace FileLimit {
inline constexpr std::size_t identity = 4096;     // "machine-id", "mac-address"
inline constexpr std::size_t settings = 16384;    // "settings.json", small records
inline constexpr std::size_t manifest = 65536;    // a template's "manifest.json"
inline constexpr std::size_t program = 268435456; // anything else, up to a program's size
} // namespace FileLimit

// A file refused where a regular file belongs: a link where none is followed, a FIFO, a
// socket, a device or a folder, or a file larger than its bound. It is a filesystem_error
// (ELOOP for a link, EFBIG for a large file, EINVAL otherwise), so that callers that handle
// the file system's errors handle it too; description() says what was found.
class FileRefusedError final : public std::filesystem::filesystem_error {
public:
    FileRefusedError(const std::filesystem::path& path, int errorNumber, std::string reason);
    std::string description() const;

private:
    std::string reason_;
};

// Throws the filesystem_error of a failed operation on path, with the system's errorNumber.
[[noreturn]] void throwFileError(const char* operation, const std::filesystem::path& path,
                                 int errorNumber);

enum class Links { follow, refuse };

// Opens path for reading as a regular file without ever blocking on what is there (a FIFO, a
// device): anything but a regular file is refused at once with FileRefusedError, a link too
// when links is Links::refuse. Throws filesystem_error when it cannot be opened.
UniqueFd openRegularFile(const std::filesystem::path& path, Links links = Links::follow);
// The same for name inside the open folder directory (AT_FDCWD: the working folder).
UniqueFd openRegularFileAt(int directory, const std::filesystem::path& name, Links links);

// Writes data to path so that a crash leaves either the old or the new content: a temporary
// file in the same folder, flushed to stable storage, then renamed over path. New files get
// mode (0600 by default: workspace files are private).
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         mode_t mode = 0600);

// Writes data to a new file at path (mode), in place of whatever entry was there: an earlier
// file or a link is removed first, never written through. Not atomic.
void writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);
// The same for name inside the open folder directory.
void writeFileAt(int directory, const std::filesystem::path& name, std::string_view data,
                 mode_t mode = 0600);

// Reads a whole regular file (openRegularFile) of at most maxBytes: a larger one is refused
// with FileRefusedError (EFBIG) before or as soon as it is seen to be larger. Throws
// filesystem_error on failure, CancellationError between pieces once stop is requested.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = FileLimit::program,
                     const std::stop_token& stop = {});
// The same from an open descriptor of path, from its current position to its end.
std::string readOpenFile(int descriptor, const std::filesystem::path& path, std::size_t maxBytes,
                         const std::stop_token& stop = {});

// Whether an error says the volume (or the user's quota on it) is full.
bool isVolumeFull(const std::error_code& error);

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
