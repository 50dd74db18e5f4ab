#include "sim/sim_session.hpp"

#include <array>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

namespace scanner::sim::session {
namespace {

namespace websocket = boost::beast::websocket;

// Undecodable texts, in turn: truncated JSON, an unknown tag, a float where an
// integer belongs, no JSON at all. All valid UTF-8, so the transport keeps them.
constexpr std::array<std::string_view, 4> BAD_MESSAGES = {
    R"({"type":"update","symbols":[{"sym":"BAD")",
    R"({"type":"Update","symbols":[]})",
    R"({"type":"update","symbols":[{"sym":"BAD","last":1.5,"vol":12.5,"hod":1.5,"hodc":1,"dvol":18.75,"tc":1,"vpm":1}]})",
    "not json at all",
};

}  // namespace

std::string_view bad_message(std::size_t n) { return BAD_MESSAGES[n % BAD_MESSAGES.size()]; }

http::status check_request(const http::request<http::string_body>& request, const SimOptions& options) {
    if (!websocket::is_upgrade(request)) return http::status::bad_request;
    const auto target = boost::urls::parse_origin_form(request.target());
    if (!target || target->encoded_path() != SIM_PATH) return http::status::not_found;
    if (options.api_key) {
        const auto params = target->params();
        const auto key = params.find("api_key");
        if (key == params.end() || !(*key).has_value || (*key).value != *options.api_key) {
            return http::status::unauthorized;
        }
    }
    return http::status::ok;
}

}  // namespace scanner::sim::session
