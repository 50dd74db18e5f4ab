/*
 * Stateless text building: TLS alert numbers are turned into names through GnuTLS, and an alert
 * without a name is left out while the rest of the text stands.
 */
#include "feed/detail/quic_close_text.hpp"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace scanner::feed {
namespace {

// The name of a TLS alert, or null for a value GnuTLS does not know.
const char* alert_name(std::uint8_t alert) {
    return gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
}

}  // namespace

std::string peer_close_text(const PeerClose& close) {
    std::string text =
        close.application ? "closed by peer: application error " : "closed by peer: transport error ";
    text += std::to_string(close.error_code);
    // Clearing the low byte leaves NGTCP2_CRYPTO_ERROR (0x100) only for codes 0x100 to 0x1ff,
    // whose low byte is the alert: 298 is 0x12a, so alert 42. Application codes are a separate
    // number space and are never decoded.
    if (!close.application && (close.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        if (const char* name = alert_name(static_cast<std::uint8_t>(close.error_code & 0xff)))
            text += std::string(" (TLS alert: ") + name + ")";
    }
    if (!close.reason.empty()) {
        text += ": ";
        text += close.reason;
    }
    return text;
}

std::string library_error_text(int liberr, std::string_view where, std::uint8_t tls_alert) {
    // Only this error consults tls_alert, and its text omits `where`.
    if (liberr == NGTCP2_ERR_CRYPTO) {
        if (const char* name = alert_name(tls_alert)) return std::string("TLS handshake failed: ") + name;
        return "TLS handshake failed";
    }
    return std::string(where) + " failed: " + ngtcp2_strerror(liberr);
}

std::string idle_timeout_text(std::uint64_t idle_timeout_ms) {
    return "timed out: no packet from the server for " + std::to_string(idle_timeout_ms) + " ms";
}

}  // namespace scanner::feed
