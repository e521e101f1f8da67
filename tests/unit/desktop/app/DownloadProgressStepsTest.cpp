/*
 * Checks that download progress yields a line only when another ten percent is reached, and copes
 * with a total of zero.
 */
#include "desktop/app/DownloadProgressSteps.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

TEST(DownloadProgressSteps, PrintsOnlyWhenTheTensDigitChanges)
{
    DownloadProgressSteps steps;
    std::vector<std::string> printed;
    for (const std::int64_t percent : {0, 5, 9, 12, 15, 23, 100})
        if (const auto line = steps.line(percent * 1000, 100000))
            printed.push_back(*line);
    // 0, 5 and 9 print nothing because the tens digit starts at 0; 15 is silent after 12.
    EXPECT_EQ(printed, (std::vector<std::string>{"  12%", "  23%", "  100%"}));
}

TEST(DownloadProgressSteps, ATotalOfZeroDividesByOne)
{
    DownloadProgressSteps steps;
    EXPECT_EQ(steps.line(0, 0), std::nullopt);
    EXPECT_EQ(steps.line(1, 0), std::optional<std::string>("  100%"));
}

} // namespace
} // namespace halcyon
