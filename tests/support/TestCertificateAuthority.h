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
// one every test server uses; its certificate is written to a file that SSL_CERT_FILE points at
// (set once, by trustSharedTestAuthority()), so the code under test trusts it exactly like a
// system root, and child processes inherit the trust.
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

// Writes the shared authority's certificate to a private file and points SSL_CERT_FILE at it,
// once per process (later calls only return the path). Call it from the main thread before
// starting threads that read the environment; TestHttpsServer's constructor does.
const std::filesystem::path& trustSharedTestAuthority();

} // namespace halcyon::test
