// The three operations bench/crash/run.sh kills at random moments, each run once per process
// through the same code the application runs:
//
//   crash_steps download DESTINATION        the feed's template into a new workspace
//                                           (KELDA_* variables and SSL_CERT_FILE name the service)
//   crash_steps import TEMPLATE DESTINATION a template folder into a new workspace
//   crash_steps configure WORKSPACE INSTALLER  a workspace's first VM configuration: the disk,
//                                           the identity files, the EFI store, the settings
//
// Templates of 1 GiB disks are accepted (the application takes 20 GiB and more), so that each
// run takes seconds. Exit status 0 on success; a failure prints "FAIL: " and the error.
#include "core/common/Deployment.h"
#include "core/common/ErrorDescription.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateInstaller.h"
#include "core/workspace/VMSettings.h"
#include "desktop/controller/ConfigurationJob.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace halcyon;
namespace fs = std::filesystem;

TemplateImporter::Options smallDisks()
{
    TemplateImporter::Options options;
    options.minimumDiskBytes = 1ULL << 30;
    return options;
}

void download(const fs::path& destination)
{
    const Deployment deployment =
        Deployment::withOverrides([](std::string_view name) -> std::optional<std::string> {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the download's threads start
            if (const char* value = std::getenv(std::string(name).c_str()))
                return value;
            return std::nullopt;
        });
    const ProxyLookup direct = [](const std::string&) { return std::optional<std::string>(); };
    const TemplateRelease release = TemplateInstaller::fetchTemplateRelease(deployment, direct);
    TemplateInstaller::installTemplate(
        release, destination, nullptr, direct, {},
        {.freeSpace = {}, .importer = smallDisks(), .caFile = deployment.caFile});
}

void configure(const fs::path& workspace, const fs::path& installer)
{
    const platform::LinuxHostInfo host;
    const platform::QemuVirtualizationHost virtualization(
        platform::QemuInstallation::find([](std::string_view name) -> std::optional<std::string> {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
            const char* value = std::getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }));
    ConfigurationRequest request;
    request.settings = VMSettings(1, 2, 64);
    request.directory = workspace;
    request.installer = installer;
    request.hostProcessors = host.logicalProcessors();
    request.hostMemory = host.physicalMemory();
    // Only the files are made here: whether this host could run the guest does not matter.
    request.firmwareCode = virtualization.firmwareCode();
    request.firmwareVariables = virtualization.firmwareVariables();
    request.freeSpace = [](const fs::path&) {
        return std::numeric_limits<std::uintmax_t>::max() / 2;
    };
    std::vector<std::string> notes;
    prepareConfiguration(request, notes);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string step = argc > 1 ? argv[1] : "";
    try {
        if (step == "download" && argc == 3)
            download(argv[2]);
        else if (step == "import" && argc == 4)
            halcyon::TemplateImporter::run(argv[2], argv[3], smallDisks());
        else if (step == "configure" && argc == 4)
            configure(argv[2], argv[3]);
        else {
            std::cerr << "usage: crash_steps download DESTINATION | import TEMPLATE DESTINATION | "
                         "configure WORKSPACE INSTALLER\n";
            return 2;
        }
    } catch (...) {
        std::cerr << "FAIL: " << halcyon::describeError(std::current_exception()) << '\n';
        return 1;
    }
    return 0;
}
