/*
 * Chooses between the keyring and the file on each call and reports the place along with the
 * result. Reading tries the file first, writing tries the keyring first, and removal covers both.
 * When reading or writing meets a KeyringError, the location names the file and carries the
 * error's message; on removal the error reaches the caller.
 */
#include "platform/linux/net/DesktopTokenStore.h"

#include "platform/linux/net/FileTokenStore.h"
#include "platform/linux/net/SecretServiceTokenStore.h"

namespace halcyon::platform {

std::string TokenLocation::describe() const
{
    if (keyring)
        return "桌面钥匙环";
    std::string text = "文件 " + file.string();
    if (!keyringRefusal.empty())
        text += "；桌面钥匙环不可用：" + keyringRefusal;
    return text;
}

DesktopTokenStore::DesktopTokenStore(std::filesystem::path file, Keyring keyring)
    : file_(std::move(file))
    , keyring_(keyring)
{}

bool DesktopTokenStore::keyringAnswers() const
{
    // The setting is tested first, so with Keyring::never the keyring is not even asked whether it
    // is available.
    return keyring_ == Keyring::whenItAnswers && SecretServiceTokenStore::isAvailable();
}

DesktopTokenStore::Found DesktopTokenStore::find()
{
    FileTokenStore file(file_);
    if (auto token = file.load())
        return {std::move(token), {.keyring = false, .file = file_, .keyringRefusal = {}}};
    if (!keyringAnswers())
        return {std::nullopt, {.keyring = false, .file = file_, .keyringRefusal = {}}};
    try {
        return {SecretServiceTokenStore().load(),
                {.keyring = true, .file = {}, .keyringRefusal = {}}};
    } catch (const KeyringError& error) {
        // A keyring that refuses gives no token, just as an empty one would; only keyringRefusal
        // tells the two apart.
        return {std::nullopt, {.keyring = false, .file = file_, .keyringRefusal = error.what()}};
    }
}

TokenLocation DesktopTokenStore::store(const std::string& token)
{
    FileTokenStore file(file_);
    std::string refusal;
    if (keyringAnswers()) {
        try {
            SecretServiceTokenStore().save(token);
            // This must follow the save: if the keyring throws, the file's token is still there.
            // Left behind after a successful save, it would win over the new token in find.
            file.remove();
            return {.keyring = true, .file = {}, .keyringRefusal = {}};
        } catch (const KeyringError& error) {
            refusal = error.what();
        }
    }
    // Reached when the keyring does not answer, with refusal empty, or when it threw, with the
    // reason in refusal.
    file.save(token);
    return {.keyring = false, .file = file_, .keyringRefusal = refusal};
}

void DesktopTokenStore::remove()
{
    // The file goes first, so its copy is gone even if the keyring then throws.
    FileTokenStore(file_).remove();
    if (keyringAnswers())
        SecretServiceTokenStore().remove();
}

std::unique_ptr<TokenStore> makeTokenStore()
{
    return std::make_unique<DesktopTokenStore>(FileTokenStore::defaultPath());
}

} // namespace halcyon::platform
