/*
 * Generates two key pairs, makes a self-signed authority from the first and uses it to sign a
 * certificate for the second, then keeps the results as PEM text. The authority has to exist
 * first, since the server certificate takes its issuer name, key identifier and signature from it.
 * OpenSSL objects are held by owning pointers, so an early return releases them.
 */
#include "support/TestCertificate.h"

#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

// The context names issuer and subject because values such as "hash" and "keyid" are computed from
// those certificates rather than taken literally.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* const extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding succeeded.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool setSerial(X509* cert)
{
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    long serial = 0;
    for (const unsigned char byte : bytes) {
        serial = (serial << 8) | byte;
    }
    // The mask keeps 47 bits and the added one rules out zero, so serials run from 1 to 2^47.
    // Random serials keep certificates from separate runs distinct.
    serial &= 0x7fffffffffffL;
    return ASN1_INTEGER_set(X509_get_serialNumber(cert), serial + 1) == 1;
}

// issuer/issuerKey null: self-signed.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    Cert cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setSerial(cert.get())) {
        return nullptr;
    }
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* const name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // A self-signed certificate is its own signer, so its subject name must be filled in before it
    // is copied to the issuer field.
    X509* const signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    const bool isCa = issuer == nullptr;
    // The public key is already set, as "hash" digests it. The authority gets a subject key
    // identifier too, which "keyid" below copies into the server certificate.
    bool extended = addExtension(cert.get(), signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE")
        && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
        && addExtension(cert.get(), signer, NID_key_usage,
                        isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    if (!isCa) {
        extended = extended && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid")
            && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
            && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    if (!extended || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The BIO owns the bytes behind data, so they are copied before the caller frees it.
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string certificateText(X509* cert)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return std::string();
    }
    return bioText(bio.get());
}

std::string keyText(EVP_PKEY* key)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::string();
    }
    return bioText(bio.get());
}

}  // namespace

TestCertificate::TestCertificate()
{
    const Key caKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        return;
    }
    const Cert ca = makeCertificate(caKey.get(), "Larkspire Test CA", nullptr, nullptr);
    if (!ca) {
        return;
    }
    const Cert server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());
    if (!server) {
        return;
    }
    mCertificatePem = certificateText(server.get());
    mKeyPem = keyText(serverKey.get());
    // ok() looks only at mCaPem, so it is filled last and only when the other two texts exist.
    if (!mCertificatePem.empty() && !mKeyPem.empty()) {
        mCaPem = certificateText(ca.get());
    }
}

bool TestCertificate::writeCaFile(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << mCaPem;
    // Flushing before the check lets a write error that was still buffered show up in the result.
    return static_cast<bool>(out.flush());
}
