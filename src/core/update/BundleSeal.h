#pragma once

#include "core/common/Errors.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace halcyon::BundleSeal {

// The seal of an application bundle: a signed envelope (the feed key's Ed25519 scheme) over the
// sorted inventory of every entry below the bundle folder except the seal itself. It stands in
// for a code signature: an installed update must be exactly what was published.
inline constexpr std::string_view sealPath = "Contents/seal";

// One entry of a bundle. Directories have size 0 and no digest; links carry their target and
// no digest; files their size and SHA-256.
struct Entry {
    enum class Type { file, directory, link };
    std::string path; // relative to the bundle folder, "/"-separated
    Type type = Type::file;
    std::uint32_t mode = 0; // permission bits (07777)
    std::uint64_t size = 0;
    std::string sha256;
    std::string target;

    bool operator==(const Entry&) const = default;
};

// Why a bundle cannot be sealed or does not match its seal. Its message names the entry.
class SealError final : public MessageError {
public:
    using MessageError::MessageError;
};

// Every entry of bundle, sorted bytewise by path. Throws SealError when bundle is not a real
// folder (a link to one included), for an entry that is neither file, folder nor link, a file
// with more than one name (hard link), or for a
// link that leads out of the bundle (through every link on its way); CancellationError when
// stop is requested (looked at between entries and between pieces of a file); file system
// errors pass.
std::vector<Entry> inventory(const std::filesystem::path& bundle, const std::stop_token& stop = {});

// The signed text of an inventory, and its reverse (SealError when text is not one).
std::string payload(const std::vector<Entry>& entries);
std::vector<Entry> entriesOf(std::string_view payload);

// Writes bundle's seal, signed with the raw 32-byte private key (mode 0644, atomically).
void write(const std::filesystem::path& bundle, std::string_view privateKey);

// Checks bundle against its seal under the base64url public key: a missing seal, a bad
// signature, a missing, changed or extra entry, or a link leaving the bundle throws SealError.
void verify(const std::filesystem::path& bundle, std::string_view publicKey,
            const std::stop_token& stop = {});

} // namespace halcyon::BundleSeal
