#include "feed/quic_target.hpp"

#include <arpa/inet.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "feed/detail/quic_tls.hpp"

namespace scanner::feed {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view URL_PREFIX = "quic://";

// TLS 1.3 only. QUIC carries no TLS records, so TLS 1.3's middlebox
// compatibility mode (a ChangeCipherSpec record) must be off too.
constexpr const char* TLS13_ONLY_PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Reads a 16-bit decimal port the way a standard unsigned integer parser does:
// an optional single "+", then digits only; each reason names the first fault.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected("invalid digit found in string");
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // the 32-bit sum cannot wrap. "65536" fails on its fifth digit, and "99999x" is reported
        // as too large because the loop stops before it sees the "x".
        if (value > 65535) return std::unexpected("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

// Digits only, at least one, at most 65535: the port of a literal socket address.
std::optional<std::uint16_t> parse_literal_port(std::string_view text) {
    // parse_port would accept the sign, so "+4433" has to be turned away here first.
    if (text.empty() || text.front() == '+') return std::nullopt;
    auto port = parse_port(text);
    if (!port) return std::nullopt;
    return *port;
}

std::optional<ip::address> parse_ipv4_text(const std::string& text) {
    in_addr raw{};
    if (inet_pton(AF_INET, text.c_str(), &raw) != 1) return std::nullopt;
    ip::address_v4::bytes_type bytes;
    // inet_pton writes network byte order and bytes_type expects the same order, so the bytes are
    // copied without a swap.
    std::memcpy(bytes.data(), &raw, bytes.size());
    return ip::address(ip::address_v4(bytes));
}

std::optional<ip::address> parse_ipv6_text(const std::string& text) {
    in6_addr raw{};
    if (inet_pton(AF_INET6, text.c_str(), &raw) != 1) return std::nullopt;
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &raw, bytes.size());
    return ip::address(ip::address_v6(bytes));
}

// An IPv4 or IPv6 address text without brackets, as a host may be written.
std::optional<ip::address> parse_ip_text(std::string_view text) {
    std::string owned(text);
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    if (auto v4 = parse_ipv4_text(owned)) return v4;
    return parse_ipv6_text(owned);
}

std::unexpected<std::string> resolution_failure(const std::string& host, std::string_view why) {
    return std::unexpected("DNS resolution failed for '" + host + "': " + std::string(why));
}

bool is_control_byte(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20; the cast
    // keeps UTF-8 bytes from counting as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::expected<ip::udp::endpoint, std::string> resolve_first(const std::string& host, std::uint16_t port,
                                                            const HostResolver& resolve) {
    if (auto literal = parse_ip_text(host)) return ip::udp::endpoint(*literal, port);
    // A NUL would cut the name short in the C resolver and in the certificate
    // check; no other control byte belongs in a host name either.
    if (host.find('\0') != std::string::npos) return resolution_failure(host, "host contains a NUL byte");
    if (std::ranges::any_of(host, is_control_byte)) {
        return resolution_failure(host, "host contains a control byte");
    }
    return resolve(host, port);
}

std::string gnutls_text(int rc) { return gnutls_strerror(rc); }

bool priority_has_aes128_gcm(gnutls_priority_t priority) {
    // The list belongs to the priority object, so it is not freed here. A negative count is an
    // error and is treated like an empty list.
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

// The special members are defined in this file because the header only declares Tls, and
// unique_ptr needs the complete type to destroy it.
QuicClientConfig::QuicClientConfig(std::unique_ptr<Tls> tls) : tls_(std::move(tls)) {}
QuicClientConfig::QuicClientConfig(QuicClientConfig&&) noexcept = default;
QuicClientConfig& QuicClientConfig::operator=(QuicClientConfig&&) noexcept = default;
QuicClientConfig::~QuicClientConfig() = default;

std::expected<ip::udp::endpoint, std::string> resolve_with_system(const std::string& host,
                                                                  std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // EAI_SYSTEM means the cause is in errno, which has to be read before another call can
    // overwrite it; other codes have their own text.
    if (rc != 0) return resolution_failure(host, rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    // Frees the whole list on every return below, so the endpoint must be a copy and not point
    // into an entry.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            ip::udp::endpoint endpoint;
            // The family test above bounds ai_addrlen to an IPv4 or IPv6 socket address, both of
            // which fit the endpoint's storage. The resize then records the length actually used.
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            endpoint.resize(entry->ai_addrlen);
            endpoint.port(port);
            return endpoint;
        }
    }
    return std::unexpected("No addresses found for '" + host + "'");
}

std::expected<ip::udp::endpoint, std::string> parse_socket_address(std::string_view text) {
    const auto invalid = std::unexpected(std::string("invalid socket address syntax"));
    if (!text.empty() && text.front() == '[') {
        // In "[2001:db8::7]:4433" the match is at index 12, so the address is the 11 characters
        // from index 1 and the port starts at index 14.
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return invalid;
        auto address = parse_ipv6_text(std::string(text.substr(1, close - 1)));
        auto port = parse_literal_port(text.substr(close + 2));
        if (!address || !port) return invalid;
        return ip::udp::endpoint(*address, *port);
    }
    // The first colon is enough for IPv4. IPv6 without brackets is cut too early ("2001" from
    // "2001:db8::7:4433"), fails as IPv4 and is refused.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return invalid;
    auto address = parse_ipv4_text(std::string(text.substr(0, colon)));
    auto port = parse_literal_port(text.substr(colon + 1));
    if (!address || !port) return invalid;
    return ip::udp::endpoint(*address, *port);
}

std::expected<QuicTarget, std::string> parse_quic_url(std::string_view url, const HostResolver& resolve) {
    if (!url.starts_with(URL_PREFIX)) return std::unexpected("QUIC URL must start with quic://");
    const std::string_view rest = url.substr(URL_PREFIX.size());

    if (auto literal = parse_socket_address(rest)) {
        return QuicTarget{*literal, literal->address().to_string()};
    }

    // The last colon separates the port, which leaves any earlier colons in the host.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected("QUIC URL must include port: " + std::string(rest));
    }
    const std::string host(rest.substr(0, colon));
    const std::string_view port_text = rest.substr(colon + 1);
    // The port is checked before the host is resolved, so a bad port fails without a blocking
    // lookup.
    auto port = parse_port(port_text);
    if (!port) return std::unexpected("Invalid port '" + std::string(port_text) + "': " + port.error());

    auto address = resolve_first(host, *port, resolve);
    if (!address) return std::unexpected(address.error());
    return QuicTarget{*address, host};
}

std::expected<QuicClientConfig, std::string> build_quic_client_config(std::string_view trust_roots_pem) {
    auto tls = std::make_unique<QuicClientConfig::Tls>();

    gnutls_certificate_credentials_t credentials = nullptr;
    if (int rc = gnutls_certificate_allocate_credentials(&credentials); rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }
    // Ownership moves to tls at once, so the early returns below release the credentials; the raw
    // pointer stays usable as a borrowed handle.
    tls->credentials.reset(credentials);

    // gnutls_datum_t has no const form, hence the cast; the PEM text is only read.
    const gnutls_datum_t roots{reinterpret_cast<unsigned char*>(const_cast<char*>(trust_roots_pem.data())),
                               static_cast<unsigned int>(trust_roots_pem.size())};
    // The result is the number of certificates loaded, or a negative error code. Zero is refused
    // as well, because with no roots no server certificate could be verified.
    const int loaded = gnutls_certificate_set_x509_trust_mem(credentials, &roots, GNUTLS_X509_FMT_PEM);
    if (loaded < 0) return std::unexpected(gnutls_text(loaded));
    if (loaded == 0) return std::unexpected("no trusted root certificates");

    gnutls_priority_t priority = nullptr;
    if (int rc = gnutls_priority_init(&priority, TLS13_ONLY_PRIORITY, nullptr); rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }
    tls->priority.reset(priority);
    // "NORMAL" follows the library's own defaults, so the suite's presence is tested here and its
    // absence ends the setup, not a later handshake.
    if (!priority_has_aes128_gcm(priority)) {
        return std::unexpected("TLS settings lack the AES-128-GCM suite QUIC needs for initial packets");
    }
    return QuicClientConfig(std::move(tls));
}

std::expected<QuicTlsSession, std::string> make_quic_tls_session(const QuicClientConfig& config,
                                                                 const std::string& server_name) {
    QuicTlsSession result;
    // The session keeps pointers to the verification data, so that data lives on the heap: moving
    // QuicTlsSession then leaves its address unchanged. A short string held directly in the result
    // would move its characters along with it.
    result.verify_target = std::make_unique<TlsVerifyTarget>();
    TlsVerifyTarget& target = *result.verify_target;

    gnutls_session_t raw = nullptr;
    // QUIC does not use TLS's EndOfEarlyData message, so the session is told not to send it.
    if (int rc = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }
    result.session.reset(raw);

    if (int rc = gnutls_priority_set(raw, config.tls().priority.get()); rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }
    // GnuTLS stores this pointer without copying the credentials, which is why config must stay
    // alive as long as the session.
    if (int rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, config.tls().credentials.get());
        rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }

    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(QUIC_ALPN.data())),
                              static_cast<unsigned int>(QUIC_ALPN.size())};
    // With the mandatory flag, a handshake that agrees on no protocol fails instead of going on
    // without one.
    if (int rc = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY); rc < 0) {
        return std::unexpected(gnutls_text(rc));
    }

    if (auto address = parse_ip_text(server_name)) {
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
        // Points at the bytes inside target, not at the local array, which is gone after this
        // block. The length is 4 for IPv4 and 16 for IPv6.
        target.ip_check = gnutls_typed_vdata_st{GNUTLS_DT_IP_ADDRESS, target.ip_address, length};
        gnutls_session_set_verify_cert2(raw, &target.ip_check, 1, 0);
    } else {
        // Copied first because the verification set below keeps the c_str() pointer, and the
        // caller's string may not live as long as the session.
        target.server_name = server_name;
        if (int rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, target.server_name.data(),
                                            target.server_name.size());
            rc < 0) {
            return std::unexpected(gnutls_text(rc));
        }
        gnutls_session_set_verify_cert(raw, target.server_name.c_str(), 0);
    }
    return result;
}

std::expected<ip::udp::socket, std::string> open_quic_endpoint(const boost::asio::any_io_executor& executor) {
    auto local = parse_socket_address(QUIC_LOCAL_BIND);
    if (!local) return std::unexpected(local.error());
    ip::udp::socket socket(executor);
    boost::system::error_code error;
    socket.open(local->protocol(), error);
    // Each step runs only if the one before succeeded, so error holds the first failure and a
    // single test covers all three.
    if (!error) socket.bind(*local, error);
    if (!error) socket.non_blocking(true, error);
    if (error) return std::unexpected(error.message());
    // A server bursts whole windows of data at once; the default receive
    // buffer (about 200 KB) overflows under such bursts, and every datagram
    // dropped there costs a loss recovery and a smaller sending rate. The
    // system caps the size asked for; less than asked is still fine.
    socket.set_option(boost::asio::socket_base::receive_buffer_size(QUIC_RECEIVE_BUFFER_SIZE), error);
    return socket;
}

}  // namespace scanner::feed
