/*
 * Turns a host and port into TCP endpoints with one blocking getaddrinfo call, so it belongs on a
 * thread that may wait. The result is either a non-empty list in the resolver's order or a
 * FeedError pairing an error code with readable text.
 */
#include "feed/detail/tcp_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

namespace scanner::feed {
namespace {

namespace asio = boost::asio;

// The resolver's error as a code, as Asio's own resolver reports it;
// `system_error` is errno right after the call.
boost::system::error_code lookup_error_code(int rc, int system_error) {
    switch (rc) {
        case EAI_SYSTEM:
            // The one case in which errno carries the cause.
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
        // Guarded because, where both macros share a value, a second case label with it would not
        // compile.
        case EAI_NODATA:
#endif
#endif
            return asio::error::host_not_found;
        case EAI_SERVICE:
            return asio::error::service_not_found;
        case EAI_SOCKTYPE:
            return asio::error::socket_type_not_supported;
        default:
            return asio::error::no_recovery;
    }
}

}  // namespace

std::expected<std::vector<asio::ip::tcp::endpoint>, FeedError> lookup_tcp_endpoints(const std::string& host,
                                                                                    const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type, getaddrinfo may list an address once per type, and the same
    // endpoint would be tried repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        // Saved before anything else, since later calls may overwrite errno.
        const int system_error = errno;
        const boost::system::error_code code = lookup_error_code(rc, system_error);
        return std::unexpected(FeedError{
            std::error_code(code),
            std::string("resolve: ") + (rc == EAI_SYSTEM ? std::strerror(system_error) : gai_strerror(rc))});
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        asio::ip::tcp::endpoint endpoint;
        // The family filter keeps the copy within the endpoint's storage, which has room for a
        // sockaddr_in or a sockaddr_in6; resize then sets the length.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    // A successful lookup can still leave nothing after the filter; reported as an error, so
    // callers need not handle an empty list.
    if (endpoints.empty()) {
        return std::unexpected(
            FeedError{std::error_code(boost::system::error_code(asio::error::host_not_found)),
                      "resolve: no address for '" + host + "'"});
    }
    return endpoints;
}

}  // namespace scanner::feed
