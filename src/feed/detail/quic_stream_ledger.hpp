// The server's unidirectional streams as the QUIC feed consumes them: one
// length-prefixed message per stream, handed out strictly in stream-number
// order, with flow-control credit and the server's stream limit given back as
// messages are consumed. Pure bookkeeping with time passed in: the QUIC
// connection feeds it the library's events and carries out what it asks for.
//
// Invariant: every byte the library delivers is given back to the connection
// window exactly once, either when the consumer is done with the message it
// belongs to or as soon as it is dropped (prefix bytes, bytes after the
// message, a failed stream). So everything the client holds for the server
// (streams waiting their turn, the stream being read, finished messages not
// yet consumed) stays within the connection window it advertised.
//
// Streams waiting behind the current one are held to their small initial
// stream window; only the stream whose turn it is gets a window large enough
// for a whole message. With at most `max_streams_uni` open at once, waiting
// streams hold at most (max_streams_uni - 1) x stream_window_waiting, which must leave
// room in the connection window for the current message and for the credit
// the library waits for before it tells the server (half the window): then
// the stream whose turn it is always makes progress, however the server
// interleaves its streams.
//
// Stream life: a stream is released exactly once, when its turn ends. One
// that has ended (finished or reset) is freed at once; one still open is asked
// to stop, and freed when the server's reset arrives or after stop_grace. The
// server may open one more stream per released stream, except for a stream
// reset before any of its data came (the library has raised the limit then).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "feed/connect.hpp"

namespace scanner::feed {

// Whether waiting streams and the current message can never hold so much of
// the connection window that the server, blocked, never hears of more.
constexpr bool fits_in_connection_window(const QuicTransportLimits& limits) {
    return (limits.max_streams_uni - 1) * limits.stream_window_waiting + limits.stream_window_current <=
           limits.connection_window / 2;
}
static_assert(fits_in_connection_window(QuicTransportLimits{}));

// The PING interval for a connection whose negotiated idle time-out is
// idle_timeout_ms (the shorter of the client's and the server's; 0 for none).
constexpr std::uint64_t keep_alive_interval_ms(const QuicTransportLimits& limits,
                                               std::uint64_t idle_timeout_ms) {
    if (idle_timeout_ms == 0) return limits.keep_alive_ms;
    const std::uint64_t third = idle_timeout_ms / 3;
    return third < limits.keep_alive_ms ? (third == 0 ? 1 : third) : limits.keep_alive_ms;
}
static_assert(keep_alive_interval_ms(QuicTransportLimits{}, 30'000) == 5'000);
static_assert(keep_alive_interval_ms(QuicTransportLimits{}, 9'000) == 3'000);

// What the connection has to ask of the QUIC library, collected since the
// last call to UniStreamLedger::take_requests.
struct UniStreamRequests {
    std::uint64_t connection_credit = 0;  // bytes to give back to the connection window
    std::vector<std::pair<std::int64_t, std::uint64_t>>
        stream_credit;                       // (stream, bytes) to add to a stream's window
    std::vector<std::int64_t> stop_reading;  // streams to ask the server to stop
    std::vector<std::int64_t> free_streams;  // streams whose library objects to free
    std::uint64_t more_streams = 0;          // how far to raise the server's stream limit
};

class UniStreamLedger {
public:
    explicit UniStreamLedger(QuicTransportLimits limits = {});

    // The limits the ledger keeps to, and the connection announces.
    const QuicTransportLimits& limits() const { return limits_; }

    // The library created its object for a server stream (its first frame came).
    void opened(std::int64_t stream_id);
    // In-order bytes of a server stream; fin when they end it.
    void received(std::int64_t stream_id, std::span<const std::byte> bytes, bool fin);
    // The server reset a stream.
    void reset(std::int64_t stream_id);

    // Whether a finished message waits to be taken.
    bool has_message() const { return !finished_.empty(); }
    // The next finished message, in stream order, with market::DECODE_PADDING
    // spare capacity so that the decoder parses it in place. Its bytes stay
    // held until consumed() is told of them.
    std::string take_message();
    // The consumer is done with `bytes` bytes of taken messages.
    void consumed(std::uint64_t bytes);

    // What to ask of the library now; `now` stamps streams newly asked to
    // stop and frees those whose grace has run out.
    UniStreamRequests take_requests(std::chrono::steady_clock::time_point now);

    // Bytes delivered and not yet given back, and the most ever held at once.
    std::uint64_t held_bytes() const { return held_; }
    std::uint64_t peak_held_bytes() const { return peak_held_; }
    // The stream whose turn it is.
    std::int64_t current_stream() const { return turn_; }

private:
    struct Stream {
        std::array<std::byte, 4> prefix{};  // the length prefix, as far as it came
        std::size_t prefix_bytes = 0;       // how much of the prefix came
        std::uint64_t length = 0;           // the announced length, once the prefix is whole
        std::string text;                   // the message bytes so far
        std::uint64_t held = 0;             // delivered bytes of this stream not given back
        bool has_object = false;            // the library holds an object for it
        bool limit_raised = false;          // reset before its data: the library raised the limit
        bool window_opened = false;         // its window was widened for its turn
        bool ended = false;                 // finished or reset by the server
        bool complete = false;              // the whole message came
        bool failed = false;                // it will yield no message
    };

    bool prefix_whole(const Stream& stream) const { return stream.prefix_bytes == stream.prefix.size(); }
    void take_bytes(std::int64_t stream_id, Stream& stream, std::span<const std::byte> bytes);
    void fail(Stream& stream);
    void give_back(std::uint64_t bytes);
    void hold(Stream& stream, std::uint64_t bytes);
    void open_window_if_current(std::int64_t stream_id, Stream& stream);
    void advance();
    void release(std::int64_t stream_id, const Stream& stream);

    QuicTransportLimits limits_;
    std::map<std::int64_t, Stream> streams_;   // streams from turn_ on that the server opened
    std::int64_t turn_ = 3;                    // the server's first unidirectional stream
    std::deque<std::string> finished_;         // messages whose turn came, not yet taken
    std::vector<std::int64_t> newly_stopped_;  // asked to stop since the last requests
    std::deque<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> stopping_;
    UniStreamRequests pending_;
    std::uint64_t held_ = 0;
    std::uint64_t peak_held_ = 0;
};

}  // namespace scanner::feed
