/*
 * Loads the service's keys, certificates and token from one folder, so that a second start finds
 * the same identity. The order matters: first the authority's key, then its certificate, then the
 * server certificate they issue. Most files pass through readOrMake, which leaves an existing one
 * alone; the server pair is handled apart because it is also renewed. The feed key and the token
 * depend on nothing else.
 */
#include "kelda-devservice/ServiceData.h"

#include "common/X509Certificates.h"
#include "core/common/Base64.h"
#include "core/common/Ed25519.h"
#include "core/common/FileSystem.h"
#include "core/common/RandomBytes.h"
#include "platform/UserPaths.h"

#include <span>
#include <stdexcept>

namespace halcyon::devservice {
namespace {

namespace fs = std::filesystem;

constexpr long authorityDays = 3650;
// With the 7 day margin below, a server certificate is reused until about day 390 and replaced at
// the first start after that.
constexpr long serverDays = 397;
// A server certificate this close to its end is made again at start.
constexpr long renewSeconds = 7L * 86400;

// The file's text, made by make (and written 0600) when the file does not exist yet.
template <typename Make> std::string readOrMake(const fs::path& path, Make make)
{
    // Only absence triggers make: an empty or damaged file is returned as it is, and the caller
    // has to reject it.
    if (entryExists(path))
        return readFile(path);
    std::string text = make();
    writeFileAtomically(path, text, 0600);
    return text;
}

std::string randomToken()
{
    // 32 bytes encode to 43 characters without padding: ten groups of three give 40, the last two
    // bytes give 3.
    std::string bytes(32, '\0');
    fillRandomBytes(std::as_writable_bytes(std::span(bytes)));
    return encodeBase64Url(bytes);
}

} // namespace

fs::path ServiceData::defaultFolder()
{
    return platform::applicationSupportDirectory() / "KeldaHalcyon" / "devservice";
}

ServiceData ServiceData::openOrCreate(const fs::path& folder)
{
    createPrivateDirectories(folder);
    ServiceData data;
    data.folder = folder;
    data.authorityFile = folder / "ca.pem";

    const x509::Key authorityKey = x509::keyFromPem(
        readOrMake(folder / "ca-key.pem", [] { return x509::pemOf(x509::newKey().get()); }));
    // Asked before the next statement, which creates the file and would make the answer always
    // true. A newly made authority forces a new server pair below.
    const bool authorityExisted = entryExists(data.authorityFile);
    const x509::Certificate authority =
        x509::certificateFromPem(readOrMake(data.authorityFile, [&] {
            return x509::pemOf(x509::makeCertificate({.key = authorityKey.get(),
                                                      .commonName = "KeldaHalcyon 本机开发服务 CA",
                                                      .authority = true,
                                                      .notAfterDays = authorityDays})
                                   .get());
        }));

    const fs::path serverFile = folder / "server.pem";
    const fs::path serverKeyFile = folder / "server-key.pem";
    bool fresh = authorityExisted && entryExists(serverFile) && entryExists(serverKeyFile);
    if (fresh) {
        data.serverCertificatePem = readFile(serverFile);
        data.serverKeyPem = readFile(serverKeyFile);
        fresh =
            x509::validFor(x509::certificateFromPem(data.serverCertificatePem).get(), renewSeconds);
    }
    // Key and certificate are replaced together so that they match, even when only one of the two
    // files was missing.
    if (!fresh) {
        const x509::Key key = x509::newKey();
        x509::CertificateRequest request;
        request.key = key.get();
        request.commonName = "127.0.0.1";
        request.issuer = authority.get();
        request.issuerKey = authorityKey.get();
        request.subjectAltNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
        request.notAfterDays = serverDays;
        const x509::Certificate certificate = x509::makeCertificate(request);
        data.serverKeyPem = x509::pemOf(key.get());
        data.serverCertificatePem = x509::pemOf(certificate.get());
        writeFileAtomically(serverKeyFile, data.serverKeyPem, 0600);
        writeFileAtomically(serverFile, data.serverCertificatePem, 0644);
    }

    try {
        data.feedPrivateKey = ed25519::privateKeyFromPem(readOrMake(folder / "feed-key.pem", [] {
            return ed25519::privateKeyToPem(ed25519::generate().privateKey);
        }));
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("no Ed25519 key in " + (folder / "feed-key.pem").string());
    }
    // Derived at each start and not stored, so it cannot disagree with the private key.
    data.feedPublicKey = encodeBase64Url(ed25519::publicKeyOf(data.feedPrivateKey));

    data.token = readOrMake(folder / "token", randomToken);
    // An edited token file often ends in a line feed, which must not become part of the token:
    // "abc\r\n" becomes "abc".
    while (!data.token.empty() && (data.token.back() == '\n' || data.token.back() == '\r'))
        data.token.pop_back();
    if (data.token.empty())
        throw std::runtime_error("the token file is empty: " + (folder / "token").string());
    return data;
}

} // namespace halcyon::devservice
