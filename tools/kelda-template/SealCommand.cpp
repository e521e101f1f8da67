#include "CommandRunner.h"
#include "Commands.h"
#include "PrivateKeyFile.h"
#include "ToolError.h"
#include "core/update/BundleSeal.h"

#include <filesystem>
#include <iostream>

namespace halcyon::tools {

// seal BUNDLE --key PRIVATE_KEY_FILE: writes the bundle's "Contents/seal" over everything the
// bundle holds now; any later change to the bundle breaks it.
int sealCommand(const std::vector<std::string>& arguments)
{
    return runCommand("kelda-template seal BUNDLE --key PRIVATE_KEY_FILE", [&] {
        if (arguments.size() != 3 || arguments[1] != "--key")
            throw UsageError("seal takes a bundle folder and --key PRIVATE_KEY_FILE");
        const std::filesystem::path bundle = arguments[0];
        if (!std::filesystem::is_directory(bundle / "Contents"))
            throw ToolError("不是应用包：" + bundle.string());
        BundleSeal::write(bundle, readPrivateKeyFile(arguments[2]));
        std::cout << (bundle / BundleSeal::sealPath).string() << '\n';
        return 0;
    });
}

} // namespace halcyon::tools
