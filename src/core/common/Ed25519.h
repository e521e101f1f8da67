#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halcyon::ed25519 {

// Raw key sizes in bytes.
constexpr std::size_t publicKeyBytes = 32;
constexpr std::size_t privateKeyBytes = 32;
constexpr std::size_t signatureBytes = 64;

// Whether signature is a valid Ed25519 signature of message under the raw 32-byte public key.
// A key or signature of the wrong size is simply not valid.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// A new key pair: the raw 32-byte private key (seed) and its raw 32-byte public key.
struct KeyPair {
    std::string privateKey;
    std::string publicKey;
};
KeyPair generate();

// The raw public key that belongs to a raw private key. Throws std::invalid_argument for a
// private key of the wrong size.
std::string publicKeyOf(std::string_view privateKey);

// The 64-byte signature of message. Throws std::invalid_argument for a bad private key.
std::string sign(std::string_view privateKey, std::string_view message);

// Private keys on disk are PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----"), readable by openssl(1).
std::string privateKeyToPem(std::string_view privateKey);
// Throws std::invalid_argument if pem holds no Ed25519 private key.
std::string privateKeyFromPem(std::string_view pem);

} // namespace halcyon::ed25519
