/*
 * Makes, reads and writes X.509 certificates and their P-256 keys through OpenSSL. A certificate
 * is filled in field by field, given its extensions and signed last, either with its own key or
 * with that of an issuer made the same way. OpenSSL objects are held by owning pointers, and the
 * steps passed to check() throw on failure, so unwinding frees what those pointers hold. PEM text
 * goes in and out through memory BIOs.
 */
#include "common/X509Certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace halcyon::x509 {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate: ") + what);
}

// The value is in OpenSSL's configuration syntax. The context supplies the two certificates from
// which "hash" and "keyid" take their key identifiers.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    // OpenSSL stores a copy, so the extension is freed here; -1 appends it after the existing
    // ones.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A random positive 64-bit serial: certificates of one issuer made at different times must
// not share one.
void setRandomSerial(X509* certificate)
{
    unsigned char bytes[8];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
    // BN_bin2bn reads the most significant byte first, so clearing this bit keeps the number below
    // 2^63: a first byte of 0xff becomes 0x7f.
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    check(number != nullptr, "BN_bin2bn");
    check(BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr,
          "BN_to_ASN1_INTEGER");
    BN_free(number);
}

Bio memoryBio(std::string_view text)
{
    // The BIO reads the caller's memory without copying it, so text must outlive the BIO.
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    check(bio != nullptr, "BIO_new_mem_buf");
    return bio;
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied out before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

void KeyFree::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

void CertificateFree::operator()(X509* certificate) const
{
    X509_free(certificate);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

Certificate makeCertificate(const CertificateRequest& request)
{
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* made = certificate.get();
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(made, 2);
    setRandomSerial(made);
    // With notBeforeDays 0 this is 3600 seconds ago, so a peer whose clock runs slightly behind
    // accepts a new certificate. The end is not shifted.
    X509_gmtime_adj(X509_getm_notBefore(made), request.notBeforeDays * 86400 - 3600);
    X509_gmtime_adj(X509_getm_notAfter(made), request.notAfterDays * 86400);
    // Must come before the subject key identifier, which is a hash of this key.
    X509_set_pubkey(made, request.key);
    X509_NAME* name = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                               -1, -1, 0);
    X509* signer = request.issuer != nullptr ? request.issuer : made;
    // For a self-signed certificate this copies the name just set above, so it has to follow it.
    X509_set_issuer_name(made, X509_get_subject_name(signer));
    addExtension(made, signer, NID_subject_key_identifier, "hash");
    if (request.authority) {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(made, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(made, signer, NID_ext_key_usage, "serverAuth");
        // Copied from the signer's subject key identifier, so an issuer without one makes this
        // fail. A self-signed server has received its own above.
        addExtension(made, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(made, signer, NID_subject_alt_name, request.subjectAltNames.c_str());
    }
    // issuer and issuerKey belong together: with the issuer alone, the certificate would name it
    // but be signed with its own key. Signing comes last because the signature covers all the
    // fields above.
    EVP_PKEY* signingKey = request.issuerKey != nullptr ? request.issuerKey : request.key;
    check(X509_sign(made, signingKey, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string pemOf(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

std::string pemOf(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

Certificate certificateFromPem(std::string_view pem)
{
    const Bio bio = memoryBio(pem);
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "no certificate in PEM text");
    return certificate;
}

Key keyFromPem(std::string_view pem)
{
    const Bio bio = memoryBio(pem);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "no private key in PEM text");
    return key;
}

bool validFor(X509* certificate, long seconds)
{
    time_t then = time(nullptr) + seconds;
    // OpenSSL returns 0 for a time it cannot read, which counts as not valid, as does an end at
    // exactly that second. The start of the validity is not looked at.
    return X509_cmp_time(X509_get0_notAfter(certificate), &then) > 0;
}

} // namespace halcyon::x509
