/*
 * Creates and removes the folder of an emulator run and extracts the last message from its log.
 * Nothing is deleted on destruction; the folder stays until remove() is called.
 */
#include "platform/linux/vmruntime/QemuRunFolder.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "platform/UserPaths.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace halcyon::platform {

QemuRunFolder QemuRunFolder::create()
{
    // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (runtimeDirectory() / "halcyon-vm-XXXXXX").string();
    createPrivateDirectories(runtimeDirectory());
    if (::mkdtemp(pattern.data()) == nullptr)
        throwSystemError(errno, "mkdtemp " + pattern);
    return QemuRunFolder(pattern);
}

std::string QemuRunFolder::lastErrorLine() const
{
    std::string text;
    try {
        text = readFile(errorLog());
    } catch (...) {
        return {}; // no log: the caller says what it knows without it
    }
    // Trailing blanks go first, or a final newline would yield an empty line: "a\nb\n\n" is cut to
    // "a\nb" and gives "b".
    std::string_view rest(text);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
        rest.remove_suffix(1);
    const auto newline = rest.rfind('\n');
    return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

void QemuRunFolder::remove() const
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

} // namespace halcyon::platform
