// A bundle's "Contents/Info.plist", read as the application reads its own.
#include "fuzz/FuzzInput.h"
#include "platform/BundleInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    if (const auto info = platform::BundleInfo::parse(fuzz::text(data, size)))
        info->identifierOrDevelopment();
    return 0;
}
