/*
 * Merges the built-in addresses and feed key with the values a caller's lookup supplies, then
 * refuses a result that breaks the rules. Checking happens after the merge, so a bad default fails
 * just as a bad override does. The variable names below serve both as lookup keys and in the error
 * text.
 */
#include "core/common/Deployment.h"

#include "core/common/Base64.h"
#include "core/common/DeploymentDefaults.h"
#include "core/common/Errors.h"
#include "core/common/HttpsUrl.h"

namespace halcyon {
namespace {

constexpr std::string_view serviceVariable = "KELDA_SERVICE_BASE_URL";
constexpr std::string_view templateVariable = "KELDA_TEMPLATE_BASE_URL";
constexpr std::string_view updateVariable = "KELDA_UPDATE_BASE_URL";
constexpr std::string_view keyVariable = "KELDA_FEED_PUBLIC_KEY";
constexpr std::string_view caFileVariable = "SSL_CERT_FILE";

[[noreturn]] void unusable(std::string_view variable, const std::string& value,
                           std::string_view rule)
{
    throw SettingsError("部署设置 " + std::string(variable) + " 无效（" + value + "）：" +
                        std::string(rule));
}

void requireHttps(std::string_view variable, const std::string& value)
{
    if (!isHttpsUrlWithHost(value))
        unusable(variable, value, "必须是带主机名的 https 地址。");
}

} // namespace

Deployment Deployment::defaults()
{
    // Values are matched to fields by position, so this order must follow the declaration; the
    // last two, caFile and channel, start empty.
    return {deployment_defaults::serviceBaseUrl,
            deployment_defaults::templateBaseUrl,
            deployment_defaults::updateBaseUrl,
            deployment_defaults::feedPublicKey,
            {},
            {}};
}

Deployment Deployment::withOverrides(const Lookup& lookup)
{
    Deployment deployment = defaults();
    const auto take = [&](std::string_view variable, std::string& field) {
        // Empty text counts as unset, so a variable set to nothing cannot blank out a default.
        if (auto value = lookup(variable); value && !value->empty())
            field = std::move(*value);
    };
    take(serviceVariable, deployment.serviceBaseUrl);
    take(templateVariable, deployment.templateBaseUrl);
    take(updateVariable, deployment.updateBaseUrl);
    take(keyVariable, deployment.feedPublicKey);
    if (auto caFile = lookup(caFileVariable); caFile && !caFile->empty())
        deployment.caFile = std::move(*caFile);
    deployment.validate();
    return deployment;
}

void Deployment::validate() const
{
    requireHttps(serviceVariable, serviceBaseUrl);
    requireHttps(templateVariable, templateBaseUrl);
    requireHttps(updateVariable, updateBaseUrl);
    if (!updateBaseUrl.ends_with("/updates/"))
        unusable(updateVariable, updateBaseUrl, "路径必须以 /updates/ 结尾。");
    // 32 bytes are 256 bits, which take 43 characters of six bits. The length test is needed as
    // well because decodeBase64Url also accepts the padded form of 44 characters.
    const auto key = decodeBase64Url(feedPublicKey);
    if (feedPublicKey.size() != 43 || !key || key->size() != 32)
        unusable(keyVariable, feedPublicKey, "必须是 32 字节、不带填充的 base64url 文本。");
}

} // namespace halcyon
