#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace halcyon {

// The download self-check's progress lines: one each time the tens digit of the percentage
// changes, carrying the percentage as it is ("  12%"); nothing below 10 %.
class DownloadProgressSteps {
public:
    // The line to print for this progress call, if any.
    std::optional<std::string> line(std::int64_t done, std::int64_t total)
    {
        const std::int64_t percent = done * 100 / std::max<std::int64_t>(total, 1);
        if (percent / 10 == last_ / 10) // -1 / 10 truncates to 0
            return std::nullopt;
        last_ = percent;
        return "  " + std::to_string(percent) + "%";
    }

private:
    std::int64_t last_ = -1;
};

} // namespace halcyon
