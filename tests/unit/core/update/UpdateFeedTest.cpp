/*
 * Signs release records with a test key and checks whether the feed reader offers them, passes
 * over them as too old or refuses them. The feed tests start from one valid record and change the
 * field in question, so a refusal can be put down to that field. The record is dumped to text, put
 * in a signed envelope and read with the matching public key. A wrong platform and a value out of
 * bounds have their own messages, while a missing or mistyped field gives the decoder's error. The
 * last test hashes files and needs no feed.
 */
#include "core/update/UpdateFeed.h"

#include "FeedSigning.h"
#include "core/common/Errors.h"
#include "core/common/Json.h"
#include "core/common/Sha256.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halcyon {
namespace {

using nlohmann::json;

// This record is offered when the running build is below 140. The unknown key shows that extra
// keys do no harm.
json validRelease()
{
    return {{"platform", std::string(UpdateFeed::platformIdentifier)},
            {"version", "1.4.0"},
            {"build", 140},
            {"url", "https://dl.example.cn/updates/app-140.zip"},
            {"sha256", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
            {"size", 123456789},
            {"notes", "修复若干问题"},
            {"published", 1765843200.5},
            {"unknown", "ignored"}};
}

class UpdateFeedTest : public ::testing::Test {
protected:
    test::FeedSigner signer;

    std::optional<UpdateRelease> newer(const json& release, std::int64_t currentBuild = 100)
    {
        return UpdateFeed::newer(signer.envelope(release.dump()), UpdateFeed::platformIdentifier,
                                 currentBuild, signer.publicKey);
    }

    std::string refusal(const json& release)
    {
        try {
            newer(release);
        } catch (const ServiceError& error) {
            return error.message();
        }
        // Also reached when the record is valid but not newer, since the result of newer is
        // dropped here.
        return "no error";
    }
};

TEST_F(UpdateFeedTest, ABundleForAnotherSystemOrProcessorIsIgnored)
{
    EXPECT_TRUE(UpdateFeed::platformIdentifier == "linux-x86_64" ||
                UpdateFeed::platformIdentifier == "linux-aarch64");
    for (const char* other : {"linux-x86_64", "linux-aarch64", "macos-arm64", "linux", ""}) {
        if (other == UpdateFeed::platformIdentifier)
            continue;
        json release = validRelease();
        release["platform"] = other;
        EXPECT_EQ(refusal(release), "更新信息平台不符，已忽略。") << other;
    }
}

TEST_F(UpdateFeedTest, ReturnsOnlyANewerBuild)
{
    const auto release = newer(validRelease(), 139);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.4.0");
    EXPECT_EQ(release->build, 140);
    EXPECT_EQ(release->notes, "修复若干问题");
    EXPECT_EQ(release->published, 1765843200.5);
    // The running build must be strictly lower: 140 is offered to 139, but not to 140 or 141.
    EXPECT_FALSE(newer(validRelease(), 140));
    EXPECT_FALSE(newer(validRelease(), 141));
    EXPECT_TRUE(newer(validRelease(), 0)); // a build without a build number
}

TEST_F(UpdateFeedTest, ChecksEveryFieldBound)
{
    const std::string invalid = "更新信息字段无效，已忽略。";
    const std::string digest(64, 'a');
    // Bounds are tried on both sides: a size of 2000000000 passes and one more fails; 64
    // lower-case hex digits pass, while 63, 65 or a capital F fail. Builds 0 and -5 must give the
    // field error although both are below the running build of 100, so the fields are checked
    // before the builds are compared.
    struct Case {
        const char* key;
        json value;
        bool accepted;
    } cases[] = {
        {"url", "http://dl.example.cn/a.zip", false},
        {"url", "https:///a.zip", false},
        {"url", "https://", false},
        {"url", "not a url", false},
        {"url", "HTTPS://dl.example.cn/a.zip", false},
        {"url", "https://dl.example.cn:8443/a.zip?x=1", true},
        {"sha256", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF", false},
        {"sha256", digest.substr(0, 63), false},
        {"sha256", digest + "a", false},
        {"sha256", std::string(63, 'a') + "g", false},
        {"sha256", digest, true},
        {"size", 2000000000, true},
        {"size", 2000000001, false},
        {"size", 0, false},
        {"size", -1, false},
        {"size", 1, true},
        {"build", 0, false},
        {"build", -5, false},
        {"version", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        json release = validRelease();
        release[c.key] = c.value;
        if (c.accepted) {
            EXPECT_TRUE(newer(release));
        } else {
            EXPECT_EQ(refusal(release), invalid);
        }
    }
}

TEST_F(UpdateFeedTest, PassesOnTheDecodersErrorForAMalformedRelease)
{
    for (const char* key :
         {"platform", "version", "build", "url", "sha256", "size", "notes", "published"}) {
        SCOPED_TRACE(key);
        json release = validRelease();
        release.erase(key);
        // The name is written out from halcyon because plain json means nlohmann's type here.
        EXPECT_THROW(newer(release), halcyon::json::DecodingError);
        release = validRelease();
        // An array is the wrong type for all eight keys. Even platform must fail as a decoding
        // error, so decoding comes before the platform check.
        release[key] = json::array();
        EXPECT_THROW(newer(release), halcyon::json::DecodingError);
    }
    // The signature is good, so the text reaches the parser and fails there, before platform or
    // build can matter.
    EXPECT_THROW(UpdateFeed::newer(signer.envelope("not json"), "macos-arm64", 1, signer.publicKey),
                 nlohmann::json::parse_error);
}

TEST_F(UpdateFeedTest, WritesAReleaseWithTheSameKeys)
{
    const auto release = newer(validRelease());
    ASSERT_TRUE(release);
    EXPECT_EQ(UpdateRelease::fromJson(release->toJson()), *release);
}

TEST(UpdateFeedDigestTest, HashesFilesInLowerCaseHex)
{
    const test::TemporaryDirectory folder;
    test::writeText(folder / "empty", "");
    EXPECT_EQ(UpdateFeed::sha256Hex(folder / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 3145733 bytes, five more than three whole MiB, so a reader working in 1 MiB blocks has a
    // short last one to hash.
    std::string big(3 * 1048576 + 5, 'q');
    test::writeText(folder / "big", big);
    EXPECT_EQ(UpdateFeed::sha256Hex(folder / "big"), sha256Hex(big));
    EXPECT_THROW(UpdateFeed::sha256Hex(folder / "missing"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace halcyon
