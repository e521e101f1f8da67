/*
 * Makes a throwaway certificate authority and issues server certificates from it, sound or with
 * one chosen defect. Keys holds the authority and an unrelated second one, both created with the
 * object. shared() gives the process one common authority, and sharedTestAuthorityFile() writes
 * its certificate to a file for clients to load, so client and server match only when the server's
 * certificate comes from shared().
 */
#include "support/TestCertificateAuthority.h"

#include "common/X509Certificates.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace {

using x509::Certificate;
using Pkey = x509::Key;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority, const char* subjectAltName,
                            long notBeforeDays, long notAfterDays)
{
    return x509::makeCertificate({.key = key,
                                  .commonName = commonName,
                                  .issuer = issuer,
                                  .issuerKey = issuerKey,
                                  .authority = authority,
                                  .subjectAltNames = subjectAltName ? subjectAltName : "",
                                  .notBeforeDays = notBeforeDays,
                                  .notAfterDays = notAfterDays});
}

} // namespace

// Members are initialised in the order they are declared: each certificate needs the key above it,
// and pem needs the certificate. Reordering them would use a member before it exists.
struct TestCertificateAuthority::Keys {
    Pkey key = x509::newKey();
    Certificate certificate =
        makeCertificate(key.get(), "Halcyon Test CA", nullptr, nullptr, true, nullptr, 0, 2);
    std::string pem = x509::pemOf(certificate.get());
    // A second authority nobody trusts, for the unknown-issuer certificate.
    Pkey strangerKey = x509::newKey();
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
    Pkey key = x509::newKey();
    X509* issuer = keys_->certificate.get();
    EVP_PKEY* issuerKey = keys_->key.get();
    // The starting values describe a sound certificate and each problem changes only its own part,
    // so a client's refusal can be traced to that one cause.
    const char* names = "DNS:localhost,IP:127.0.0.1";
    long notBefore = 0;
    long notAfter = 1;
    switch (problem) {
    case CertificateProblem::none:
        break;
    case CertificateProblem::expired:
        // Both limits lie in the past, from three days ago to one day ago, so the certificate was
        // valid once.
        notBefore = -3;
        notAfter = -1;
        break;
    case CertificateProblem::notYetValid:
        notBefore = 1;
        notAfter = 3;
        break;
    case CertificateProblem::unknownIssuer:
        // Issuer and key change together, so the signature still matches its issuer and only trust
        // is lacking.
        issuer = keys_->stranger.get();
        issuerKey = keys_->strangerKey.get();
        break;
    case CertificateProblem::wrongHost:
        names = "DNS:wrong.invalid";
        break;
    }
    Certificate certificate = makeCertificate(key.get(), "127.0.0.1", issuer, issuerKey, false,
                                              names, notBefore, notAfter);
    return {x509::pemOf(certificate.get()), x509::pemOf(key.get())};
}

TestCertificateAuthority& TestCertificateAuthority::shared()
{
    // Initialisation of a local static runs once even when several threads arrive together.
    static TestCertificateAuthority authority;
    return authority;
}

namespace {

std::filesystem::path& authorityFile()
{
    // An atexit handler takes no arguments, so the path is kept here for removeAuthorityFile() to
    // find.
    static std::filesystem::path path;
    return path;
}

void removeAuthorityFile()
{
    std::error_code ignored;
    std::filesystem::remove(authorityFile(), ignored);
}

} // namespace

const std::filesystem::path& sharedTestAuthorityFile()
{
    static const std::filesystem::path path = [] {
        // The isolated home is empty until isolateUserFolders() has run; the temporary folder then
        // serves instead. The process id keeps test processes running side by side from sharing a
        // file.
        const std::filesystem::path base =
            isolatedHome().empty() ? std::filesystem::temp_directory_path() : isolatedHome();
        std::filesystem::path file =
            base / ("halcyon-test-ca-" + std::to_string(::getpid()) + ".pem");
        {
            // The inner scope closes the stream, which flushes it, before the path is handed to
            // anyone.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << TestCertificateAuthority::shared().certificatePem();
            check(static_cast<bool>(out), "cannot write the CA file");
        }
        ::chmod(file.c_str(), 0600);
        // This call constructs the stored path before the handler is registered. Exit works in
        // reverse order, so the handler runs while the path still exists.
        authorityFile() = file;
        std::atexit(removeAuthorityFile);
        return file;
    }();
    return path;
}

} // namespace halcyon::test
