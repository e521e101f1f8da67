/*
 * Derives VM sizes from the host's processors and memory, checks chosen sizes against that host,
 * and converts settings to and from JSON. Neither recommended() nor fromJson() checks the limits,
 * so sizes from either are only known to fit once validate() has returned without throwing.
 */
#include "core/workspace/VMSettings.h"

#include "core/common/Errors.h"
#include "core/common/Json.h"

#include <algorithm>

namespace halcyon {
namespace {
constexpr std::uint64_t gib = 1ULL << 30;
} // namespace

VMSettings VMSettings::recommended(std::int64_t hostCPUs, std::uint64_t hostMemory,
                                   std::int64_t diskGiB)
{
    // Half the cores, raised to 2, then capped by the host's count less one (itself at least 1)
    // and by 8: 12 cores give 6, 32 give 8, and 2 give 1.
    const std::int64_t cpus =
        std::min<std::int64_t>(8, std::min(std::max<std::int64_t>(hostCPUs / 2, 2),
                                           std::max<std::int64_t>(hostCPUs - 1, 1)));
    // Dividing by 2 * gib halves the memory and drops the fraction: 31 GiB gives 15. A 3 GiB host
    // still gets 2 here, which validate() rejects because half of that host is only 1 whole GiB.
    const std::int64_t memory =
        hostMemory >= 32 * gib
            ? 16
            : std::max<std::int64_t>(static_cast<std::int64_t>(hostMemory / (2 * gib)), 2);
    return {cpus, memory, diskGiB};
}

VMLimits VMLimits::of(std::int64_t hostCPUs, std::uint64_t hostMemory)
{
    VMLimits limits;
    // A host with one core would come to 0, so the minimum takes over.
    limits.maxCpus = std::max(minCpus, hostCPUs - 1);
    // Half the memory in whole GiB (hostMemory / 2 / gib, which fits an int64 for any uint64).
    limits.maxMemoryGiB = std::max(minMemoryGiB, static_cast<std::int64_t>(hostMemory >> 31));
    return limits;
}

void VMSettings::validate(std::int64_t hostCPUs, std::uint64_t hostMemory) const
{
    const VMLimits limits = VMLimits::of(hostCPUs, hostMemory);
    if (cpus < VMLimits::minCpus || cpus > limits.maxCpus)
        throw SettingsError("CPU 配置超出范围；请至少为宿主保留一个核心。");

    // Half the host's memory, not the limit's maximum: that is raised to the minimum for a host
    // under 4 GiB, where no size fits.
    const bool memoryFits = memoryGiB >= VMLimits::minMemoryGiB &&
                            memoryGiB <= static_cast<std::int64_t>(hostMemory >> 31);
    if (!memoryFits)
        throw SettingsError("内存至少 2 GB，且不能超过宿主内存的一半。");

    if (diskGiB < VMLimits::minDiskGiB || diskGiB > VMLimits::maxDiskGiB)
        throw SettingsError("磁盘容量必须在 20–512 GB 之间。");
}

std::string VMSettings::toJson() const
{
    json::OrderedJson object = {{"cpus", cpus}, {"memoryGiB", memoryGiB}, {"diskGiB", diskGiB}};
    // Leaving out an unset member keeps "never chosen" apart from an explicit false or an empty
    // path.
    if (sharedFolder)
        object["sharedFolder"] = *sharedFolder;
    if (sharedReadOnly)
        object["sharedReadOnly"] = *sharedReadOnly;
    if (microphone)
        object["microphone"] = *microphone;
    return json::dumpEscapingSlashes(object);
}

VMSettings VMSettings::fromJson(std::string_view text)
{
    const json::Json document = json::parse(text);
    const json::Json& object = json::requireObject(document, "settings");
    // The three sizes must be present; the members read after them may be missing.
    VMSettings settings(json::requireInt64(object, "cpus"), json::requireInt64(object, "memoryGiB"),
                        json::requireInt64(object, "diskGiB"));
    settings.sharedFolder = json::optionalString(object, "sharedFolder");
    settings.sharedReadOnly = json::optionalBool(object, "sharedReadOnly");
    settings.microphone = json::optionalBool(object, "microphone");
    return settings;
}

} // namespace halcyon
