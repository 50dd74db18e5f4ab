// What every transport gives the feed pipeline: one connection attempt's
// source of payloads, and the one error type that ends an attempt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <expected>
#include <string>
#include <system_error>

namespace scanner::feed {

// Why a connection attempt failed or ended: a code to branch on and a detail
// for people reading tests. Feed failures are never shown to the user.
struct FeedError {
    std::error_code code;  // what kind of failure (network, TLS, protocol, ...)
    std::string detail;    // the specifics, e.g. the server's close reason
};

// The result of reading the next payload from a source.
using NextPayload = std::expected<std::string, FeedError>;

// An open connection as the pipeline sees it: next() yields the next payload
// (a whole feed text, in arrival order) or the failure that ends the attempt.
// A source is used by one coroutine at a time and releases its connection when
// destroyed.
template <class Source>
concept PayloadSource = std::movable<Source> && requires(Source& source) {
    { source.next() } -> std::same_as<boost::asio::awaitable<NextPayload>>;
};

}  // namespace scanner::feed
