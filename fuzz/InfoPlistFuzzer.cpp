// A bundle's "Contents/Info.plist", read as the application reads its own.
#include "core/common/FileSystem.h"
#include "fuzz/FuzzInput.h"
#include "platform/BundleInfo.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    namespace fs = std::filesystem;
    static const fs::path contents = [] {
        const fs::path folder = fs::temp_directory_path() /
                                ("halcyon-fuzz-plist-" + std::to_string(::getpid())) / "Fuzz.app" /
                                "Contents";
        fs::create_directories(folder / "MacOS");
        return folder;
    }();
    writeFile(contents / "Info.plist", fuzz::text(data, size));
    platform::BundleInfo::forExecutable(contents / "MacOS" / "fuzz").identifierOrDevelopment();
    return 0;
}
