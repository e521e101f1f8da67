#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateRelease.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace halcyon::TemplateInstaller {

// The current template release of the deployment's channel ("test", or the stable feed for any
// other word), fetched from its template base URL and verified against its feed key. Throws the
// HTTP layer's error, the feed's ServiceError, or SettingsError "暂时取不到模板信息，请稍后再试。"
// for a status other than 200.
TemplateRelease fetchTemplateRelease(const Deployment& deployment, const ProxyLookup& systemProxy,
                                     const std::stop_token& stop = {});

// Bytes done and total, from any thread, one call at a time.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

struct InstallOptions {
    // Free bytes of the volume that holds a folder; unset: the real volume.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
    TemplateImporter::Options importer;
    // The CA bundle the download trusts in place of the system store (Deployment::caFile).
    std::filesystem::path caFile;
};

// The lock file inside the staging folder, held by the run that downloads into it.
inline constexpr const char* downloadLockFileName = "download.lock";
inline constexpr std::string_view downloadElsewhereMessage =
    "这个位置的模板正在由另一份岚桥澄明AI 下载。请等它完成或暂停后再试，或换一个位置。";

// A download that filled the volume: its partial archive is removed, since keeping it would
// keep the volume full.
inline constexpr std::string_view volumeFullMessage =
    "磁盘空间已满，模板没能下载完。已删除下载了一部分的模板文件，以免它继续占满磁盘。请腾出空间后再"
    "试。";

// The folder beside destination that keeps a partial download of release across runs.
std::filesystem::path stagingFolder(const std::filesystem::path& destination,
                                    const TemplateRelease& release);

// The space an import needs on top of the archive: the disk plus 2 GiB, at most 20 GiB.
std::uint64_t importReserve(std::uint64_t diskBytes);

// Downloads release's archive into the staging folder beside destination (continuing what an
// earlier run left there), then imports it as the new workspace destination, which must not
// exist. A cancelled or failed download keeps the partial archive, except when the volume is
// full (SettingsError volumeFullMessage); an archive whose checksum fails at import is removed
// so the next attempt starts afresh, and so is a staging folder with no archive in it when
// there is not enough free space. The staging folder must be a private folder of this user
// (SettingsError otherwise): its name is predictable. The import uses the release's signed
// manifest, not the copy in the folder. The staging folder is held for
// the whole run: a second run on it (another copy of the application) fails at once with
// SettingsError downloadElsewhereMessage. Once it is held, the staging folders of other
// releases beside it that no run holds are removed: this user's own folders only, never
// through a link.
void installTemplate(const TemplateRelease& release, const std::filesystem::path& destination,
                     const Progress& progress, const ProxyLookup& systemProxy,
                     const std::stop_token& stop = {}, const InstallOptions& options = {});

} // namespace halcyon::TemplateInstaller
