/*
 * Picks the workspace directory to start on, reads and writes its settings file, and prepares a
 * switch to another directory. At start, choose() yields a Choice and load() acts on it; its
 * remembered flag decides whether a missing folder is an error. A switch goes through
 * prepareOpen() for an existing workspace or prepareAdoption() for a new one. Both return the
 * settings together with the lock and leave the preferences alone; remember() records the
 * directory separately. The preferences also hold the work folders, as one text with a line for
 * each.
 */
#include "desktop/controller/WorkspaceStore.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "desktop/controller/ControllerLog.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

constexpr const char* noDiskMessage = "目录中没有可读的 disk.raw。请先运行模板导入程序。";

// Follows links, so a link to a regular file passes, while a folder or a device named like the
// disk is refused with the same message as a missing one.
void requireReadableDisk(const fs::path& folder)
{
    const fs::path disk = folder / WorkspaceStore::diskFileName;
    struct stat info {};
    if (::stat(disk.c_str(), &info) != 0) {
        // Copied at once, because later calls may overwrite errno before it is compared or put
        // into the exception.
        const int error = errno;
        // No disk there, or none this user can reach: what the message says. Anything else
        // (an I/O error) is the system's to tell.
        if (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP)
            throw SettingsError(noDiskMessage);
        throw fs::filesystem_error("stat", disk, std::error_code(error, std::generic_category()));
    }
    if (!S_ISREG(info.st_mode) || ::access(disk.c_str(), R_OK) != 0)
        throw SettingsError(noDiskMessage);
}

// Whether path leads to a folder, through any links: a link to a disk that is not mounted
// leads nowhere.
bool isDirectory(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

VMSettings readSettings(const fs::path& directory)
{
    return VMSettings::fromJson(
        readFile(directory / WorkspaceStore::settingsFileName, FileLimit::settings));
}

// Moves an unreadable settings file aside ("settings.json.broken-<time>"), so that the defaults
// the next save writes do not take its place; best effort.
void keepBrokenSettings(const fs::path& settingsPath)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = settingsPath.string() + ".broken-" + stamp;
    // The first try uses the bare time stamp, later ones add "-2" up to "-99", so two broken files
    // kept within one second both survive. Only a name already taken leads to another try; any
    // other error ends the attempt.
    for (int n = 1; n < 100; ++n) {
        try {
            renameNoReplace(settingsPath, n == 1 ? stem : stem + "-" + std::to_string(n));
            return;
        } catch (const fs::filesystem_error& error) {
            if (error.code() != std::errc::file_exists) {
                // The error about the file itself is what the window shows.
                qCWarning(controllerLog)
                    << "an unreadable settings file was not kept aside:" << error.what();
                return;
            }
        }
    }
}

} // namespace

WorkspaceStore::WorkspaceStore(platform::Preferences& preferences, fs::path defaultDirectory)
    : preferences_(preferences)
    , defaultDirectory_(std::move(defaultDirectory))
{}

WorkspaceStore::Choice WorkspaceStore::choose(const std::optional<fs::path>& storageDirectory) const
{
    if (storageDirectory)
        return {*storageDirectory, false};
    // Only this branch sets remembered, which makes load() refuse a folder that has gone instead
    // of creating it.
    if (auto path = preferences_.string(platform::Preferences::workspaceDirectoryKey))
        return {*path, true};
    return {defaultDirectory_, false};
}

std::optional<VMSettings> WorkspaceStore::load(const Choice& choice)
{
    // A moved workspace is never silently replaced by a new or default one.
    if (choice.remembered && !isDirectory(choice.directory))
        throw SettingsError(std::string(WorkspaceLock::missingDirectory));
    createPrivateDirectories(choice.directory);
    const fs::path settingsPath = choice.directory / settingsFileName;
    // Tested before reading, so that a new workspace counts as having no settings yet and not as
    // having broken ones.
    if (!entryExists(settingsPath))
        return std::nullopt;
    try {
        return readSettings(choice.directory);
    } catch (...) {
        // Runs before the rethrow, while the original error is still the current one. It catches
        // the file system errors of its own rename, so the caller still gets the reason the
        // settings could not be read.
        keepBrokenSettings(settingsPath);
        throw;
    }
}

WorkspaceStore::HostFigures WorkspaceStore::figuresOf(const platform::HostInfo& host)
{
    return {host.logicalProcessors(), host.physicalMemory()};
}

// Compares the paths as text after standardized(), without asking the disk: two routes to one
// folder through a link count as different workspaces.
bool WorkspaceStore::sameWorkspace(const fs::path& chosen, const fs::path& current)
{
    return standardized(chosen) == standardized(current);
}

// The checks go from the disk to the settings to their fit with the host, so the first one that
// fails decides the message the user gets.
WorkspaceStore::Prepared WorkspaceStore::prepareOpen(const fs::path& chosen, bool holdsCurrent,
                                                     HostFigures host)
{
    requireReadableDisk(chosen);
    Prepared prepared{readSettings(chosen), nullptr};
    prepared.settings.validate(host.processors, host.memory);
    // The lock comes last: nothing after it can fail and leave it held.
    if (!holdsCurrent)
        prepared.lock = std::make_unique<WorkspaceLock>(chosen);
    return prepared;
}

WorkspaceStore::Prepared WorkspaceStore::prepareAdoption(const fs::path& directory,
                                                         HostFigures host)
{
    // Read before the lock is taken, so unreadable settings throw with nothing held.
    const VMSettings imported = readSettings(directory);
    // Of the imported settings only the disk size is carried over; the rest comes from what is
    // recommended for this host. The lock is taken before the write below, so the file is changed
    // only while this process holds the workspace.
    Prepared prepared{VMSettings::recommended(host.processors, host.memory, imported.diskGiB),
                      std::make_unique<WorkspaceLock>(directory)};
    try {
        writeFileAtomically(directory / settingsFileName, prepared.settings.toJson());
    } catch (...) {
        // The settings in memory are right; the next save or start writes them again.
        qCWarning(controllerLog) << "the adopted workspace's settings were not written back:"
                                 << describeError(std::current_exception()).c_str();
    }
    return prepared;
}

VMSettings WorkspaceStore::adopt(const fs::path& directory, const platform::HostInfo& host)
{
    // The lock lives in this local and is released on return, after the directory has been
    // remembered. If the preparation throws, the preference keeps its former value.
    const Prepared prepared = prepareAdoption(directory, figuresOf(host));
    remember(directory);
    return prepared.settings;
}

// Splits the preference at line feeds and skips empty lines. For "/a\n\n/b" the first pass takes 0
// to 2 as "/a", the second finds an empty line at 3, and the third takes 4 to 6 as "/b".
std::vector<fs::path> WorkspaceStore::workFolders() const
{
    std::vector<fs::path> folders;
    const std::string text =
        preferences_.string(platform::Preferences::templateWorkFoldersKey).value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further line feed find() gives npos, the largest size_t, so the minimum is the
        // end of the text and a last line without line feed still counts.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start)
            folders.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Keeps each folder once, compared as a plain path without standardized(); a known folder causes
// no write.
void WorkspaceStore::rememberWorkFolder(const fs::path& folder)
{
    std::vector<fs::path> folders = workFolders();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end())
        return;
    folders.push_back(folder);
    std::string text;
    for (const fs::path& each : folders)
        text += each.string() + "\n";
    preferences_.setString(platform::Preferences::templateWorkFoldersKey, text);
}

void WorkspaceStore::forgetWorkFolder(const fs::path& folder)
{
    std::vector<fs::path> folders = workFolders();
    // std::remove moves the kept folders to the front and leaves the vector's size as it was, so
    // the loop below must stop at this end. An end equal to the vector's own means the folder was
    // not listed.
    const auto end = std::remove(folders.begin(), folders.end(), folder);
    if (end == folders.end())
        return;
    std::string text;
    for (auto each = folders.begin(); each != end; ++each)
        text += each->string() + "\n";
    preferences_.setString(platform::Preferences::templateWorkFoldersKey, text);
}

void WorkspaceStore::saveSettings(const fs::path& directory, const VMSettings& settings)
{
    writeFileAtomically(directory / settingsFileName, settings.toJson());
}

bool WorkspaceStore::diskExists(const fs::path& directory)
{
    return entryExists(directory / diskFileName);
}

// Purely textual: "a/./b/" first becomes "a/b/", whose file name is empty, and its parent path is
// then "a/b". The root is left alone, and links and relative paths are not resolved.
fs::path WorkspaceStore::standardized(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

void WorkspaceStore::remember(const fs::path& directory)
{
    preferences_.setString(platform::Preferences::workspaceDirectoryKey, directory.string());
}

} // namespace halcyon
