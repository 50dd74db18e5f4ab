/*
 * Turns a host and port into TCP or UDP endpoints through getaddrinfo, which blocks the calling
 * thread until the system's resolver answers. One template does the lookup for both protocols and
 * gives the addresses in the system's order, or a FeedError with a code and readable text. An
 * empty list counts as success there, so the TCP and UDP functions each turn it into a failure of
 * their own.
 */
#include "feed/detail/name_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "feed/connect.hpp"

namespace scanner::feed {
namespace {

namespace asio = boost::asio;

// The resolver's error as a code, as Asio's own resolver reports it;
// `system_error` is errno right after the call.
boost::system::error_code lookup_error_code(int rc, int system_error) {
    switch (rc) {
        case EAI_SYSTEM:
            return {system_error, boost::system::system_category()};
        case EAI_AGAIN:
            return asio::error::host_not_found_try_again;
        case EAI_BADFLAGS:
            return asio::error::invalid_argument;
        case EAI_FAMILY:
            return asio::error::address_family_not_supported;
        case EAI_MEMORY:
            return asio::error::no_memory;
        case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
#ifdef EAI_NODATA
#if EAI_NODATA != EAI_NONAME
        // Compiled only where its value differs from EAI_NONAME, since two equal case labels would
        // not compile.
        case EAI_NODATA:
#endif
#endif
            return asio::error::host_not_found;
        case EAI_SERVICE:
            return asio::error::service_not_found;
        case EAI_SOCKTYPE:
            return asio::error::socket_type_not_supported;
        // EAI_FAIL and codes not listed above end here, as failures that a retry is not expected
        // to cure.
        default:
            return asio::error::no_recovery;
    }
}

}  // namespace

template <class Protocol>
std::expected<std::vector<typename Protocol::endpoint>, FeedError> lookup_endpoints(const std::string& host,
                                                                                    const std::string& port) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike.
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type it knows.
    hints.ai_socktype = Protocol::v4().type();
    hints.ai_protocol = Protocol::v4().protocol();
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        // Saved before anything else runs, since building the error may change errno; it is used
        // only when rc is EAI_SYSTEM.
        const int system_error = errno;
        return std::unexpected(FeedError{std::error_code(lookup_error_code(rc, system_error)),
                                         rc == EAI_SYSTEM ? std::strerror(system_error) : gai_strerror(rc)});
    }
    // Frees the whole list on every way out, also when push_back throws.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    std::vector<typename Protocol::endpoint> endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        typename Protocol::endpoint endpoint;
        // The raw socket address carries the port too, already in network byte order, so the
        // endpoint is complete after the copy.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

// The template's body is in this source file, so other files can link only against the protocols
// instantiated here.
template std::expected<std::vector<asio::ip::tcp::endpoint>, FeedError> lookup_endpoints<asio::ip::tcp>(
    const std::string&, const std::string&);
template std::expected<std::vector<asio::ip::udp::endpoint>, FeedError> lookup_endpoints<asio::ip::udp>(
    const std::string&, const std::string&);

std::expected<std::vector<asio::ip::tcp::endpoint>, FeedError> lookup_tcp_endpoints(const std::string& host,
                                                                                    const std::string& port) {
    auto found = lookup_endpoints<asio::ip::tcp>(host, port);
    if (!found) {
        // The code stays as it was; only the text gains the prefix.
        found.error().detail.insert(0, "resolve: ");
        return found;
    }
    if (found->empty()) {
        return std::unexpected(
            FeedError{std::error_code(boost::system::error_code(asio::error::host_not_found)),
                      "resolve: no address for '" + host + "'"});
    }
    return found;
}

std::expected<asio::ip::udp::endpoint, std::string> resolve_with_system(const std::string& host,
                                                                        std::uint16_t port) {
    auto found = lookup_endpoints<asio::ip::udp>(host, std::to_string(port));
    if (!found) return std::unexpected("DNS resolution failed for '" + host + "': " + found.error().detail);
    if (found->empty()) return std::unexpected("No addresses found for '" + host + "'");
    // Only the system's first choice is used; later addresses are not tried.
    asio::ip::udp::endpoint endpoint = found->front();
    endpoint.port(port);
    return endpoint;
}

}  // namespace scanner::feed
