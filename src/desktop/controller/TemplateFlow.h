#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "core/template/TemplateImporter.h"
#include "core/workspace/WorkspaceState.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>

namespace halcyon {

class Dialogs;
namespace platform {
class Preferences;
}

// Gets a system onto a new workspace from a template: downloads the current one (and pauses the
// download on request), or imports a template folder; then has the controller adopt it. The
// feed request, the download and the import run on worker threads; everything else, and all
// that the flow reports to its Target, happens on the main thread.
class TemplateFlow : public QObject {
    Q_OBJECT

public:
    // The workspace the flow works for: it reads the workspace's state and reports what
    // happens, which the target applies to that state.
    class Target {
    public:
        // Nothing holds the workspace: template work may begin.
        virtual bool idle() const = 0;
        virtual void report(const WorkspaceEvent& event) = 0;
        // Template work into the new workspace at destination begins or has ended (whatever
        // its outcome).
        virtual void templateWorkBegins(const std::filesystem::path& destination) = 0;
        virtual void templateWorkEnds(const std::filesystem::path& destination) = 0;
        // Makes the new workspace at directory current; settled gets the failure (nothing once
        // it is current), on the main thread.
        virtual void adoptImported(const std::filesystem::path& directory,
                                   std::function<void(const std::exception_ptr&)> settled) = 0;

    protected:
        ~Target() = default;
    };

    struct Parts {
        Dialogs& dialogs;
        // Where the last unfinished download went, kept across starts.
        platform::Preferences& preferences;
        // The template feed and its key; the channel comes from channel() at each download.
        Deployment deployment;
        std::function<std::string()> channel;
        ProxyLookup systemProxy;
        TemplateImporter::Options templateImport;
    };

    // A new workspace cannot go where the user chose: the folder's path follows, then the end.
    static constexpr const char* unwritableFolderMessage = "无法在所选的文件夹中创建工作台：";
    static constexpr const char* unwritableFolderEnd = "。这个位置不可写入，请换一个文件夹。";

    TemplateFlow(Target& target, Parts parts, QObject* parent = nullptr);
    // Pauses a running download and cancels a running import: their workers end soon instead
    // of running on unseen.
    ~TemplateFlow() override;

    void downloadTemplate();
    void importTemplate();
    bool downloadRunning() const { return downloadStop_.has_value(); }
    // Pauses the running download; downloading to the same place again continues it.
    void cancelDownload();
    bool importRunning() const { return importStop_.has_value(); }
    // Cancels the running import: its worker removes the unfinished workspace and ends within
    // a few MiB of work. Nothing is said about it; the flow is idle again.
    void cancelImport();

private:
    enum class Work { download, import };

    // Starts the download into destination on a worker; finish() follows.
    void startDownload(const std::filesystem::path& destination);
    // Reports the bytes of the import after a download, a thousandth at a time.
    std::function<void(std::uint64_t written, std::uint64_t total)> importProgress();
    // Every end of template work (either kind, whatever its outcome): what the work leaves is
    // put right, then a finished template is adopted, then settle().
    void finish(Work kind, const std::filesystem::path& destination,
                const std::exception_ptr& failure);
    // Settles the workspace's state for the work's end, and only then tells the user: the
    // window is idle behind a warning that waits for them.
    void settle(Work kind, const std::exception_ptr& failure);
    // Refuses a destination whose folder cannot be written, naming that folder (before any
    // work, whose own failure would name a hidden work folder); whether it was refused.
    bool refusedAsUnwritable(const std::filesystem::path& destination);
    // Where the last download went that did not end in a workspace: the next one proposes it,
    // since choosing it again continues that download (also after a restart).
    std::optional<std::filesystem::path> unfinishedDownload() const;
    void rememberUnfinishedDownload(const std::filesystem::path& destination);
    // The destination the user picks for a download: where the last one was left, if anywhere.
    std::optional<std::filesystem::path> chooseDownloadDestination();

    Target& target_;
    Parts parts_;
    std::optional<std::stop_source> downloadStop_;
    std::optional<std::stop_source> importStop_;
};

} // namespace halcyon
