/*
 * Packs a bundle folder into a zip and unpacks such a zip under a destination, both through
 * libarchive. Packing stores the folder under its own name, parents before their content.
 * Unpacking streams each entry from a reader to a disk writer once its name and type have passed,
 * with one byte limit for the whole archive. Links are checked twice: by their text before they
 * are written, and by following them on disk when everything is in place.
 */
#include "core/update/UpdateArchive.h"

#include "core/common/CancellationError.h"
#include "core/common/FileSystem.h"
#include "core/update/BundleLinks.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyon::UpdateArchive {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t pieceBytes = 1 << 20;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

[[noreturn]] void failArchive(archive* handle, const std::string& what)
{
    const char* text = archive_error_string(handle);
    throw UnpackError(what + (text != nullptr ? std::string("：") + text : std::string()));
}

// libarchive's warnings are negative like its errors, so a warning also ends the run. ARCHIVE_EOF
// is positive and passes, so the read loop must test for it itself.
void check(archive* handle, int result, const std::string& what)
{
    if (result < ARCHIVE_OK)
        failArchive(handle, what);
}

void writeFileData(archive* writer, const fs::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throwFileError("open", file, errno);
    std::vector<char> buffer(pieceBytes);
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0)
            throwFileError("read", file, errno);
        if (count == 0)
            return;
        // A count below the one asked for, or a negative one, means the entry is incomplete.
        if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(count)) != count)
            failArchive(writer, "写入压缩包失败");
    }
}

// Whether name (relative, "/"-separated) is safe to place under the destination folder.
bool safeName(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    const fs::path path(name);
    // Compares whole path components: "a/../b" is refused, while "a/..b" passes.
    return std::none_of(path.begin(), path.end(),
                        [](const fs::path& part) { return part == ".."; });
}

// Judges the target by its text alone. For the link "X.app/Contents/l", "../bin/t" becomes
// "X.app/bin/t" and passes; "../../../t" becomes "../t" and is refused. Links met on the way are
// not seen here, which is why requireLinksInside runs later.
bool linkStaysInside(const std::string& name, const std::string& target)
{
    if (target.empty() || target.front() == '/')
        return false;
    const fs::path resolved = (fs::path(name).parent_path() / target).lexically_normal();
    return resolved.empty() || *resolved.begin() != "..";
}

} // namespace

void create(const fs::path& folder, const fs::path& zipFile)
{
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    // Paths compare component by component, so a folder comes before its content, and the order of
    // entries does not depend on the directory's own.
    std::sort(paths.begin(), paths.end());

    ArchivePtr writer(archive_write_new(), archive_write_free);
    check(writer.get(), archive_write_set_format_zip(writer.get()), "无法创建压缩包");
    check(writer.get(), archive_write_open_filename(writer.get(), zipFile.c_str()),
          "无法创建压缩包");
    // The last component of folder becomes the top entry of the zip. A folder path with a trailing
    // slash has an empty filename, so that level would be lost.
    const fs::path top = folder.filename();
    paths.insert(paths.begin(), folder);
    for (const fs::path& path : paths) {
        struct stat status {};
        // lstat keeps a link a link; following it would pack its target's content instead.
        if (::lstat(path.c_str(), &status) != 0)
            throwFileError("lstat", path, errno);
        EntryPtr entry(archive_entry_new(), archive_entry_free);
        const fs::path name = top / path.lexically_relative(folder);
        archive_entry_copy_stat(entry.get(), &status);
        archive_entry_set_pathname(entry.get(), name.lexically_normal().generic_string().c_str());
        archive_entry_set_uname(entry.get(), "");
        archive_entry_set_gname(entry.get(), "");
        if (S_ISLNK(status.st_mode))
            archive_entry_set_symlink(entry.get(), fs::read_symlink(path).c_str());
        // A folder or link can report a size of its own, but no data follows its header, so the
        // header has to say 0.
        if (!S_ISREG(status.st_mode))
            archive_entry_set_size(entry.get(), 0);
        check(writer.get(), archive_write_header(writer.get(), entry.get()),
              "写入压缩包失败：" + name.string());
        if (S_ISREG(status.st_mode))
            writeFileData(writer.get(), path);
    }
    // Closing writes the zip's directory of entries. It is done here because a failure inside the
    // deleter would go unnoticed.
    check(writer.get(), archive_write_close(writer.get()), "写入压缩包失败");
}

namespace {

// Every link below root resolves inside it, following the links on its way (a chain of links
// that each look harmless can still lead out).
void requireLinksInside(const fs::path& root, const std::stop_token& stop)
{
    // Works on the unpacked tree, where links can be followed through one another. A throw here
    // comes after everything has been written, so the caller may use the destination only once
    // extract has returned.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (stop.stop_requested())
            throw CancellationError();
        if (it->is_symlink() && !BundleLinks::staysInside(root, it->path()))
            throw UnpackError("压缩包含有指向外部的链接：" +
                              it->path().lexically_relative(root).generic_string());
    }
}

// The entry's type, once its name and kind are safe to place under the destination: relative,
// no "..", no hard link, a link only to somewhere inside, nothing but files, folders and links.
mode_t checkedType(archive_entry* entry, const std::string& name)
{
    if (!safeName(name))
        throw UnpackError("压缩包含有不安全的路径：" + name);
    // A hard link would make the entry another name for an existing file instead of a file of its
    // own. BundleSeal refuses those as well.
    if (archive_entry_hardlink(entry) != nullptr)
        throw UnpackError("压缩包含有硬链接：" + name);
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !linkStaysInside(name, target))
            throw UnpackError("压缩包含有指向外部的链接：" + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        throw UnpackError("压缩包含有不支持的条目：" + name);
    }
    return type;
}

// Copies the current file entry's data, counting it into total, which may not pass maxBytes.
struct DataCopy {
    // Borrows the reader, writer, buffer, total and stop token from extract and must not outlive
    // them. total is a reference so that the count runs on from one entry to the next.
    archive* reader;
    archive* writer;
    std::vector<char>& buffer;
    std::uint64_t& total;
    std::uint64_t maxBytes;
    const std::stop_token& stop;

    void run(const std::string& name) const
    {
        for (;;) {
            if (stop.stop_requested())
                throw CancellationError();
            const la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
            if (count == 0)
                return;
            if (count < 0)
                failArchive(reader, "压缩包损坏：" + name);
            // Counts the bytes actually unpacked, not the sizes the headers claim, and tests
            // before writing. With a limit of 100 and 90 already counted, a piece of 20 makes 110
            // and throws before any of that piece reaches the disk.
            total += static_cast<std::uint64_t>(count);
            if (total > maxBytes)
                throw UnpackError("压缩包内容超过上限。");
            if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(count)) != count)
                failArchive(writer, "无法解压：" + name);
        }
    }
};

} // namespace

void extract(const fs::path& zipFile, const fs::path& destination, std::uint64_t maxBytes,
             const std::stop_token& stop)
{
    createPrivateDirectories(destination);
    // Entries are written by absolute path under the resolved folder, so no link on the way
    // there can trip the library's check for links along a path.
    const fs::path root = fs::canonical(destination);

    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    check(reader.get(), archive_read_open_filename(reader.get(), zipFile.c_str(), pieceBytes),
          "无法打开压缩包");
    ArchivePtr writer(archive_write_disk_new(), archive_write_free);
    // The two SECURE flags make the writer itself refuse ".." and paths that lead through a link.
    // PERM applies the stored modes without the umask, which matters because a bundle's seal
    // records modes.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);

    std::uint64_t total = 0;
    std::vector<char> buffer(pieceBytes);
    const DataCopy copy{reader.get(), writer.get(), buffer, total, maxBytes, stop};
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        // Must leave the loop before entry is used: at the end of the archive there is no further
        // header.
        if (next == ARCHIVE_EOF)
            break;
        check(reader.get(), next, "压缩包损坏");
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const mode_t type = checkedType(entry, name);
        // The name is made absolute only after checkedType, which refuses absolute names. name is
        // a copy, so it stays valid for the messages when the entry's own path is replaced.
        archive_entry_set_pathname(entry, (root / name).c_str());
        check(writer.get(), archive_write_header(writer.get(), entry), "无法解压：" + name);
        if (type == AE_IFREG)
            copy.run(name);
        check(writer.get(), archive_write_finish_entry(writer.get()), "无法解压：" + name);
    }
    // libarchive puts off some folder modes and times until close, so the tree is finished only
    // after this. The link check comes last for that reason.
    check(writer.get(), archive_write_close(writer.get()), "无法解压");
    requireLinksInside(root, stop);
}

} // namespace halcyon::UpdateArchive
