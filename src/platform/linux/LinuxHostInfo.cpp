#include "platform/linux/LinuxHostInfo.h"

#include "core/common/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t gib = 1ULL << 30;

std::optional<std::string> contentOf(const fs::path& path)
{
    try {
        return readFile(path);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

// A whole number in the given base, with nothing after it but white space.
std::optional<std::uint64_t> number(const std::string& text, int base)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, base);
    if (end == start || errno != 0 || text.find('-') != std::string::npos)
        return std::nullopt;
    for (; *end != '\0'; ++end) {
        if (*end != '\n' && *end != ' ' && *end != '\t')
            return std::nullopt;
    }
    return value;
}

bool isMemoryBlock(const std::string& name)
{
    constexpr std::string_view prefix = "memory";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// Online blocks times the block size; nothing when sysfs has no memory blocks to tell.
std::optional<std::uint64_t> onlineBlockMemory(const fs::path& root)
{
    const auto sizeText = contentOf(root / "block_size_bytes");
    const auto blockSize = sizeText ? number(*sizeText, 16) : std::nullopt;
    if (!blockSize || *blockSize == 0)
        return std::nullopt;
    std::uint64_t online = 0;
    std::error_code error;
    for (fs::directory_iterator entries(root, error), end; !error && entries != end;
         entries.increment(error)) {
        if (!isMemoryBlock(entries->path().filename().string()))
            continue;
        // "online" is 1 or 0; a block without it (it cannot be taken offline) counts by its
        // state.
        if (const auto flag = contentOf(entries->path() / "online"))
            online += number(*flag, 10) == 1u ? 1 : 0;
        else if (const auto state = contentOf(entries->path() / "state"))
            online += state->rfind("online", 0) == 0 ? 1 : 0;
    }
    if (error || online == 0)
        return std::nullopt;
    return online * *blockSize;
}

// MemTotal rounded up to a whole GiB; nothing when it cannot be read.
std::optional<std::uint64_t> roundedMemTotal(const fs::path& meminfo)
{
    const auto text = contentOf(meminfo);
    if (!text)
        return std::nullopt;
    constexpr std::string_view key = "MemTotal:";
    std::size_t at = 0;
    while (at < text->size() && text->compare(at, key.size(), key) != 0) {
        at = text->find('\n', at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    if (at >= text->size())
        return std::nullopt;
    const std::size_t lineEnd = text->find('\n', at);
    std::string line = text->substr(at + key.size(), lineEnd - at - key.size());
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, " kB") == 0)
        line.resize(line.size() - 3);
    const auto kib = number(line, 10);
    if (!kib || *kib == 0 || *kib > UINT64_MAX / 1024 - gib)
        return std::nullopt;
    return (*kib * 1024 + gib - 1) / gib * gib;
}

} // namespace

LinuxHostInfo::LinuxHostInfo(fs::path memoryBlocks, fs::path meminfo)
    : memoryBlocks_(std::move(memoryBlocks))
    , meminfo_(std::move(meminfo))
{}

std::int64_t LinuxHostInfo::logicalProcessors() const
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? count : 1;
}

std::uint64_t LinuxHostInfo::physicalMemory() const
{
    const auto counted = roundedMemTotal(meminfo_);
    const auto blocks = onlineBlockMemory(memoryBlocks_);
    // Never below the kernel's own count: a block list that misses memory is no better.
    if (blocks && (!counted || *blocks >= *counted))
        return *blocks;
    return counted.value_or(0);
}

} // namespace halcyon::platform
