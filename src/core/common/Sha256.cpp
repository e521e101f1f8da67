/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and prints them as hexadecimal.
 * Construction starts the digest, update feeds it piece by piece and finish ends it; the helpers
 * for a string and for a file run that whole sequence. A failing OpenSSL call surfaces as an
 * exception.
 */
#include "core/common/Sha256.h"

#include "core/common/CancellationError.h"
#include "core/common/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace halcyon {

// Owns the OpenSSL context. When the Sha256 constructor throws, context_ is already built, so the
// context is still freed; freeing null does nothing.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256()
    : context_(std::make_unique<Context>())
{
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defaulted here, where Context is complete, as unique_ptr needs in order to delete it. A
// moved-from object has no context left and may only be assigned to or destroyed.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t length)
{
    if (length != 0 && EVP_DigestUpdate(context_->md, data, length) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

Sha256::Digest Sha256::finish()
{
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    return digest;
}

std::string hexString(const void* data, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xa7 gives "a7".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xf];
    }
    return text;
}

std::string hexString(const Sha256::Digest& digest)
{
    return hexString(digest.data(), digest.size());
}

std::string sha256Hex(std::string_view data)
{
    Sha256 sha;
    sha.update(data);
    return hexString(sha.finish());
}

// pieceBytes must be above zero: a read into an empty buffer returns 0, which the loop takes for
// the end of the file.
std::string sha256HexOfFile(const std::filesystem::path& path, std::size_t pieceBytes,
                            const std::stop_token& stop)
{
    const auto fail = [&](const char* operation, int errorNumber) {
        throwFileError(operation, path, errorNumber);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        fail("open", errno);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL); // a hint only; failure is harmless
    std::vector<std::uint8_t> buffer(pieceBytes);
    Sha256 sha;
    for (;;) {
        // Checked before each read, one retried after EINTR included, so a stop requested up front
        // throws even for an empty file.
        if (stop.stop_requested())
            throw CancellationError();
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", errno);
        }
        if (n == 0)
            break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return hexString(sha.finish());
}

} // namespace halcyon
