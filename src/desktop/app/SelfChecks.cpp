#include "desktop/app/SelfChecks.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/template/TemplateImporter.h"
#include "core/template/TemplateInstaller.h"
#include "desktop/app/DownloadProgressSteps.h"
#include "platform/Preferences.h"
#include "platform/ProxyResolver.h"

#include <memory>

namespace halcyon::SelfChecks {

int fail(const std::exception_ptr& error, std::ostream& err)
{
    err << "FAIL: " << describeError(error) << '\n' << std::flush;
    return 1;
}

int importTemplate(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::ostream& out, std::ostream& err)
{
    try {
        TemplateImporter::run(source, destination);
    } catch (...) {
        return fail(std::current_exception(), err);
    }
    out << "PASS: template archive and disk checksums; imported a new workspace\n" << std::flush;
    return 0;
}

int downloadTemplate(const std::filesystem::path& destination, std::ostream& out, std::ostream& err)
{
    try {
        const std::string channel = platform::QSettingsPreferences()
                                        .string(platform::Preferences::updateChannelKey)
                                        .value_or(std::string());
        const ProxyLookup proxy =
            platform::proxyLookup(std::make_shared<platform::LinuxProxyResolver>());
        const TemplateRelease release = TemplateInstaller::fetchTemplateRelease(channel, proxy);
        out << "template " << release.version << ": " << release.size << " bytes from "
            << release.url << '\n'
            << std::flush;
        DownloadProgressSteps steps;
        TemplateInstaller::installTemplate(
            release, destination,
            [&](std::int64_t done, std::int64_t total) {
                if (const auto line = steps.line(done, total))
                    out << *line << '\n' << std::flush;
            },
            proxy);
    } catch (...) {
        return fail(std::current_exception(), err);
    }
    out << "PASS: downloaded, verified and imported " << destination.string() << '\n' << std::flush;
    return 0;
}

int vmConfiguration(std::ostream&, std::ostream& err)
{
    return fail(std::make_exception_ptr(SettingsError("虚拟机配置自检在此版本中尚不可用。")), err);
}

} // namespace halcyon::SelfChecks
