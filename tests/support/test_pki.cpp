/*
 * Makes throw-away certificates for TLS tests with OpenSSL, in memory, and puts text into
 * temporary files for code that reads from disk. A root and the leaves it issues take the same
 * path: a fresh key, an unsigned certificate, extensions, then the signature, then PEM text. The
 * signature has to come last because it covers everything before it. The root's key and
 * certificate stay with the authority object, which uses them for each leaf. A failed step that is
 * checked throws.
 */
#include "support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace scanner::test_support {
namespace {

// Deleters for the unique_ptr aliases below, so that an exception from a check still frees the
// OpenSSL objects they own.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

// The text in what completes the message, e.g. "test PKI: signing failed".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

// OpenSSL builds the extension from its configuration syntax in value, looking up keys and
// identifiers in cert and issuer through the context. For a root both are the same certificate.
// X509_add_ext stores a copy, so the local one is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension != nullptr, "certificate extension");
    check(X509_add_ext(cert, extension.get(), -1) == 1, "adding an extension");
}

// Returns the certificate unsigned, so that callers can add extensions first. A null issuer means
// self-signed; the times are offsets from now in seconds. OpenSSL refuses a common name of more
// than 64 characters, which makes this throw.
Cert make_cert(std::string_view common_name, EVP_PKEY* key, X509* issuer, long not_before, long not_after) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "setting the version");
    unsigned char serial_bytes[16];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial number");
    // Clearing the top bit turns 0xff into 0x7f, for example.
    serial_bytes[0] &= 0x7f;  // positive
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(serial);
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after) != nullptr, "notAfter");
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string cn(common_name);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1,
          "subject name");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The subject name must be set by now: for a root, this copies it from the same certificate.
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    // The identifier is a hash of the public key, so the key has to be set before this.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier, which the root has from the line above when it
    // was made.
    if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

// X509_sign returns the signature's size, or 0 on failure.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

std::string cert_to_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string key_to_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

constexpr long HOUR = 60 * 60;
constexpr long DAY = 24 * HOUR;

}  // namespace

struct TestCa::Impl {
    Key key;
    Cert cert;
};

TestCa::TestCa(std::string_view common_name) : impl_(std::make_unique<Impl>()) {
    impl_->key = make_key();
    impl_->cert = make_cert(common_name, impl_->key.get(), nullptr, -HOUR, 30 * DAY);
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(impl_->cert.get(), impl_->key.get());
    cert_pem_ = cert_to_pem(impl_->cert.get());
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TestCa::~TestCa() = default;

CertifiedKey TestCa::issue(std::string_view host, Validity validity) const {
    const Key key = make_key();
    // An expired leaf runs from three days ago to one day ago.
    const long not_before = validity == Validity::current ? -HOUR : -3 * DAY;
    const long not_after = validity == Validity::current ? DAY : -DAY;
    Cert cert = make_cert(host, key.get(), impl_->cert.get(), not_before, not_after);
    boost::system::error_code not_ip;
    boost::asio::ip::make_address(std::string(host), not_ip);
    const std::string alt_name = (not_ip ? "DNS:" : "IP:") + std::string(host);
    add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name, alt_name.c_str());
    // Signed with the authority's key; the leaf's own key is only handed to the caller.
    sign(cert.get(), impl_->key.get());
    return CertifiedKey{cert_to_pem(cert.get()), key_to_pem(key.get())};
}

TempFile::TempFile(std::string_view name, std::string_view contents) {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanner-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name only
    // after this call.
    check(mkdtemp(pattern.data()) != nullptr, "making a temporary folder");
    folder_ = pattern;
    path_ = (std::filesystem::path(folder_) / name).string();
    std::ofstream out(path_, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    check(out.good(), "writing a temporary file");
}

TempFile::~TempFile() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace scanner::test_support
