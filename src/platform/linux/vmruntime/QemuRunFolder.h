#pragma once

#include <filesystem>
#include <string>

namespace halcyon::platform {

// The private folder of one emulator run, under the user's runtime folder: the monitor and
// display sockets, the guest's serial console and the emulator's, network's and keeper's own
// logs.
class QemuRunFolder {
public:
    // Makes a new, private folder. Throws the system's error when it cannot.
    static QemuRunFolder create();
    // The folder another process made, at path.
    static QemuRunFolder existing(std::filesystem::path path)
    {
        return QemuRunFolder(std::move(path));
    }

    QemuRunFolder() = default;

    bool empty() const { return path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path qmpSocket() const { return path_ / "qmp.sock"; }
    std::filesystem::path displaySocket() const { return path_ / "spice.sock"; }
    std::filesystem::path consoleLog() const { return path_ / "console.log"; }
    std::filesystem::path errorLog() const { return path_ / "qemu.log"; }
    std::filesystem::path keeperLog() const { return path_ / "keeper.log"; }
    std::filesystem::path networkLog(std::size_t card) const
    {
        return path_ / ("network" + std::to_string(card) + ".log");
    }

    // The last line the emulator wrote to its log; empty when there is none.
    std::string lastErrorLine() const;
    // Removes the folder and what is in it, if it can.
    void remove() const;

private:
    explicit QemuRunFolder(std::filesystem::path path)
        : path_(std::move(path))
    {}

    std::filesystem::path path_;
};

} // namespace halcyon::platform
