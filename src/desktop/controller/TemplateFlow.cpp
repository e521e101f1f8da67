#include "desktop/controller/TemplateFlow.h"

#include "core/common/ErrorDescription.h"
#include "core/http/CancellationError.h"
#include "core/template/TemplateInstaller.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/Dialogs.h"
#include "platform/Preferences.h"

#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
using namespace WorkspaceEvents;

namespace {

QString proposedName()
{
    return QStringLiteral("岚桥澄明AI-工作台");
}

// Needs a non-null error, since std::rethrow_exception requires one; both callers test for that
// first.
bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TemplateFlow::TemplateFlow(Target& target, Parts parts, QObject* parent)
    : QObject(parent)
    , target_(target)
    , parts_(std::move(parts))
{}

// Only asks the workers to stop and does not wait for them. Whatever they post afterwards finds
// the weak receiver empty, so neither completion handler runs and templateWorkEnds is not called
// for that destination.
TemplateFlow::~TemplateFlow()
{
    cancelDownload();
    cancelImport();
}

void TemplateFlow::downloadTemplate()
{
    if (!target_.idle())
        return;
    const auto destination = chooseDownloadDestination();
    if (!destination || refusedAsUnwritable(*destination))
        return;
    target_.report(DownloadBegan{});
    target_.templateWorkBegins(*destination);
    startDownload(*destination);
}

std::optional<fs::path> TemplateFlow::chooseDownloadDestination()
{
    // A place that has since been taken (or was taken, the reason of the failure) is not one to
    // continue at.
    std::optional<fs::path> unfinished = unfinishedDownload();
    std::error_code unknown;
    if (unfinished && fs::exists(*unfinished, unknown))
        unfinished.reset();
    return parts_.dialogs.save(
        {.title = QStringLiteral("选择工作台保存位置"),
         .message = QStringLiteral("将下载约 4 GB 的预装模板，导入后占用约 20 GB。"),
         .proposedName =
             unfinished ? QString::fromStdString(unfinished->filename().string()) : proposedName(),
         .folder = unfinished ? unfinished->parent_path() : fs::path()});
}

std::function<void(std::uint64_t, std::uint64_t)> TemplateFlow::importProgress()
{
    // The import after the download keeps the progress bar moving; a step of a thousandth
    // is all the bar shows.
    return [self = QPointer<TemplateFlow>(this),
            shown = std::uint64_t{0}](std::uint64_t written, std::uint64_t total) mutable {
        const std::uint64_t step = total == 0 ? 0 : written * 1000 / total;
        if (step == shown && written != 0)
            return;
        shown = step;
        onMainThread(self, [written, total](TemplateFlow& flow) {
            flow.target_.report(ImportProgressed{written, total});
        });
    };
}

void TemplateFlow::startDownload(const fs::path& destination)
{
    downloadStop_.emplace();
    Deployment deployment = parts_.deployment;
    deployment.channel = parts_.channel();
    TemplateInstaller::InstallOptions options;
    options.importer = parts_.templateImport;
    options.importer.progress = importProgress();
    options.caFile = deployment.caFile;
    const QPointer<TemplateFlow> self(this);
    inBackground(
        this,
        [=, proxy = parts_.systemProxy, stop = downloadStop_->get_token()] {
            const TemplateRelease release =
                TemplateInstaller::fetchTemplateRelease(deployment, proxy, stop);
            onMainThread(self, [version = release.version](TemplateFlow& flow) {
                flow.target_.report(DownloadReleaseFound{version});
            });
            TemplateInstaller::installTemplate(
                release, destination,
                [self](std::int64_t done, std::int64_t total) {
                    onMainThread(self, [done, total](TemplateFlow& flow) {
                        flow.target_.report(DownloadProgressed{done, total});
                    });
                },
                proxy, stop, options);
        },
        [destination](TemplateFlow& flow, const Outcome<void>& outcome) {
            flow.finish(Work::download, destination, outcome.error);
        });
}

bool TemplateFlow::refusedAsUnwritable(const fs::path& destination)
{
    const fs::path folder = destination.parent_path();
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return false;
    target_.report(ChoiceRefused{unwritableFolderMessage + folder.string() + unwritableFolderEnd});
    return true;
}

std::optional<fs::path> TemplateFlow::unfinishedDownload() const
{
    const auto stored = parts_.preferences.string(platform::Preferences::unfinishedDownloadKey);
    if (!stored || stored->empty())
        return std::nullopt;
    return fs::path(*stored);
}

void TemplateFlow::rememberUnfinishedDownload(const fs::path& destination)
{
    parts_.preferences.setString(platform::Preferences::unfinishedDownloadKey,
                                 destination.string());
}

void TemplateFlow::finish(Work kind, const fs::path& destination, const std::exception_ptr& failure)
{
    (kind == Work::download ? downloadStop_ : importStop_).reset();
    target_.templateWorkEnds(destination);
    // A download that did not end in a workspace is proposed again, to be continued.
    if (kind == Work::download)
        rememberUnfinishedDownload(failure ? destination : fs::path());
    if (failure) {
        settle(kind, failure);
        return;
    }
    target_.adoptImported(destination, [self = QPointer<TemplateFlow>(this),
                                        kind](const std::exception_ptr& adoption) {
        if (self)
            self->settle(kind, adoption);
    });
}

void TemplateFlow::settle(Work kind, const std::exception_ptr& failure)
{
    // A download is paused by the user; an import is cancelled only on the way out. Neither is
    // a failure to report.
    const bool cancelled = failure && isCancellation(failure);
    const std::string description = failure && !cancelled ? describeError(failure) : std::string();
    if (cancelled && kind == Work::download)
        target_.report(DownloadPaused{});
    else if (failure && !cancelled)
        target_.report(ImportFailed{description});
    target_.report(TemplateWorkEnded{});

    if (!failure) {
        parts_.dialogs.announce(QStringLiteral("岚桥澄明AI"),
                                QStringLiteral("模板已导入，可以启动"));
    } else if (!cancelled) {
        const QString shown = QString::fromStdString(description);
        // Before the modal warning, which waits for the user.
        parts_.dialogs.announce(QStringLiteral("模板导入失败"), shown);
        parts_.dialogs.warn(QStringLiteral("模板导入失败"), shown);
    }
}

void TemplateFlow::cancelDownload()
{
    // The source stays in place until finishDownload, so downloadRunning() remains true while the
    // worker winds down, and a second call has no further effect.
    if (downloadStop_)
        downloadStop_->request_stop();
}

void TemplateFlow::cancelImport()
{
    if (importStop_)
        importStop_->request_stop();
}

void TemplateFlow::importTemplate()
{
    if (!target_.idle())
        return;
    const auto chosen = parts_.dialogs.open(
        {.title = QStringLiteral("选择模板文件夹，或其中的 manifest.json"),
         .message = QStringLiteral("模板文件夹里应有 manifest.json 和 disk.raw.gz。"),
         .prompt = {},
         .files = true,
         .folders = true,
         .canCreateFolders = false,
         .nameFilters = {}});
    if (!chosen)
        return;
    std::error_code ignored;
    const fs::path source = fs::is_directory(*chosen, ignored) ? *chosen : chosen->parent_path();
    const auto destination =
        parts_.dialogs.save({.title = QStringLiteral("保存为新的工作空间（不会覆盖原环境）"),
                             .message = {},
                             .proposedName = proposedName(),
                             .folder = {}});
    if (!destination || refusedAsUnwritable(*destination))
        return;

    target_.report(ImportBegan{});
    target_.templateWorkBegins(*destination);
    importStop_.emplace();
    inBackground(
        this,
        [source, destination = *destination, options = parts_.templateImport,
         stop = importStop_->get_token()] {
            TemplateImporter::run(source, destination, options, stop);
        },
        [destination = *destination](TemplateFlow& flow, const Outcome<void>& outcome) {
            flow.finish(Work::import, destination, outcome.error);
        });
}

} // namespace halcyon
