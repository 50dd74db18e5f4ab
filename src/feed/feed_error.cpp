#include "feed/feed_error.hpp"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace scanner::feed {
namespace {

class FeedCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "feed"; }
    std::string message(int value) const override {
        switch (static_cast<FeedErrc>(value)) {
            case FeedErrc::unusable_url:
                return "unusable URL";
            case FeedErrc::tcp_connect_timed_out:
                return "TCP connect timed out";
            case FeedErrc::tls_handshake_timed_out:
                return "TLS handshake timed out";
            case FeedErrc::websocket_handshake_timed_out:
                return "WebSocket handshake timed out";
            case FeedErrc::quic_handshake_timed_out:
                return "QUIC handshake timed out";
            case FeedErrc::auth_reply_timed_out:
                return "authentication reply timed out";
            case FeedErrc::keep_alive_unanswered:
                return "no reply to keep-alive";
        }
        return "feed error";
    }
};

// Boost's codes as the feed's errors carry them.
std::error_code as_std(const boost::system::error_code& code) { return code; }

// `text` with every URL query in it cut out: from each "?" up to the next
// quote or space. A parser's text may quote the URL it refused, and the
// WebSocket URL's query carries the API key.
std::string without_queries(std::string_view text) {
    std::string kept;
    while (!text.empty()) {
        const auto query = text.find('?');
        kept.append(text.substr(0, query));
        if (query == std::string_view::npos) break;
        text.remove_prefix(query);
        const auto end = text.find_first_of("' ");
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return kept;
}

}  // namespace

const std::error_category& feed_category() {
    static const FeedCategory category;
    return category;
}

std::error_code make_error_code(FeedErrc errc) { return {static_cast<int>(errc), feed_category()}; }

std::string failure_reason(const FeedError& why) {
    const std::error_code& code = why.code;
    if (code == FeedErrc::unusable_url) return "unusable URL: " + without_queries(why.detail);
    if (code == as_std(boost::beast::websocket::error::upgrade_declined)) {
        std::string reason = code.message();
        if (why.http_status != 0) reason += " (HTTP " + std::to_string(why.http_status) + ")";
        return reason;
    }
    // Asio says "Host not found (authoritative)": the resolver's jargon.
    if (code == as_std(boost::asio::error::host_not_found)) return "Host not found";
    // OpenSSL's own words, without the library's name Asio appends to them.
    if (code.category() == as_std({1, boost::asio::error::get_ssl_category()}).category()) {
        if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(code.value())))
            return reason;
    }
    return code.message();
}

}  // namespace scanner::feed
