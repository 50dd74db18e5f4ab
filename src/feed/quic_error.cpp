#include "feed/detail/quic_error.hpp"

#include <string>

namespace scanner::feed {
namespace {

class QuicFeedCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "quic feed"; }
    std::string message(int value) const override {
        switch (static_cast<QuicFeedErrc>(value)) {
            case QuicFeedErrc::bad_target:
                return "cannot start the name lookup";
            case QuicFeedErrc::tls_settings:
                return "TLS settings refused";
            case QuicFeedErrc::socket:
                return "UDP socket unavailable";
            case QuicFeedErrc::handshake:
                return "QUIC handshake failed";
            case QuicFeedErrc::auth_exchange:
                return "authentication exchange failed";
            case QuicFeedErrc::auth_rejected:
                return "authentication rejected";
            case QuicFeedErrc::connection_ended:
                return "QUIC connection ended";
        }
        return "QUIC feed error";
    }
};

}  // namespace

const std::error_category& quic_feed_category() {
    // Error codes point to their category and compare it by address, so every call must return
    // this same object.
    static const QuicFeedCategory category;
    return category;
}

// Argument-dependent lookup finds this during implicit conversion, so it must stay in the enum's
// namespace.
std::error_code make_error_code(QuicFeedErrc errc) { return {static_cast<int>(errc), quic_feed_category()}; }

}  // namespace scanner::feed
