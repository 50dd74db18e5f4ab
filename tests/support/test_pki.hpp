// Throw-away certificate authorities and server certificates for TLS tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace scanner::test_support {

// A certificate and its private key, both as PEM.
struct CertifiedKey {
    std::string cert_pem;  // the certificate alone (the chain is just this leaf)
    std::string key_pem;   // its unencrypted PKCS#8 private key
};

// How long an issued certificate is valid.
enum class Validity {
    current,  // from an hour ago to a day from now
    expired,  // ended a day ago
};

// A self-signed root (EC P-256, SHA-256) made in memory with OpenSSL. Issues
// leaf certificates for TLS servers, each with its own fresh key.
class TestCa {
public:
    explicit TestCa(std::string_view common_name = "scanner test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The root certificate, to give clients as their only trusted authority.
    const std::string& cert_pem() const { return cert_pem_; }

    // A server certificate for host: an IPv4 or IPv6 literal gets an IP
    // subject alternative name, anything else a DNS one. Throws on OpenSSL
    // failure (a broken test set-up).
    CertifiedKey issue(std::string_view host, Validity validity = Validity::current) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string cert_pem_;
};

// A file with the given contents in a fresh temporary folder, removed with the
// folder when this goes (e.g. a PEM file for a server that reads files).
class TempFile {
public:
    TempFile(std::string_view name, std::string_view contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace scanner::test_support
