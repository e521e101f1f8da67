/*
 * Loads a PEM key file and recasts an invalid_argument as a ToolError naming the path; other
 * exceptions pass through unchanged.
 */
#include "PrivateKeyFile.h"

#include "ToolError.h"
#include "core/common/Ed25519.h"
#include "core/common/FileSystem.h"

#include <stdexcept>

namespace halcyon::tools {

std::string readPrivateKeyFile(const std::filesystem::path& path)
{
    try {
        return ed25519::privateKeyFromPem(readFile(path));
    } catch (const std::invalid_argument&) {
        throw ToolError("私钥文件无效：" + path.string());
    }
}

} // namespace halcyon::tools
