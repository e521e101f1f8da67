#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace halcyon::platform {

// The emulators' own lists of accelerators ("-accel help"), asked once per installed binary
// (path, size and time): starting one costs a tenth of a second. Held by its virtualization
// host, so the answers live as long as the host does.
class QemuAccelerators {
public:
    // What executable lists; empty when it gives no answer (asked again next time). Any thread.
    std::string help(const std::filesystem::path& executable);

private:
    using Key = std::tuple<std::string, off_t, std::int64_t, long>;

    std::mutex mutex_;
    std::map<Key, std::string> answers_; // guarded by mutex_
};

} // namespace halcyon::platform
