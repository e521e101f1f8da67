#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace halcyon::test {

// What is wrong with a server certificate on purpose, to provoke the client's TLS errors.
enum class CertificateProblem {
    none,          // valid for 127.0.0.1 and localhost, issued by the test CA
    expired,       // validity ended yesterday
    notYetValid,   // validity starts tomorrow
    unknownIssuer, // issued by a CA nobody trusts
    wrongHost,     // valid, but only for "wrong.invalid"
};

// A server certificate and its private key, both PEM.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A certificate authority made at test time (ECDSA P-256). The process-wide instance is the
// one every test server uses; its certificate is written to a file (sharedTestAuthorityFile())
// that tests hand to the code under test as its CA file, as the entry hands over
// SSL_CERT_FILE, so it is trusted exactly like a system root.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's own certificate (PEM).
    const std::string& certificatePem() const;

    // A server certificate for 127.0.0.1 and localhost, with the given problem.
    TestCertificate
    issueServerCertificate(CertificateProblem problem = CertificateProblem::none) const;

    // The authority the test servers use, made on first use.
    static TestCertificateAuthority& shared();

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

// The shared authority's certificate in a private file, written once per process and removed
// at exit.
const std::filesystem::path& sharedTestAuthorityFile();

} // namespace halcyon::test
