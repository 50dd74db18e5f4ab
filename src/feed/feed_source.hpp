// What every transport gives the feed pipeline: one connection attempt's
// source of payloads, and the one error type that ends an attempt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace scanner::feed {

// Why a connection attempt failed or ended: a code to branch on and a detail
// for people reading tests. Feed failures are never shown to the user.
struct FeedError {
    std::error_code code;  // what kind of failure (network, TLS, protocol, ...)
    std::string detail;    // the specifics, e.g. the server's close reason
};

// Why an attempt failed or a connection ended, in the plain words the user
// reads (the connection box, scanner-record's progress line).
inline std::string failure_reason(const FeedError& why) { return why.code.message(); }

// Takes one payload (a whole feed text) from a source, in arrival order;
// returning false ends the delivery.
using PayloadTaker = std::function<bool(std::string)>;

// An open connection as the pipeline sees it: deliver_to(take) hands every
// payload to `take` as it arrives, on the source's strand, until the
// connection ends, and then gives the failure that ended it; it gives nothing
// when `take` ended the delivery. Whatever `take` throws ends the connection
// and comes out of deliver_to. A source is delivered from once and releases
// its connection when destroyed.
template <class Source>
concept PayloadSource = std::movable<Source> && requires(Source& source, PayloadTaker& take) {
    { source.deliver_to(take) } -> std::same_as<boost::asio::awaitable<std::optional<FeedError>>>;
};

// The result of waiting for one payload, for a source that has them one at a time.
using NextPayload = std::expected<std::string, FeedError>;

// deliver_to for such a source: waits for each payload with `next` (a callable
// giving awaitable<NextPayload>) and hands it to `take`.
template <class Next>
boost::asio::awaitable<std::optional<FeedError>> deliver_each(Next next, PayloadTaker& take) {
    for (;;) {
        NextPayload payload = co_await next();
        if (!payload) co_return std::move(payload.error());
        if (!take(std::move(*payload))) co_return std::nullopt;
    }
}

}  // namespace scanner::feed
