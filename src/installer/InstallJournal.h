#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::installer {

// The install under way, rewritten (atomically) before each step that changes the bundles. A
// journal that is still there when no installer runs names an install that was cut short.
struct InstallJournal {
    enum class Phase {
        copy,  // the staged bundle is being copied beside the installed one
        prove, // the copy matches its seal; its start check runs there
        swap   // the copy passed its start check; the two are being swapped
    };
    Phase phase = Phase::copy;
    std::filesystem::path target;
    std::filesystem::path staged;
    std::int64_t newBuild = 0;
    std::int64_t oldBuild = 0;
    std::string newVersion;
    std::string publicKey; // the feed key the copy's seal is checked with

    void write(const std::filesystem::path& file) const;
    // Nothing when file is missing or is not a journal.
    static std::optional<InstallJournal> read(const std::filesystem::path& file);
};

} // namespace halcyon::installer
