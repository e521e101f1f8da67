/*
 * Checks that a feed address is the base, the platform and the channel's file joined, with
 * test.json for the exact word test and stable.json otherwise.
 */
#include "core/feed/FeedUrl.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

TEST(FeedUrlTest, OnlyTheChannelWordTestSelectsTheTestFeed)
{
    const std::string base = "https://dl.example.cn/templates/";
    EXPECT_EQ(feedUrl(base, "linux-arm64", "test"),
              "https://dl.example.cn/templates/linux-arm64/test.json");
    // Other capitals, a trailing space or an empty word fall back to stable.
    for (const char* channel : {"stable", "", "Test", "TEST", "beta", "test "}) {
        EXPECT_EQ(feedUrl(base, "linux-arm64", channel),
                  "https://dl.example.cn/templates/linux-arm64/stable.json")
            << channel;
    }
    EXPECT_EQ(feedUrl("https://u.example.cn/updates/", "linux-x86_64", "test"),
              "https://u.example.cn/updates/linux-x86_64/test.json");
}

} // namespace
} // namespace halcyon
