/*
 * Prepares the GnuTLS objects and the UDP socket that a QUIC attempt uses.
 * build_quic_client_config loads the roots and the priority into a QuicClientConfig;
 * make_quic_tls_session then makes a client session that borrows both, so the config must outlive
 * the sessions made from it. Failures become FeedError values whose kind names the phase:
 * tls_settings for the config, handshake for the session, socket for open_quic_endpoint, which
 * shares no state with the other two.
 */
#include "feed/detail/quic_target.hpp"

#include <gnutls/x509.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "feed/detail/quic_error.hpp"
#include "feed/detail/quic_tls.hpp"
#include "parse/ip_text.hpp"

namespace scanner::feed {
namespace {

namespace ip = boost::asio::ip;

// TLS 1.3 only. QUIC carries no TLS records, so TLS 1.3's middlebox
// compatibility mode (a ChangeCipherSpec record) must be off too.
constexpr const char* TLS13_ONLY_PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::string gnutls_text(int rc) { return gnutls_strerror(rc); }

// The list found belongs to the priority object and is not freed here. An empty list or an error
// code counts as the suite missing, which also keeps the search off a null pointer.
bool priority_has_aes128_gcm(gnutls_priority_t priority) {
    const unsigned int* ciphers = nullptr;
    const int count = gnutls_priority_cipher_list(priority, &ciphers);
    if (count <= 0) return false;
    return std::find(ciphers, ciphers + count, static_cast<unsigned int>(GNUTLS_CIPHER_AES_128_GCM)) !=
           ciphers + count;
}

}  // namespace

void GnutlsCredentialsDeleter::operator()(gnutls_certificate_credentials_t credentials) const {
    gnutls_certificate_free_credentials(credentials);
}
void GnutlsPriorityDeleter::operator()(gnutls_priority_t priority) const { gnutls_priority_deinit(priority); }
void GnutlsSessionDeleter::operator()(gnutls_session_t session) const { gnutls_deinit(session); }

QuicClientConfig::QuicClientConfig(std::unique_ptr<Tls> tls) : tls_(std::move(tls)) {}
// Defined where Tls is a complete type, as unique_ptr needs in order to destroy it. A moved-from
// config holds null, so tls() must not be called on it.
QuicClientConfig::QuicClientConfig(QuicClientConfig&&) noexcept = default;
QuicClientConfig& QuicClientConfig::operator=(QuicClientConfig&&) noexcept = default;
QuicClientConfig::~QuicClientConfig() = default;

std::expected<QuicClientConfig, FeedError> build_quic_client_config(std::string_view trust_roots_pem) {
    auto tls = std::make_unique<QuicClientConfig::Tls>();

    gnutls_certificate_credentials_t credentials = nullptr;
    if (int rc = gnutls_certificate_allocate_credentials(&credentials); rc < 0) {
        return quic_failure(QuicFeedErrc::tls_settings, gnutls_text(rc));
    }
    // Owned from here on, so the early returns below free it; the raw handle stays usable for the
    // calls that follow.
    tls->credentials.reset(credentials);

    const gnutls_datum_t roots{reinterpret_cast<unsigned char*>(const_cast<char*>(trust_roots_pem.data())),
                               static_cast<unsigned int>(trust_roots_pem.size())};
    const int loaded = gnutls_certificate_set_x509_trust_mem(credentials, &roots, GNUTLS_X509_FMT_PEM);
    if (loaded < 0) return quic_failure(QuicFeedErrc::tls_settings, gnutls_text(loaded));
    // The call returns how many certificates it took, so 0 is no GnuTLS error; refused here, since
    // without a root no server certificate could be verified.
    if (loaded == 0) return quic_failure(QuicFeedErrc::tls_settings, "no trusted root certificates");

    gnutls_priority_t priority = nullptr;
    if (int rc = gnutls_priority_init(&priority, TLS13_ONLY_PRIORITY, nullptr); rc < 0) {
        return quic_failure(QuicFeedErrc::tls_settings, gnutls_text(rc));
    }
    tls->priority.reset(priority);
    // NORMAL stands for GnuTLS's defaults, which system-wide configuration can narrow, so a
    // successful init does not prove that the cipher is there.
    if (!priority_has_aes128_gcm(priority)) {
        return quic_failure(QuicFeedErrc::tls_settings,
                            "TLS settings lack the AES-128-GCM suite QUIC needs for initial packets");
    }
    return QuicClientConfig(std::move(tls));
}

std::expected<QuicTlsSession, FeedError> make_quic_tls_session(const QuicClientConfig& config,
                                                               const std::string& server_name) {
    QuicTlsSession result;
    // On the heap because GnuTLS keeps pointers into it for the certificate check: moving the
    // result out moves only the unique_ptr, and the addresses stay the same.
    result.verify_target = std::make_unique<TlsVerifyTarget>();
    TlsVerifyTarget& target = *result.verify_target;

    gnutls_session_t raw = nullptr;
    // QUIC leaves out TLS's EndOfEarlyData message, hence the second flag.
    if (int rc = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rc < 0) {
        return quic_failure(QuicFeedErrc::handshake, gnutls_text(rc));
    }
    result.session.reset(raw);

    if (int rc = gnutls_priority_set(raw, config.tls().priority.get()); rc < 0) {
        return quic_failure(QuicFeedErrc::handshake, gnutls_text(rc));
    }
    if (int rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, config.tls().credentials.get());
        rc < 0) {
        return quic_failure(QuicFeedErrc::handshake, gnutls_text(rc));
    }

    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(QUIC_ALPN.data())),
                              static_cast<unsigned int>(QUIC_ALPN.size())};
    if (int rc = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY); rc < 0) {
        return quic_failure(QuicFeedErrc::handshake, gnutls_text(rc));
    }

    if (auto address = parse::parse_ip_text(server_name)) {
        // An IP literal is matched against the certificate's IP address
        // entries and, as TLS requires, never sent as SNI.
        unsigned int length = 0;
        if (address->is_v4()) {
            const auto bytes = address->to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), target.ip_address);
            length = static_cast<unsigned int>(bytes.size());
        } else {
            const auto bytes = address->to_v6().to_bytes();
            std::copy(bytes.begin(), bytes.end(), target.ip_address);
            length = static_cast<unsigned int>(bytes.size());
        }
        target.ip_check = gnutls_typed_vdata_st{GNUTLS_DT_IP_ADDRESS, target.ip_address, length};
        gnutls_session_set_verify_cert2(raw, &target.ip_check, 1, 0);
    } else {
        // Copied first, so that c_str() below points into the target and not into the caller's
        // string, which may be gone by the time of the handshake.
        target.server_name = server_name;
        if (int rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, target.server_name.data(),
                                            target.server_name.size());
            rc < 0) {
            return quic_failure(QuicFeedErrc::handshake, gnutls_text(rc));
        }
        gnutls_session_set_verify_cert(raw, target.server_name.c_str(), 0);
    }
    return result;
}

std::expected<ip::udp::socket, FeedError> open_quic_endpoint(const boost::asio::any_io_executor& executor) {
    auto local = parse::parse_socket_address(QUIC_LOCAL_BIND);
    if (!local) return quic_failure(QuicFeedErrc::socket, local.error());
    ip::udp::socket socket(executor);
    // Each step runs only if the ones before it succeeded, so error holds the first failure; the
    // socket closes itself on the early return.
    boost::system::error_code error;
    socket.open(local->protocol(), error);
    if (!error) socket.bind(*local, error);
    if (!error) socket.non_blocking(true, error);
    if (error) return quic_failure(QuicFeedErrc::socket, error.message());
    // A server bursts whole windows of data at once; the default receive
    // buffer (about 200 KB) overflows under such bursts, and every datagram
    // dropped there costs a loss recovery and a smaller sending rate. The
    // system caps the size asked for; less than asked is still fine.
    socket.set_option(boost::asio::socket_base::receive_buffer_size(QUIC_RECEIVE_BUFFER_SIZE), error);
    return socket;
}

}  // namespace scanner::feed
