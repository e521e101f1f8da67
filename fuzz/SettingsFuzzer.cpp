// "settings.json" of a workspace: read back what it writes.
#include "core/workspace/VMSettings.h"
#include "fuzz/FuzzInput.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    VMSettings settings;
    try {
        settings = VMSettings::fromJson(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    if (VMSettings::fromJson(settings.toJson()) != settings)
        std::abort(); // what was read must survive being written and read again
    return 0;
}
