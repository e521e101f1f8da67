#pragma once

#include <filesystem>
#include <string>

namespace halcyon::devservice {

// What the service keeps in its data folder, made on first start: a certificate authority and
// a server certificate for 127.0.0.1 and localhost, the Ed25519 key that signs the feeds, and
// the bearer token the node endpoint expects. Folders 0700, keys and the token 0600.
//
//   ca.pem, ca-key.pem           the authority (clients trust ca.pem through SSL_CERT_FILE)
//   server.pem, server-key.pem   the TLS certificate, made again when it nears its end
//   feed-key.pem                 the feed signing key (PKCS#8 PEM)
//   token                        the access token
struct ServiceData {
    std::filesystem::path folder;
    std::filesystem::path authorityFile;
    std::string serverCertificatePem;
    std::string serverKeyPem;
    std::string feedPrivateKey; // raw 32 bytes
    std::string feedPublicKey;  // 43 characters of unpadded base64url
    std::string token;

    // Reads the folder, making whatever is missing. Throws the file system's error, or
    // std::runtime_error for a file that holds no key or certificate.
    static ServiceData openOrCreate(const std::filesystem::path& folder);

    // $XDG_DATA_HOME/KeldaHalcyon/devservice.
    static std::filesystem::path defaultFolder();
};

} // namespace halcyon::devservice
