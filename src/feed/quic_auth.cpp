/*
 * Builds the authentication request as one JSON line and judges the server's reply to it.
 */
#include "feed/detail/quic_auth.hpp"

#include "feed/detail/quic_error.hpp"
#include "market/json_text.hpp"
#include "text/utf8.hpp"

namespace scanner::feed {
namespace {

// The success marker looked for anywhere in the reply.
constexpr std::string_view AUTH_OK_MARKER = "\"ok\"";

}  // namespace

std::string format_auth_line(std::string_view api_key) {
    std::string line = R"({"action":"auth","api_key":)";
    market::append_json_string(line, api_key);
    line += "}\n";
    return line;
}

std::expected<void, FeedError> auth_verdict(std::string_view reply) {
    // Checked first, because a rejected reply is copied into the error text.
    if (!text::is_valid_utf8(reply)) {
        return quic_failure(QuicFeedErrc::auth_exchange, "authentication reply is not valid UTF-8");
    }
    // Case and quotes count: {"status":"ok"} passes, while {"status":"OK"} is rejected.
    if (reply.find(AUTH_OK_MARKER) == std::string_view::npos) {
        return quic_failure(QuicFeedErrc::auth_rejected, "QUIC auth failed: " + std::string(reply));
    }
    return {};
}

}  // namespace scanner::feed
