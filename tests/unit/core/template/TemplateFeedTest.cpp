#include "core/template/TemplateFeed.h"

#include "../update/FeedSigning.h"
#include "core/common/Errors.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halcyon {
namespace {

using nlohmann::json;

json validManifest()
{
    // The two digests use different letters, so swapping them would show. The disk size, 20 × 2^30
    // bytes, does not fit in 32 bits, which guards against a narrower integer type.
    return json::parse(R"({"format":"vela-template-v1","architecture":"arm64",
        "archive_sha256":")" +
                       std::string(64, 'a') + R"(","disk_sha256":")" + std::string(64, 'b') +
                       R"(","disk_bytes":21474836480})");
}

json validFeed()
{
    return {{"platform", "linux-arm64"},
            {"version", "2026.12"},
            {"url", "https://dl.example.cn/templates/2026.12/disk.raw.gz"},
            {"size", 1460000000},
            {"notes", "新模板"},
            {"manifest", validManifest()}};
}

class TemplateFeedTest : public ::testing::Test {
protected:
    test::FeedSigner signer;

    TemplateRelease verify(const std::string& payload)
    {
        return TemplateFeed::verify(signer.envelope(payload), TemplateFeed::platformIdentifier,
                                    signer.publicKey);
    }

    // Returns the refusal's message, or "no error" if the payload was accepted. Exceptions other
    // than ServiceError are not caught and fail the test.
    std::string refusal(const std::string& payload)
    {
        try {
            verify(payload);
        } catch (const ServiceError& error) {
            return error.message();
        }
        return "no error";
    }
};

TEST_F(TemplateFeedTest, ReturnsTheReleaseWithItsManifestInSortedPrettyForm)
{
    json feed = validFeed();
    feed["manifest"]["zz_builder"] = "ci-7";
    // Keys deliberately out of order in the payload's text.
    const std::string payload =
        R"({"manifest":{"disk_bytes":21474836480,"zz_builder":"ci-7","format":"vela-template-v1",)"
        R"("disk_sha256":")" +
        std::string(64, 'b') + R"(","architecture":"arm64","archive_sha256":")" +
        std::string(64, 'a') +
        R"("},"url":"https://dl.example.cn/templates/2026.12/disk.raw.gz","size":1460000000,)"
        R"("version":"2026.12","platform":"linux-arm64","notes":"新模板","other":1})";
    const TemplateRelease release = verify(payload);
    EXPECT_EQ(release.platform, "linux-arm64");
    EXPECT_EQ(release.version, "2026.12");
    EXPECT_EQ(release.size, 1460000000);
    EXPECT_EQ(release.notes, "新模板");
    EXPECT_EQ(release.manifest.diskBytes, 21474836480u);
    EXPECT_EQ(release.manifestJSON, "{\n"
                                    "  \"architecture\": \"arm64\",\n"
                                    "  \"archive_sha256\": \"" +
                                        std::string(64, 'a') +
                                        "\",\n"
                                        "  \"disk_bytes\": 21474836480,\n"
                                        "  \"disk_sha256\": \"" +
                                        std::string(64, 'b') +
                                        "\",\n"
                                        "  \"format\": \"vela-template-v1\",\n"
                                        "  \"zz_builder\": \"ci-7\"\n"
                                        "}");
}

TEST_F(TemplateFeedTest, TakesMissingOrNonTextNotesAsEmpty)
{
    // Notes are the one lenient field: neither absence nor a number makes the feed invalid.
    json feed = validFeed();
    feed.erase("notes");
    EXPECT_EQ(verify(feed.dump()).notes, "");
    feed["notes"] = 42;
    EXPECT_EQ(verify(feed.dump()).notes, "");
}

TEST_F(TemplateFeedTest, RefusesAForeignSignatureBeforeLookingAtAnyField)
{
    const test::FeedSigner other;
    try {
        TemplateFeed::verify(other.envelope("not even json"), "linux-arm64", signer.publicKey);
        ADD_FAILURE() << "accepted";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), "模板信息签名无效，已忽略。");
    }
    // Padded envelopes verify as well.
    EXPECT_NO_THROW(TemplateFeed::verify(signer.envelope(validFeed().dump(), true), "linux-arm64",
                                         signer.publicKey));
}

TEST_F(TemplateFeedTest, RefusesMalformedPayloads)
{
    const std::string invalid = "模板信息格式无效。";
    EXPECT_EQ(refusal("not json"), invalid);
    EXPECT_EQ(refusal("[1,2]"), invalid);
    for (const char* key : {"platform", "version", "url", "size", "manifest"}) {
        SCOPED_TRACE(key);
        json feed = validFeed();
        feed.erase(key);
        EXPECT_EQ(refusal(feed.dump()), invalid);
        // Puts the erased key back with a wrong type: text for size, a number for the others. The
        // comparison goes through std::string because comparing two const char* values would
        // compare addresses.
        feed[key] = key == std::string("size") ? json("12") : json(12);
        EXPECT_EQ(refusal(feed.dump()), invalid);
    }
    for (const char* key :
         {"format", "architecture", "archive_sha256", "disk_sha256", "disk_bytes"}) {
        SCOPED_TRACE(key);
        json feed = validFeed();
        feed["manifest"].erase(key);
        EXPECT_EQ(refusal(feed.dump()), invalid);
    }
    json feed = validFeed();
    // A negative disk size counts as a malformed payload, not as a field out of range.
    feed["manifest"]["disk_bytes"] = -1;
    EXPECT_EQ(refusal(feed.dump()), invalid);
}

TEST_F(TemplateFeedTest, RefusesAnotherPlatform)
{
    json feed = validFeed();
    feed["platform"] = "macos-arm64";
    EXPECT_EQ(refusal(feed.dump()), "模板信息平台不符。");
}

TEST_F(TemplateFeedTest, ChecksEveryFieldBound)
{
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool accepted;
    } cases[] = {
        {"size at the limit", [](json& f) { f["size"] = 20000000000; }, true},
        {"size past the limit", [](json& f) { f["size"] = 20000000001; }, false},
        {"size zero", [](json& f) { f["size"] = 0; }, false},
        {"size one", [](json& f) { f["size"] = 1; }, true},
        {"http URL", [](json& f) { f["url"] = "http://dl.example.cn/disk.raw.gz"; }, false},
        {"URL without host", [](json& f) { f["url"] = "https:///disk.raw.gz"; }, false},
        {"not a URL", [](json& f) { f["url"] = "disk raw gz"; }, false},
        {"empty version", [](json& f) { f["version"] = ""; }, false},
        {"version that is a path", [](json& f) { f["version"] = "1/../../escape"; }, false},
        {"version with dots only", [](json& f) { f["version"] = ".."; }, true},
        {"other format", [](json& f) { f["manifest"]["format"] = "vela-template-v2"; }, false},
        {"x86_64 for linux-arm64", [](json& f) { f["manifest"]["architecture"] = "x86_64"; },
         false},
        {"short archive digest",
         [](json& f) { f["manifest"]["archive_sha256"] = std::string(63, 'a'); }, false},
        {"upper-case archive digest passes here; the importer refuses it",
         [](json& f) { f["manifest"]["archive_sha256"] = std::string(64, 'A'); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json feed = validFeed();
        c.change(feed);
        if (c.accepted) {
            EXPECT_EQ(refusal(feed.dump()), "no error");
        } else {
            EXPECT_EQ(refusal(feed.dump()), "模板信息字段无效。");
        }
    }
}

TEST_F(TemplateFeedTest, ExpectsX86ManifestsForOtherPlatforms)
{
    // The template is an arm64 disk whatever the host runs on, so its word is not the update
    // feed's.
    EXPECT_EQ(TemplateFeed::platformIdentifier, "linux-arm64");

    json feed = validFeed();
    feed["platform"] = "linux-x86_64";
    feed["manifest"]["architecture"] = "x86_64";
    const auto release =
        TemplateFeed::verify(signer.envelope(feed.dump()), "linux-x86_64", signer.publicKey);
    EXPECT_EQ(release.manifest.architecture, "x86_64");
}

} // namespace
} // namespace halcyon
