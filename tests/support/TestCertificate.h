#pragma once

#include <string>

// A fresh certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost (subjectAltName), made with OpenSSL's API when the
// object is built: EC P-256 keys, valid from an hour ago for one day.
// ok() is false when any OpenSSL step failed; the PEM texts are then empty.
class TestCertificate {
public:
    TestCertificate();

    bool ok() const { return !mCaPem.empty(); }
    // What a client must trust (e.g. the file named by SSL_CERT_FILE).
    const std::string& caPem() const { return mCaPem; }
    const std::string& certificatePem() const { return mCertificatePem; }
    const std::string& keyPem() const { return mKeyPem; }

    // Writes caPem() to `path`; false when that failed.
    bool writeCaFile(const std::string& path) const;

private:
    std::string mCaPem;
    std::string mCertificatePem;
    std::string mKeyPem;
};
