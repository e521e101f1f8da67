// "manifest.json" of a template folder.
#include "core/template/TemplateManifest.h"
#include "fuzz/FuzzInput.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    TemplateManifest manifest;
    try {
        manifest = TemplateManifest::fromJson(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    // This stands outside the try, so a manifest whose own output fails to parse again escapes as
    // an exception, and one that comes back different aborts.
    if (TemplateManifest::fromJson(manifest.toJson()) != manifest)
        std::abort();
    return 0;
}
