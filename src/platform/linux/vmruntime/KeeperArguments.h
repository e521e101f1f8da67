#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

// What kelda-vm-keeper is told on its command line, written by the application and read by the
// keeper:
//   kelda-vm-keeper --folder DIR --grace-ms N [--passt PATH --networks N] [--files N]
//                   -- EMULATOR...
// Its descriptor 3 is its end of the KeeperLink; the next --files descriptors are files the
// application opened for the emulator (the workspace's disk and firmware store), passed on to
// it; any further descriptors it is given (the workspace's lock) it holds until the emulator has
// ended, and passes to nobody. The emulator gets, from its descriptor 3 on: one connection per
// network card, its serial console's connection (the keeper keeps the console's log), the files,
// then the keeper's own monitor.
struct KeeperArguments {
    // The run's folder; removed by the keeper only when the application has gone.
    std::filesystem::path folder;
    // The guest's time to power off once the application has gone, before the hard stop.
    std::chrono::milliseconds grace{0};
    // One passt per network card, the i-th joined to the emulator's descriptor 3 + i.
    std::optional<std::filesystem::path> passt;
    std::size_t networks = 0;
    // How many files follow the link among the keeper's descriptors.
    std::size_t files = 0;
    // The emulator's command line, program first.
    std::vector<std::string> emulator;

    // The emulator's descriptor of the i-th network card's connection, of its console, and of
    // the i-th file.
    int networkDescriptor(std::size_t index) const { return 3 + static_cast<int>(index); }
    int consoleDescriptor() const { return 3 + static_cast<int>(networks); }
    int fileDescriptor(std::size_t index) const { return 4 + static_cast<int>(networks + index); }
    // The keeper's own descriptor of the i-th file.
    static int keeperFileDescriptor(std::size_t index) { return 4 + static_cast<int>(index); }

    // The whole command line, program first.
    std::vector<std::string> commandLine(const std::filesystem::path& keeper) const;
    // The arguments after the program; nothing when they do not fit the form above.
    static std::optional<KeeperArguments> parse(const std::vector<std::string>& arguments);
};

} // namespace halcyon::platform
