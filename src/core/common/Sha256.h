#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace halcyon {

// Incremental SHA-256 (OpenSSL, which uses the CPU's SHA instructions where present).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t length);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // Ends the computation; the object may not be updated afterwards.
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Two lower-case hexadecimal digits per byte ("%02x"), no separator.
std::string hexString(const void* data, std::size_t length);
std::string hexString(const Sha256::Digest& digest);

// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// The digest of a file's contents as 64 lower-case hexadecimal digits, read in pieces of at
// most pieceBytes. Throws std::filesystem::filesystem_error if the file cannot be opened or read,
// and CancellationError between pieces once stop is requested.
std::string sha256HexOfFile(const std::filesystem::path& path, std::size_t pieceBytes,
                            const std::stop_token& stop = {});

} // namespace halcyon
