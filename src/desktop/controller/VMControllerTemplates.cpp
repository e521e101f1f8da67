// Getting a system onto a new workspace from a template: downloaded, or imported from a folder.
#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/http/CancellationError.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateInstaller.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/MainThread.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"

#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

QString proposedName()
{
    return QStringLiteral("岚桥澄明AI-工作台");
}

// Runs work on a worker thread; its failure, if any, comes back as the result.
QFuture<std::exception_ptr> inBackground(std::function<void()> work)
{
    // The exception is returned as a value because a continuation that takes a plain result is
    // skipped when its QFuture holds an exception. A null pointer means success.
    return QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// so the caller tests for success first.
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

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

// Asks for the destination first, so cancelling the dialog changes nothing. The worker then looks
// up the release and installs it, and the continuation, bound to this object, adopts the result or
// reports why there is none.
void VMController::downloadTemplate()
{
    if (busy() || active())
        return;
    const auto destination =
        dialogs().save({.title = QStringLiteral("选择工作台保存位置"),
                        .message = QStringLiteral("将下载约 4 GB 的预装模板，导入后占用约 20 GB。"),
                        .proposedName = proposedName()});
    if (!destination)
        return;

    setBusy(true);
    setError(std::nullopt);
    setStatus(QStringLiteral("正在获取模板信息…"));
    setDownloadProgress(0.0);

    // Each download gets a new stop source, because one that has been asked to stop stays stopped
    // and would end the next download at once.
    downloadStop_.emplace();
    const std::stop_token stop = downloadStop_->get_token();
    const std::string channel =
        preferences().string(platform::Preferences::updateChannelKey).value_or(std::string());
    const ProxyLookup proxy = systemProxy_ ? systemProxy_ : noProxy();
    // Progress is posted from the worker and may arrive after the controller is gone. The pointer
    // is tested on the main thread, just before use.
    QPointer<VMController> self(this);

    TemplateInstaller::InstallOptions options;
    // Copied like the channel and the proxy, so the worker's function reads no member of the
    // controller.
    options.importer = templateImport_;
    inBackground([=, destination = *destination] {
        const TemplateRelease release =
            TemplateInstaller::fetchTemplateRelease(channel, proxy, stop);
        onMainThread([self, version = release.version] {
            if (self)
                self->record(QStringLiteral("开始下载模板 ") + text(version));
        });
        TemplateInstaller::installTemplate(
            release, destination,
            [self](std::int64_t done, std::int64_t total) {
                onMainThread([self, done, total] {
                    if (self)
                        self->handleDownloadProgress(done, total);
                });
            },
            proxy, stop, options);
    }).then(this, [this, destination = *destination](const std::exception_ptr& error) {
        // Three outcomes: no error adopts the workspace, a cancellation counts as a pause and
        // raises no warning, and anything else is a failed import. Adopting can throw too, so it
        // has its own handler and the cleanup below still runs.
        if (!error) {
            try {
                adoptImported(destination);
            } catch (...) {
                importFailed(std::current_exception());
            }
        } else if (isCancellation(error)) {
            setStatus(QStringLiteral("已暂停下载"));
            record(
                QStringLiteral("模板下载已暂停，再次点「下载并安装模板」并选同一位置会接着下载"));
        } else {
            importFailed(error);
        }
        // Runs after all three outcomes. Emptying the progress also makes handleDownloadProgress()
        // ignore reports that were still queued.
        setBusy(false);
        setDownloadProgress(std::nullopt);
        downloadStop_.reset();
    });
}

// Acts only while a progress value is set. The report that completes the download clears it, so
// further reports do nothing and the status about checking and importing stays.
void VMController::handleDownloadProgress(std::int64_t done, std::int64_t total)
{
    if (!downloadProgress())
        return;
    // With 1.5e9 of 4e9 bytes the bar stands at 0.375 and the text reads 1.5 / 4.0 GB, in decimal
    // gigabytes. A total of zero takes the other branch, so there is no division by zero.
    if (done < total) {
        setDownloadProgress(static_cast<double>(done) / static_cast<double>(total));
        setStatus(QString::asprintf("正在下载模板 %.1f / %.1f GB", static_cast<double>(done) / 1e9,
                                    static_cast<double>(total) / 1e9));
    } else {
        setDownloadProgress(std::nullopt);
        setStatus(QStringLiteral("下载完成，正在校验并导入…"));
    }
}

// Only asks the worker to stop. The controller stays busy until the continuation has seen the
// worker end. Without a download this does nothing.
void VMController::cancelDownload()
{
    if (downloadStop_)
        downloadStop_->request_stop();
}

void VMController::importTemplate()
{
    if (busy() || active())
        return;
    const auto chosen = dialogs().open(
        {.title = QStringLiteral("选择模板文件夹，或其中的 manifest.json"),
         .message = QStringLiteral("模板文件夹里应有 manifest.json 和 disk.raw.gz。"),
         .prompt = {},
         .files = true,
         .folders = true,
         .canCreateFolders = false});
    if (!chosen)
        return;
    std::error_code ignored;
    // Either choice leads to the template's folder: picking tpl/manifest.json gives tpl, and
    // picking tpl gives tpl itself.
    const fs::path source = fs::is_directory(*chosen, ignored) ? *chosen : chosen->parent_path();
    const auto destination =
        dialogs().save({.title = QStringLiteral("保存为新的工作空间（不会覆盖原环境）"),
                        .message = {},
                        .proposedName = proposedName()});
    if (!destination)
        return;

    setBusy(true);
    setError(std::nullopt);
    setStatus(QStringLiteral("正在校验并导入模板…"));
    // The paths and import options are copied into the job, so it does not depend on the
    // controller while it runs.
    inBackground([source, destination = *destination, options = templateImport_] {
        TemplateImporter::run(source, destination, options);
    }).then(this, [this, destination = *destination](const std::exception_ptr& error) {
        try {
            // Rethrown so that a failed import and a failed adoption end in the same handler.
            // After either one, busy is cleared below.
            if (error)
                std::rethrow_exception(error);
            adoptImported(destination);
        } catch (...) {
            importFailed(std::current_exception());
        }
        setBusy(false);
    });
}

// Lets go of the old machine and the old workspace's lock before the directory changes, so neither
// outlives the workspace it belongs to.
void VMController::adoptImported(const fs::path& directory)
{
    dropMachine();
    workspaceLock_.reset();
    setDirectory(directory);
    const VMSettings imported = VMSettings::fromJson(readFile(directory / settingsFileName));
    // The template's disk size is kept, since the disk already exists at that size. The other
    // values are worked out afresh for this computer's processors and memory.
    setSettings(VMSettings::recommended(host().logicalProcessors(), host().physicalMemory(),
                                        imported.diskGiB));
    try {
        writeFile(directory / settingsFileName, settings().toJson());
    } catch (...) {
        // The settings in memory are right; the next save or start writes them again.
    }
    // Remembered only after the imported settings were read; if that throws, the preference still
    // names the earlier workspace.
    preferences().setString(platform::Preferences::workspaceDirectoryKey, directory.string());
    setInstaller(std::nullopt);
    setStatus(QStringLiteral("模板已导入，可以启动"));
    record(QStringLiteral("已校验并导入模板：") + text(directory.filename().string()));
}

// Callers clear busy only after this returns, so a new import cannot begin while the failure is
// being reported.
void VMController::importFailed(const std::exception_ptr& error)
{
    setStatus(QStringLiteral("导入未完成"));
    fail(error);
    dialogs().warn(QStringLiteral("模板导入失败"), text(describeError(error)));
}

} // namespace halcyon
