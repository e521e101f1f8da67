// kelda-template: publishes templates, application updates and feeds, and fetches archives,
// from a shell.
#include "Commands.h"

#include <cstring>
#include <iostream>
#include <map>

namespace {

void usage()
{
    std::cerr
        << "usage: kelda-template keygen PRIVATE_KEY_FILE\n"
           "       kelda-template pack RAW_DISK FOLDER\n"
           "       kelda-template sign --key PRIVATE_KEY_FILE PAYLOAD.json\n"
           "       kelda-template verify --key PUBLIC_KEY FEED [--template|--update]\n"
           "       kelda-template fetch URL FILE --size BYTES\n"
           "       kelda-template seal BUNDLE --key PRIVATE_KEY_FILE\n"
           "       kelda-template publish-update BUNDLE OUTPUT_FOLDER --key PRIVATE_KEY_FILE\n"
           "                      --base URL [--channel stable|test] [--notes TEXT]\n";
}

} // namespace

int main(int argc, char** argv)
{
    using Command = int (*)(const std::vector<std::string>&);
    // The commands share one signature, so the table can hold plain function pointers. A new
    // command needs an entry here and its line in usage().
    const std::map<std::string, Command> commands = {
        {"keygen", halcyon::tools::keygenCommand},
        {"pack", halcyon::tools::packCommand},
        {"sign", halcyon::tools::signCommand},
        {"verify", halcyon::tools::verifyCommand},
        {"fetch", halcyon::tools::fetchCommand},
        {"seal", halcyon::tools::sealCommand},
        {"publish-update", halcyon::tools::publishUpdateCommand},
    };
    // argc is tested first: without a command argv[1] is null, and no lookup key can be built from
    // it.
    if (argc < 2 || commands.count(argv[1]) == 0) {
        usage();
        return 2;
    }
    // Drops the program's and the command's names: "pack a b" passes {"a", "b"}. With nothing
    // after the name the vector is empty, which each command answers with its own usage and 2.
    return commands.at(argv[1])(std::vector<std::string>(argv + 2, argv + argc));
}
