/*
 * Checks how a deployment's settings are formed from built-in defaults and named variables. The
 * tests pass a lookup function backed by a map instead of touching the process environment, so
 * they cannot disturb one another. Accepted values are compared field by field, and refused ones
 * through the text of the error.
 */
#include "core/common/Deployment.h"

#include "core/common/Errors.h"

#include <gtest/gtest.h>
#include <map>

namespace halcyon {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

Deployment::Lookup lookupIn(Variables variables)
{
    // The function owns its copy of the map, so it stays valid after the caller's variables are
    // gone.
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        // A variable set to "" comes back as an empty string, not as nullopt, so the code under
        // test sees the difference between empty and unset.
        return found->second;
    };
}

// The message of the error withOverrides throws, or "no error".
std::string refusal(const Variables& variables)
{
    try {
        // Only a SettingsError counts as a refusal; another exception type escapes and fails the
        // test.
        Deployment::withOverrides(lookupIn(variables));
    } catch (const SettingsError& error) {
        return error.message();
    }
    return "no error";
}

TEST(DeploymentTest, TheBuildDefaultsAreValid)
{
    EXPECT_NO_THROW(Deployment::defaults().validate());
    EXPECT_EQ(Deployment::withOverrides(lookupIn({})), Deployment::defaults());
}

TEST(DeploymentTest, SetVariablesReplaceTheirDefaultsAndEmptyOnesKeepThem)
{
    // The empty update URL must leave the default in place while its neighbours are replaced.
    const Deployment deployment = Deployment::withOverrides(
        lookupIn({{"KELDA_SERVICE_BASE_URL", "https://127.0.0.1:8443"},
                  {"KELDA_TEMPLATE_BASE_URL", "https://staging.example.cn/templates/"},
                  {"KELDA_UPDATE_BASE_URL", ""},
                  {"KELDA_FEED_PUBLIC_KEY", std::string(43, 'A')},
                  {"SSL_CERT_FILE", "/run/dev/ca.pem"}}));
    EXPECT_EQ(deployment.serviceBaseUrl, "https://127.0.0.1:8443");
    EXPECT_EQ(deployment.templateBaseUrl, "https://staging.example.cn/templates/");
    EXPECT_EQ(deployment.updateBaseUrl, Deployment::defaults().updateBaseUrl);
    EXPECT_EQ(deployment.feedPublicKey, std::string(43, 'A'));
    EXPECT_EQ(deployment.caFile, "/run/dev/ca.pem");
    EXPECT_TRUE(Deployment::defaults().caFile.empty()); // the system store
}

TEST(DeploymentTest, AnUnusableValueIsRefusedNamingItsVariable)
{
    const struct {
        const char* variable;
        std::string value;
    } cases[] = {
        {"KELDA_SERVICE_BASE_URL", "http://api.example.cn"},
        {"KELDA_TEMPLATE_BASE_URL", "ftp://dl.example.cn/templates/"},
        {"KELDA_UPDATE_BASE_URL", "https://"},
        {"KELDA_UPDATE_BASE_URL", "dl.example.cn/updates/"},
        {"KELDA_UPDATE_BASE_URL", "https://dl.example.cn/other/"},
        {"KELDA_FEED_PUBLIC_KEY", std::string(42, 'A')},
        {"KELDA_FEED_PUBLIC_KEY", std::string(44, 'A')},
        {"KELDA_FEED_PUBLIC_KEY", std::string(42, 'A') + "*"},
    };
    for (const auto& bad : cases) {
        // If the value were accepted, the message would be "no error", which holds neither the
        // name nor the value, so both checks would fail.
        const std::string message = refusal({{bad.variable, bad.value}});
        EXPECT_NE(message.find(bad.variable), std::string::npos) << message;
        EXPECT_NE(message.find(bad.value), std::string::npos) << message;
    }
}

} // namespace
} // namespace halcyon
