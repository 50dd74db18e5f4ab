// The GnuTLS side of the QUIC client's TLS set-up, for the feed layer's own
// implementation files: the owned GnuTLS objects behind QuicClientConfig and
// one TLS client session per connection attempt.
#pragma once

#include <gnutls/gnutls.h>

#include <expected>
#include <memory>
#include <string>
#include <type_traits>

#include "feed/detail/quic_target.hpp"

namespace scanner::feed {

struct GnutlsCredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const;
};
struct GnutlsPriorityDeleter {
    void operator()(gnutls_priority_t priority) const;
};
struct GnutlsSessionDeleter {
    void operator()(gnutls_session_t session) const;
};
using GnutlsCredentials =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, GnutlsCredentialsDeleter>;
using GnutlsPriority = std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>, GnutlsPriorityDeleter>;
using GnutlsSession = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnutlsSessionDeleter>;

struct QuicClientConfig::Tls {
    // The trusted roots; no client certificate is ever loaded.
    GnutlsCredentials credentials;
    // TLS 1.3 only, without the middlebox-compatibility records QUIC forbids.
    GnutlsPriority priority;
};

// What a session's certificate check compares against. GnuTLS keeps pointers
// into it, so it lives on the heap for as long as the session.
struct TlsVerifyTarget {
    std::string server_name;         // NUL-terminated DNS name, when not an IP literal
    unsigned char ip_address[16]{};  // raw address bytes, when server_name is an IP literal
    gnutls_typed_vdata_st ip_check{};
};

// One TLS client session and the data its certificate check refers to.
struct QuicTlsSession {
    std::unique_ptr<TlsVerifyTarget> verify_target;  // declared first: outlives the session
    GnutlsSession session;
};

// One TLS client session for one connection attempt: the config's priority and
// roots, ALPN QUIC_ALPN, certificate verification for server_name (as an IP
// address when it is one, otherwise as a DNS name, which is also sent as SNI).
// The caller still has to hook it to its QUIC connection.
std::expected<QuicTlsSession, FeedError> make_quic_tls_session(const QuicClientConfig& config,
                                                               const std::string& server_name);

}  // namespace scanner::feed
