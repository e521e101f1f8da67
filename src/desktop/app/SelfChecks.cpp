#include "desktop/app/SelfChecks.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/template/TemplateImporter.h"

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

int downloadTemplate(const std::filesystem::path&, std::ostream&, std::ostream& err)
{
    return fail(std::make_exception_ptr(SettingsError("模板下载自检在此版本中尚不可用。")), err);
}

int vmConfiguration(std::ostream&, std::ostream& err)
{
    return fail(std::make_exception_ptr(SettingsError("虚拟机配置自检在此版本中尚不可用。")), err);
}

} // namespace halcyon::SelfChecks
