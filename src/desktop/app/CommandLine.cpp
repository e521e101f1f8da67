/*
 * Turns the process arguments into one run mode, plus resolved paths for the two template checks.
 * The flags are looked up in a fixed order, so their order among the arguments does not decide
 * which wins. With none present the result keeps its default, the window.
 */
#include "desktop/app/CommandLine.h"

#include "core/update/InstallFolder.h"

#include <algorithm>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

fs::path resolve(const std::string& operand, const fs::path& workingDirectory)
{
    const fs::path path(operand);
    return path.is_absolute() ? path : workingDirectory / path;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments,
                               const fs::path& workingDirectory)
{
    const auto find = [&](const char* flag) {
        return std::find(arguments.begin(), arguments.end(), flag);
    };

    CommandLine result;
    if (auto flag = find("--check-template-import"); flag != arguments.end()) {
        const auto index = static_cast<size_t>(flag - arguments.begin());
        // Both operands must exist: a flag at index 1 reads indices 2 and 3, so four arguments are
        // needed. Whatever stands there is taken as a path, even another flag.
        if (index + 2 >= arguments.size()) {
            result.mode = Mode::MissingOperand;
            return result;
        }
        result.mode = Mode::ImportCheck;
        result.source = resolve(arguments[index + 1], workingDirectory);
        result.destination = resolve(arguments[index + 2], workingDirectory);
        return result;
    }
    if (auto flag = find("--check-template-download"); flag != arguments.end()) {
        const auto index = static_cast<size_t>(flag - arguments.begin());
        if (index + 1 >= arguments.size()) {
            result.mode = Mode::MissingOperand;
            return result;
        }
        result.mode = Mode::DownloadCheck;
        result.destination = resolve(arguments[index + 1], workingDirectory);
        return result;
    }
    // These two modes take no operands, so the flag's presence is enough.
    if (find("--check-vm-config") != arguments.end())
        result.mode = Mode::VMConfigCheck;
    else if (find(InstallFolder::startCheckFlag) != arguments.end())
        result.mode = Mode::StartCheck;
    return result;
}

} // namespace halcyon
