#include "core/common/Ed25519.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace halcyon::ed25519 {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

Key privateKeyObject(std::string_view privateKey)
{
    if (privateKey.size() != privateKeyBytes)
        throw std::invalid_argument("an Ed25519 private key has 32 bytes");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(privateKey),
                                         privateKey.size()));
    if (!key)
        throw std::invalid_argument("not an Ed25519 private key");
    return key;
}

} // namespace

bool verify(std::string_view publicKey, std::string_view message, std::string_view signature)
{
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes)
        return false;
    const Key key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
    const Context context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message),
                            message.size()) == 1;
}

KeyPair generate()
{
    EVP_PKEY* raw = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    const Key key(raw);
    KeyPair pair;
    pair.privateKey.resize(privateKeyBytes);
    pair.publicKey.resize(publicKeyBytes);
    std::size_t privateLength = pair.privateKey.size();
    std::size_t publicLength = pair.publicKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(),
                                     reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                                     &privateLength) != 1 ||
        EVP_PKEY_get_raw_public_key(
            key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()), &publicLength) != 1)
        throw std::runtime_error("Ed25519 key export failed");
    return pair;
}

std::string publicKeyOf(std::string_view privateKey)
{
    const Key key = privateKeyObject(privateKey);
    std::string publicKey(publicKeyBytes, '\0');
    std::size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                    &length) != 1)
        throw std::runtime_error("Ed25519 key export failed");
    return publicKey;
}

std::string sign(std::string_view privateKey, std::string_view message)
{
    const Key key = privateKeyObject(privateKey);
    const Context context(EVP_MD_CTX_new());
    std::string signature(signatureBytes, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(message), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string privateKeyToPem(std::string_view privateKey)
{
    const Key key = privateKeyObject(privateKey);
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("Ed25519 key export failed");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string privateKeyFromPem(std::string_view pem)
{
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("not an Ed25519 private key");
    std::string privateKey(privateKeyBytes, '\0');
    std::size_t length = privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(privateKey.data()),
                                     &length) != 1 ||
        length != privateKeyBytes)
        throw std::invalid_argument("not an Ed25519 private key");
    return privateKey;
}

} // namespace halcyon::ed25519
