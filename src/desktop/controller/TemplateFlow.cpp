#include "desktop/controller/TemplateFlow.h"

#include "core/common/CancellationError.h"
#include "core/common/ErrorDescription.h"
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

TemplateFlow::~TemplateFlow()
{
    cancelDownload();
    cancelImport();
}

void TemplateFlow::downloadTemplate()
{
    if (!target_.state().idle())
        return;
    // A place that has since been taken (or was taken, the reason of the failure) is not one to
    // continue at.
    std::optional<fs::path> unfinished = unfinishedDownload();
    std::error_code unknown;
    if (unfinished && fs::exists(*unfinished, unknown))
        unfinished.reset();
    const auto destination = parts_.dialogs.save(
        {.title = QStringLiteral("选择工作台保存位置"),
         .message = QStringLiteral("将下载约 4 GB 的预装模板，导入后占用约 20 GB。"),
         .proposedName =
             unfinished ? QString::fromStdString(unfinished->filename().string()) : proposedName(),
         .folder = unfinished ? unfinished->parent_path() : fs::path()});
    if (!destination || refusedAsUnwritable(*destination))
        return;

    target_.report(DownloadBegan{});

    target_.templateWorkBegins(*destination);
    downloadStop_.emplace();
    const std::stop_token stop = downloadStop_->get_token();
    Deployment deployment = parts_.deployment;
    deployment.channel = parts_.channel();
    TemplateInstaller::InstallOptions options;
    options.importer = parts_.templateImport;
    options.caFile = deployment.caFile;
    const QPointer<TemplateFlow> self(this);
    // The import after the download keeps the progress bar moving; a step of a thousandth
    // is all the bar shows.
    options.importer.progress = [self, shown = std::uint64_t{0}](std::uint64_t written,
                                                                 std::uint64_t total) mutable {
        const std::uint64_t step = total == 0 ? 0 : written * 1000 / total;
        if (step == shown && written != 0)
            return;
        shown = step;
        onMainThread(self, [written, total](TemplateFlow& flow) {
            flow.target_.report(ImportProgressed{written, total});
        });
    };
    inBackground(
        this,
        [=, proxy = parts_.systemProxy, destination = *destination] {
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
        [destination = *destination](TemplateFlow& flow, const Outcome<void>& outcome) {
            flow.finishDownload(destination, outcome.error);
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

void TemplateFlow::finishDownload(const fs::path& destination, const std::exception_ptr& error)
{
    if (!error) {
        rememberUnfinishedDownload({});
        adopt(destination);
    } else {
        rememberUnfinishedDownload(destination);
        if (isCancellation(error))
            target_.report(DownloadPaused{});
        else
            importFailed(error);
    }
    target_.templateWorkEnds(destination);
    target_.report(TemplateWorkEnded{});
    downloadStop_.reset();
}

void TemplateFlow::cancelDownload()
{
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
    if (!target_.state().idle())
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
            flow.importStop_.reset();
            flow.target_.templateWorkEnds(destination);
            if (!outcome.error)
                flow.adopt(destination);
            else if (!isCancellation(outcome.error)) // cancelled only on the way out: no warning
                flow.importFailed(outcome.error);
            flow.target_.report(TemplateWorkEnded{});
        });
}

void TemplateFlow::adopt(const fs::path& destination)
{
    try {
        target_.adoptImported(destination);
    } catch (...) {
        importFailed(std::current_exception());
        return;
    }
    parts_.dialogs.announce(QStringLiteral("岚桥澄明AI"), QStringLiteral("模板已导入，可以启动"));
}

void TemplateFlow::importFailed(const std::exception_ptr& error)
{
    const std::string description = describeError(error);
    target_.report(ImportFailed{description});
    const QString shown = QString::fromStdString(description);
    // Before the modal warning, which waits for the user.
    parts_.dialogs.announce(QStringLiteral("模板导入失败"), shown);
    parts_.dialogs.warn(QStringLiteral("模板导入失败"), shown);
}

} // namespace halcyon
