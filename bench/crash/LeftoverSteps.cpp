// The two steps bench/crash/leftovers.sh adds to crash_steps, each run once per process through
// the code the application runs:
//
//   leftover_steps adopt WORKSPACE   a newly installed workspace made current: its settings
//                                    rewritten with this host's processors and memory
//   leftover_steps start WORKSPACE   what the application does about leftovers when it starts
//                                    on WORKSPACE: everything a crash left in and beside it
//
// Exit status 0 on success; a failure prints "FAIL: " and the error.
#include "core/common/ErrorDescription.h"
#include "core/workspace/LeftoverSweep.h"
#include "desktop/controller/WorkspaceStore.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"
#include "platform/linux/LinuxHostInfo.h"

#include <iostream>
#include <map>
#include <string>

namespace {

using namespace halcyon;

// The remembered workspace is of no interest here.
class Forgetful final : public platform::Preferences {
public:
    std::optional<std::string> string(const std::string&) const override { return {}; }
    void setString(const std::string&, const std::string&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    const std::string step = argc > 1 ? argv[1] : "";
    try {
        if (step == "adopt" && argc == 3) {
            Forgetful preferences;
            const platform::LinuxHostInfo host;
            WorkspaceStore(preferences, argv[2]).adopt(argv[2], host);
        } else if (step == "start" && argc == 3) {
            LeftoverSweep::sweepWorkspace(argv[2]);
        } else {
            std::cerr << "usage: leftover_steps adopt WORKSPACE | start WORKSPACE\n";
            return 2;
        }
    } catch (...) {
        std::cerr << "FAIL: " << describeError(std::current_exception()) << '\n';
        return 1;
    }
    return 0;
}
