// A bundle's "Contents/Info.plist", read as the application reads its own.
#include "core/update/BundleInfo.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    if (const auto info = BundleInfo::parse(fuzz::text(data, size)))
        info->identifierOrDevelopment();
    return 0;
}
