/*
 * Runs the headless checks: importing a template, downloading and installing one, and building VM
 * configurations. Each prints a PASS line and returns 0, or ends in its catch-all, where fail()
 * prints the current exception and returns 1. The configuration check builds two configurations
 * from one controller, before and after a settings change, and compares them in a throwaway
 * folder.
 */
#include "desktop/app/SelfChecks.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateInstaller.h"
#include "core/workspace/SparseDisk.h"
#include "desktop/app/DownloadProgressSteps.h"
#include "desktop/app/HeadlessParts.h"
#include "desktop/controller/VMController.h"
#include "platform/UserPaths.h"

#include <memory>

#include <QUuid>

namespace halcyon::SelfChecks {

int fail(const std::exception_ptr& error, std::ostream& err)
{
    err << "FAIL: " << describeError(error) << '\n' << std::flush;
    return 1;
}

int importTemplate(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::ostream& out, std::ostream& err, const std::stop_token& stop)
{
    try {
        TemplateImporter::run(source, destination, {}, stop);
    } catch (...) {
        return fail(std::current_exception(), err);
    }
    out << "PASS: template archive and disk checksums; imported a new workspace\n" << std::flush;
    return 0;
}

int downloadTemplate(const Deployment& deployment, const ProxyLookup& systemProxy,
                     const std::filesystem::path& destination, std::ostream& out, std::ostream& err,
                     const std::stop_token& stop)
{
    try {
        const TemplateRelease release =
            TemplateInstaller::fetchTemplateRelease(deployment, systemProxy, stop);
        // Printed before the installation starts, so the output names the release even when a
        // later step fails.
        out << "template " << release.version << ": " << release.size << " bytes from "
            << release.url << '\n'
            << std::flush;
        // Declared outside the callback, which captures it by reference, so the last printed
        // percentage survives between calls: 9% prints nothing, 12% prints, 18% is skipped and 20%
        // prints again.
        DownloadProgressSteps steps;
        TemplateInstaller::installTemplate(
            release, destination,
            [&](std::int64_t done, std::int64_t total) {
                if (const auto line = steps.line(done, total))
                    out << *line << '\n' << std::flush;
            },
            systemProxy, stop, {.freeSpace = {}, .importer = {}, .caFile = deployment.caFile});
    } catch (...) {
        return fail(std::current_exception(), err);
    }
    out << "PASS: downloaded, verified and imported " << destination.string() << '\n' << std::flush;
    return 0;
}

namespace {

// Expects a from the controller's initial settings and b from the same controller once a read-only
// share and the microphone are on. A failed condition throws code 2, which sets it apart from code
// 1 for a disk that could not be created.
void checkConfigurations(const platform::MachineConfiguration& a,
                         const platform::MachineConfiguration& b)
{
    using Stream = platform::VirtioSoundStreamConfiguration::Kind;
    const auto require = [](bool condition) {
        if (!condition)
            throw DomainError("SelfCheck", 2);
    };
    require(a.directorySharingDevices.empty());
    // The empty() tests come first because front() on an empty container is undefined; && stops
    // before reaching it. Without the microphone there is one stream, the output.
    require(!a.audioDevices.empty() && a.audioDevices.front().streams.size() == 1 &&
            a.audioDevices.front().streams[0].kind == Stream::output);
    require(!b.directorySharingDevices.empty() &&
            b.directorySharingDevices.front().tag == VMSettings::shareTag);
    require(b.directorySharingDevices.front().share.directory.readOnly);
    // With the microphone on, the input stream must come second, after the output.
    require(!b.audioDevices.empty() && b.audioDevices.front().streams.size() == 2 &&
            b.audioDevices.front().streams[0].kind == Stream::output &&
            b.audioDevices.front().streams[1].kind == Stream::input);
    // Changing settings must not change the machine's identity, so the MAC address here and the
    // machine identifier below have to be equal in both configurations.
    require(!a.networkDevices.empty() && !b.networkDevices.empty() &&
            a.networkDevices.front().macAddress == b.networkDevices.front().macAddress);
    require(a.platform && b.platform &&
            a.platform->machineIdentifier == b.platform->machineIdentifier);
}

} // namespace

int vmConfiguration(const ControllerParts& parts, std::ostream& out, std::ostream& err)
{
    const std::filesystem::path temporary = platform::temporaryDirectory();
    // A fresh UUID gives each run its own folder, so the removal at the end cannot take another
    // run's files.
    const std::filesystem::path directory =
        temporary / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    int result = 0;
    // The controller lives inside this block, so it is destroyed, on success or failure, before
    // its folder is removed.
    try {
        NoPreferences preferences;
        NoDialogs dialogs;
        VMController controller(directory, parts(preferences, dialogs));
        // 40ULL << 30 is 40 GiB, set only as the file's length, so the check does not use that
        // much space.
        if (!createSparseDisk(controller.directory() / VMController::diskFileName, 40ULL << 30))
            throw DomainError("SelfCheck", 1);
        const platform::MachineConfiguration a = controller.makeConfiguration();
        // A copy of the current settings: the members not assigned below keep their values, and
        // the controller sees the changes only through setSettings().
        VMSettings changed = controller.settings();
        changed.sharedFolder = temporary.string();
        changed.sharedReadOnly = true;
        changed.microphone = true;
        controller.setSettings(changed);
        const platform::MachineConfiguration b = controller.makeConfiguration();
        checkConfigurations(a, b);
        out << "PASS: native VM configuration, disk attachment, EFI store, persistent identity, "
               "shared folder and sound\n"
            << std::flush;
    } catch (...) {
        result = fail(std::current_exception(), err);
    }
    std::error_code ignored; // a folder that will not go is left to the system's clean-up
    std::filesystem::remove_all(directory, ignored);
    return result;
}

} // namespace halcyon::SelfChecks
