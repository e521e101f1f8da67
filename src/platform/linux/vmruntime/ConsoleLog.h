#pragma once

#include "core/common/FileSystem.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace halcyon::platform {

// The guest's serial console as a file of the run's folder, bounded however much the guest
// writes: the folder sits on the runtime file system, which is memory. The file holds the
// newest output: once it reaches twice kept bytes it is cut in place, in the same file, to the
// last kept bytes or less, from a line's start. A reader that keeps the file open keeps reading
// it; one that reads during a cut may see a line twice, never one the guest did not write.
class ConsoleLog {
public:
    static constexpr std::size_t defaultKept = 1U << 20;

    // Creates the file (0600), which must not exist. Throws the system's error.
    explicit ConsoleLog(const std::filesystem::path& path, std::size_t kept = defaultKept);

    // Appends what the guest wrote. Throws the system's error.
    void append(std::string_view data);
    // What the file holds now.
    std::size_t size() const { return size_; }

private:
    void cut();

    std::filesystem::path path_;
    std::size_t kept_;
    UniqueFd fd_;
    std::size_t size_ = 0;
};

} // namespace halcyon::platform
