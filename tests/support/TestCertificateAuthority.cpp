#include "support/TestCertificateAuthority.h"

#include "support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Pkey newKey()
{
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for key, signed by issuerKey (issuer null: self-signed), valid from
// notBeforeDays to notAfterDays relative to now.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority, const char* subjectAltName,
                            long notBeforeDays, long notAfterDays)
{
    static long serial = 1;
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBeforeDays * 86400 - 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfterDays * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    check(X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "X509_sign");
    return certificate;
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePemOf(X509* certificate)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

std::string keyPemOf(EVP_PKEY* key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

} // namespace

struct TestCertificateAuthority::Keys {
    Pkey key = newKey();
    Certificate certificate =
        makeCertificate(key.get(), "Halcyon Test CA", nullptr, nullptr, true, nullptr, 0, 2);
    std::string pem = certificatePemOf(certificate.get());
    // A second authority nobody trusts, for the unknown-issuer certificate.
    Pkey strangerKey = newKey();
    Certificate stranger =
        makeCertificate(strangerKey.get(), "Stranger CA", nullptr, nullptr, true, nullptr, 0, 2);
};

TestCertificateAuthority::TestCertificateAuthority()
    : keys_(std::make_unique<Keys>())
{}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const std::string& TestCertificateAuthority::certificatePem() const
{
    return keys_->pem;
}

TestCertificate TestCertificateAuthority::issueServerCertificate(CertificateProblem problem) const
{
    Pkey key = newKey();
    X509* issuer = keys_->certificate.get();
    EVP_PKEY* issuerKey = keys_->key.get();
    const char* names = "DNS:localhost,IP:127.0.0.1";
    long notBefore = 0;
    long notAfter = 1;
    switch (problem) {
    case CertificateProblem::none:
        break;
    case CertificateProblem::expired:
        notBefore = -3;
        notAfter = -1;
        break;
    case CertificateProblem::notYetValid:
        notBefore = 1;
        notAfter = 3;
        break;
    case CertificateProblem::unknownIssuer:
        issuer = keys_->stranger.get();
        issuerKey = keys_->strangerKey.get();
        break;
    case CertificateProblem::wrongHost:
        names = "DNS:wrong.invalid";
        break;
    }
    Certificate certificate = makeCertificate(key.get(), "127.0.0.1", issuer, issuerKey, false,
                                              names, notBefore, notAfter);
    return {certificatePemOf(certificate.get()), keyPemOf(key.get())};
}

TestCertificateAuthority& TestCertificateAuthority::shared()
{
    static TestCertificateAuthority authority;
    return authority;
}

namespace {

std::filesystem::path& authorityFile()
{
    static std::filesystem::path path;
    return path;
}

void removeAuthorityFile()
{
    std::error_code ignored;
    std::filesystem::remove(authorityFile(), ignored);
}

} // namespace

const std::filesystem::path& trustSharedTestAuthority()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path base =
            isolatedHome().empty() ? std::filesystem::temp_directory_path() : isolatedHome();
        std::filesystem::path file =
            base / ("halcyon-test-ca-" + std::to_string(::getpid()) + ".pem");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << TestCertificateAuthority::shared().certificatePem();
            check(static_cast<bool>(out), "cannot write the CA file");
        }
        ::chmod(file.c_str(), 0600);
        authorityFile() = file;
        std::atexit(removeAuthorityFile);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): documented to run before other threads
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        return file;
    }();
    return path;
}

} // namespace halcyon::test
