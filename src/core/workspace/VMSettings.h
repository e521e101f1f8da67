#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// What a host allows its VM: every core but one (at least one), half its memory in whole GiB
// (at least 2), and a disk of 20–512 GiB.
struct VMLimits {
    static constexpr std::int64_t minCpus = 1;
    static constexpr std::int64_t minMemoryGiB = 2;
    static constexpr std::int64_t minDiskGiB = 20;
    static constexpr std::int64_t maxDiskGiB = 512;

    std::int64_t maxCpus = minCpus;
    std::int64_t maxMemoryGiB = minMemoryGiB;

    static VMLimits of(std::int64_t hostCPUs, std::uint64_t hostMemory);
    bool operator==(const VMLimits&) const = default;
};

// The persisted, user-adjustable shape of the workspace VM ("settings.json").
struct VMSettings {
    static constexpr std::string_view shareTag = "kelda-share";

    std::int64_t cpus = 0;
    std::int64_t memoryGiB = 0;
    std::int64_t diskGiB = 0;
    std::optional<std::string> sharedFolder;
    std::optional<bool> sharedReadOnly;
    std::optional<bool> microphone;

    VMSettings() = default;
    VMSettings(std::int64_t cpus, std::int64_t memoryGiB, std::int64_t diskGiB)
        : cpus(cpus)
        , memoryGiB(memoryGiB)
        , diskGiB(diskGiB)
    {}

    bool operator==(const VMSettings&) const = default;

    // What a workspace starts with before its host is known (and what an import writes): 2
    // processors and 4 GiB, on a disk of diskGiB.
    static constexpr std::int64_t defaultCpus = 2;
    static constexpr std::int64_t defaultMemoryGiB = 4;
    static constexpr std::int64_t defaultDiskGiB = 40;
    static VMSettings defaults(std::int64_t diskGiB = defaultDiskGiB)
    {
        return {defaultCpus, defaultMemoryGiB, diskGiB};
    }

    // Half the host, at least 2 processors but leaving the host one, at most 8; half the
    // memory in whole GiB, at least 2, at most 16.
    static VMSettings recommended(std::int64_t hostCPUs, std::uint64_t hostMemory,
                                  std::int64_t diskGiB);

    // Throws SettingsError with the first failing rule's message (the rules are VMLimits').
    void validate(std::int64_t hostCPUs, std::uint64_t hostMemory) const;

    // Compact JSON, optional members only when present, "/" written as "\/".
    std::string toJson() const;
    // Throws the JSON reader's or decoder's error for malformed input.
    static VMSettings fromJson(std::string_view text);
};

} // namespace halcyon
