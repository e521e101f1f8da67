#include "CommandRunner.h"
#include "Commands.h"
#include "ToolError.h"
#include "core/common/Ed25519.h"
#include "core/common/FileSystem.h"
#include "core/feed/SignedEnvelope.h"

#include <iostream>
#include <stdexcept>

namespace halcyon::tools {

// sign --key PRIVATE_KEY_FILE PAYLOAD.json: prints the signed envelope of the payload file's
// exact bytes.
int signCommand(const std::vector<std::string>& arguments)
{
    return runCommand("kelda-template sign --key PRIVATE_KEY_FILE PAYLOAD.json", [&] {
        if (arguments.size() != 3 || arguments[0] != "--key")
            throw UsageError("sign takes --key PRIVATE_KEY_FILE and a payload file");
        std::string privateKey;
        // Only the key is handled inside this try: an invalid_argument from the payload steps must
        // not be reported as a bad key file.
        try {
            privateKey = ed25519::privateKeyFromPem(readFile(arguments[1]));
        } catch (const std::invalid_argument&) {
            throw ToolError("私钥文件无效：" + arguments[1]);
        }
        const std::string payload = readFile(arguments[2]);
        std::cout << SignedEnvelope::seal(payload, privateKey) << '\n';
        return 0;
    });
}

} // namespace halcyon::tools
