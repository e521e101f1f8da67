#pragma once

#include "platform/net/TokenStore.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halcyon::platform {

// Where a token was found or put, for the one line that says so.
struct TokenLocation {
    bool keyring = false;
    std::filesystem::path file; // when not in the keyring
    // Why the keyring, which answered, was passed over; empty when it was not asked.
    std::string keyringRefusal;

    // "桌面钥匙环", or "文件 PATH", then "；桌面钥匙环不可用：" and why when it refused.
    std::string describe() const;
};

// The desktop keyring while one answers and can do what is asked, else the private file; asked
// again at each call, so that a keyring that comes up or is unlocked later is used from then on.
// The file holds a token only while the last one saved went there (a save to the keyring removes
// it), so it is read first: a token saved while the keyring was locked wins over an older one in
// the keyring.
class DesktopTokenStore final : public TokenStore {
public:
    enum class Keyring {
        whenItAnswers,
        never // the file alone, as chosen by the user
    };
    explicit DesktopTokenStore(std::filesystem::path file,
                               Keyring keyring = Keyring::whenItAnswers);

    struct Found {
        std::optional<std::string> token;
        TokenLocation location;
    };
    Found find();
    TokenLocation store(const std::string& token);

    std::optional<std::string> load() override { return find().token; }
    void save(const std::string& token) override { store(token); }
    // Forgets the token in both places. A keyring that cannot remove its copy (locked) is an
    // error: that token would come back once it is unlocked.
    void remove() override;

private:
    bool keyringAnswers() const;

    std::filesystem::path file_;
    Keyring keyring_;
};

// A DesktopTokenStore on the file in the user's config folder.
std::unique_ptr<TokenStore> makeTokenStore();

} // namespace halcyon::platform
