#include "CommandRunner.h"
#include "Commands.h"
#include "ToolError.h"
#include "core/common/Base64.h"
#include "core/common/Ed25519.h"
#include "core/common/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::tools {

// keygen PRIVATE_KEY_FILE: writes a new Ed25519 private key (PKCS#8 PEM, mode 0600, never over
// an existing file) and prints the public key as 43 characters of unpadded base64url, the form
// the feed key setting takes.
int keygenCommand(const std::vector<std::string>& arguments)
{
    return runCommand("kelda-template keygen PRIVATE_KEY_FILE", [&] {
        if (arguments.size() != 1)
            throw UsageError("keygen takes one argument");
        const std::filesystem::path path = arguments[0];
        const ed25519::KeyPair keys = ed25519::generate();
        const std::string pem = ed25519::privateKeyToPem(keys.privateKey);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const auto fail = [&](const char* operation) { throwFileError(operation, path, errno); };
        if (!fd)
            fail("open");
        if (::fchmod(fd.get(), 0600) != 0 ||
            ::write(fd.get(), pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()) ||
            ::fsync(fd.get()) != 0) {
            const int error = errno;
            // A clean-up: the write's error is the one reported.
            ::unlink(path.c_str());
            errno = error;
            fail("write");
        }
        if (::close(fd.release()) != 0)
            fail("close");
        std::cout << encodeBase64Url(keys.publicKey) << '\n';
        return 0;
    });
}

} // namespace halcyon::tools
