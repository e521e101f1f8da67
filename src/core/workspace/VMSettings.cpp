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
    const std::int64_t cpus =
        std::min<std::int64_t>(8, std::min(std::max<std::int64_t>(hostCPUs / 2, 2),
                                           std::max<std::int64_t>(hostCPUs - 1, 1)));
    const std::int64_t memory =
        hostMemory >= 32 * gib
            ? 16
            : std::max<std::int64_t>(static_cast<std::int64_t>(hostMemory / (2 * gib)), 2);
    return {cpus, memory, diskGiB};
}

void VMSettings::validate(std::int64_t hostCPUs, std::uint64_t hostMemory) const
{
    if (cpus < 1 || cpus > std::max<std::int64_t>(1, hostCPUs - 1))
        throw SettingsError("CPU 配置超出范围；请至少为宿主保留一个核心。");

    // A product that does not fit in 64 bits is too large by definition.
    const bool memoryFits = memoryGiB >= 2 &&
                            static_cast<std::uint64_t>(memoryGiB) <= UINT64_MAX / gib &&
                            static_cast<std::uint64_t>(memoryGiB) * gib <= hostMemory / 2;
    if (!memoryFits)
        throw SettingsError("内存至少 2 GB，且不能超过宿主内存的一半。");

    if (diskGiB < 20 || diskGiB > 512)
        throw SettingsError("磁盘容量必须在 20–512 GB 之间。");
}

std::string VMSettings::toJson() const
{
    json::OrderedJson object = {{"cpus", cpus}, {"memoryGiB", memoryGiB}, {"diskGiB", diskGiB}};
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
    VMSettings settings(json::requireInt64(object, "cpus"), json::requireInt64(object, "memoryGiB"),
                        json::requireInt64(object, "diskGiB"));
    settings.sharedFolder = json::optionalString(object, "sharedFolder");
    settings.sharedReadOnly = json::optionalBool(object, "sharedReadOnly");
    settings.microphone = json::optionalBool(object, "microphone");
    return settings;
}

} // namespace halcyon
