#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace halcyon::x509 {

struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
struct CertificateFree {
    void operator()(X509* certificate) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A new ECDSA P-256 key.
Key newKey();

// What a certificate says. Without an issuer it is self-signed by key.
struct CertificateRequest {
    EVP_PKEY* key = nullptr;
    std::string commonName{};
    X509* issuer = nullptr;
    EVP_PKEY* issuerKey = nullptr;
    bool authority = false;        // a CA (key usage: signing certificates) or a TLS server
    std::string subjectAltNames{}; // servers only, e.g. "DNS:localhost,IP:127.0.0.1"
    long notBeforeDays = 0;        // validity, in days from now (the start an hour earlier)
    long notAfterDays = 1;
};

// Throws std::runtime_error when OpenSSL fails.
Certificate makeCertificate(const CertificateRequest& request);

std::string pemOf(X509* certificate);
std::string pemOf(EVP_PKEY* key); // unencrypted PKCS#8

// Throw std::runtime_error for text that holds no certificate or key.
Certificate certificateFromPem(std::string_view pem);
Key keyFromPem(std::string_view pem);

// Whether certificate is still valid seconds from now.
bool validFor(X509* certificate, long seconds);

} // namespace halcyon::x509
