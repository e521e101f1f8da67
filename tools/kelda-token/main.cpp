// kelda-token: stores the node service's access token where the application reads it (the
// desktop keyring when one answers and can keep it, else a private file), clears it, or says
// whether one is stored. The token is read from standard input only, never from the command
// line, where other users could see it; nothing prints it.
#include "core/common/ErrorDescription.h"
#include "platform/linux/net/DesktopTokenStore.h"
#include "platform/linux/net/FileTokenStore.h"
#include "platform/linux/vmruntime/XdgUserPaths.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using namespace halcyon;

void usage()
{
    std::cerr << "usage: kelda-token (set | clear | status) [--file PATH]\n"
                 "  set reads the token from standard input.\n";
}

// A token fits in one header line: printable, no white space.
bool acceptable(const std::string& token)
{
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
}

// The messages name where the token is, never the token itself.
int run(const std::string& command, platform::DesktopTokenStore& store)
{
    if (command == "set") {
        std::string token(std::istreambuf_iterator<char>(std::cin), {});
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
            token.pop_back();
        if (!acceptable(token)) {
            std::cerr << "kelda-token: 标准输入中没有可用的令牌（一行，不含空白）。\n";
            return 1;
        }
        std::cout << "已保存节点服务令牌到" << store.store(token).describe() << "。\n";
        return 0;
    }
    if (command == "clear") {
        store.remove();
        std::cout << "已清除节点服务令牌。\n";
        return 0;
    }
    const platform::DesktopTokenStore::Found found = store.find();
    std::cout << (found.token ? "已保存节点服务令牌（" : "未保存节点服务令牌（")
              << found.location.describe() << "）。\n";
    return found.token ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> command;
    std::optional<std::string> file;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--file" && i + 1 < argc && !file) {
            file = argv[++i];
        } else if ((argument == "set" || argument == "clear" || argument == "status") && !command) {
            command = argument;
        } else {
            // Anything else may be a token typed on the command line: refuse it unread.
            usage();
            return 2;
        }
    }
    if (!command) {
        usage();
        return 2;
    }
    try {
        platform::UserPaths::setCurrent(platform::findUserPaths());
        using Keyring = platform::DesktopTokenStore::Keyring;
        platform::DesktopTokenStore store(file ? std::filesystem::path(*file)
                                               : platform::FileTokenStore::defaultPath(),
                                          file ? Keyring::never : Keyring::whenItAnswers);
        return run(*command, store);
    } catch (const std::exception& error) {
        std::cerr << "kelda-token: " << describeError(error) << "\n";
        return 1;
    }
}
