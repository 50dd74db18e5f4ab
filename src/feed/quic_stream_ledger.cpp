#include "feed/detail/quic_stream_ledger.hpp"

#include <algorithm>
#include <utility>

#include "market/decoder.hpp"

namespace scanner::feed {
namespace {

std::uint64_t read_length(const std::array<std::byte, 4>& prefix) {
    return (std::to_integer<std::uint64_t>(prefix[0]) << 24) |
           (std::to_integer<std::uint64_t>(prefix[1]) << 16) |
           (std::to_integer<std::uint64_t>(prefix[2]) << 8) | std::to_integer<std::uint64_t>(prefix[3]);
}

// Room for the whole message and the decoder's padding, so that it is
// decoded in place (market::DECODE_PADDING) as a WebSocket payload is; a
// no-op for a buffer that has it.
void reserve_message(std::string& text, std::uint64_t length) {
    text.reserve(static_cast<std::size_t>(length) + market::DECODE_PADDING);
}

}  // namespace

UniStreamLedger::UniStreamLedger(QuicTransportLimits limits) : limits_(limits) {}

void UniStreamLedger::opened(std::int64_t stream_id) {
    if (stream_id < turn_) return;
    Stream& stream = streams_[stream_id];
    stream.has_object = true;
    open_window_if_current(stream_id, stream);
}

void UniStreamLedger::received(std::int64_t stream_id, std::span<const std::byte> bytes, bool fin) {
    if (stream_id < turn_) {
        // Released already; the stop request had not reached the library yet.
        pending_.connection_credit += bytes.size();
        return;
    }
    Stream& stream = streams_[stream_id];
    stream.has_object = true;
    take_bytes(stream_id, stream, bytes);
    if (fin) {
        stream.ended = true;
        if (!stream.complete) fail(stream);  // ended before the whole message
    }
    advance();
}

void UniStreamLedger::take_bytes(std::int64_t stream_id, Stream& stream, std::span<const std::byte> bytes) {
    if (stream.complete || stream.failed) {
        pending_.connection_credit += bytes.size();
        return;
    }
    while (!bytes.empty() && !prefix_whole(stream)) {
        stream.prefix[stream.prefix_bytes++] = bytes.front();
        bytes = bytes.subspan(1);
        // The prefix is never handed on: given back at once.
        pending_.connection_credit += 1;
        if (prefix_whole(stream)) {
            stream.length = read_length(stream.prefix);
            if (stream.length > limits_.message_limit) {
                fail(stream);
                pending_.connection_credit += bytes.size();
                return;
            }
            // The stream whose turn it is gets its buffer at the exact length
            // (and the decoder's padding) at once; a waiting stream's grows
            // with what came, so a server cannot make the client reserve what
            // it never sends.
            if (stream_id == turn_) reserve_message(stream.text, stream.length);
        }
    }
    if (!prefix_whole(stream)) return;
    const std::size_t wanted = static_cast<std::size_t>(stream.length) - stream.text.size();
    const std::size_t taken = std::min(wanted, bytes.size());
    stream.text.append(reinterpret_cast<const char*>(bytes.data()), taken);
    hold(stream, taken);
    // Anything after the message (a second message) is never read.
    pending_.connection_credit += bytes.size() - taken;
    if (stream.text.size() == stream.length) stream.complete = true;
}

void UniStreamLedger::hold(Stream& stream, std::uint64_t bytes) {
    stream.held += bytes;
    held_ += bytes;
    peak_held_ = std::max(peak_held_, held_);
}

void UniStreamLedger::give_back(std::uint64_t bytes) {
    held_ -= bytes;
    pending_.connection_credit += bytes;
}

void UniStreamLedger::fail(Stream& stream) {
    stream.failed = true;
    give_back(stream.held);
    stream.held = 0;
    std::string().swap(stream.text);
}

void UniStreamLedger::reset(std::int64_t stream_id) {
    if (stream_id < turn_) {
        // Released before: the server answered the stop request (or reset on
        // its own). The library still uses the stream after its callback, so
        // it is freed with the next requests, not now.
        std::erase_if(stopping_, [&](const auto& entry) { return entry.first == stream_id; });
        std::erase(newly_stopped_, stream_id);
        pending_.free_streams.push_back(stream_id);
        return;
    }
    Stream& stream = streams_[stream_id];
    // Reset before any of its data came: the library keeps no object for it
    // and lets the server open another stream itself. It still takes its turn.
    if (!stream.has_object) stream.limit_raised = true;
    stream.ended = true;
    // A message that came whole before the reset still counts.
    if (!stream.complete) fail(stream);
    advance();
}

void UniStreamLedger::open_window_if_current(std::int64_t stream_id, Stream& stream) {
    if (stream_id != turn_ || stream.window_opened || !stream.has_object || stream.ended) return;
    stream.window_opened = true;
    if (limits_.stream_window_current > limits_.stream_window_waiting) {
        pending_.stream_credit.emplace_back(stream_id,
                                            limits_.stream_window_current - limits_.stream_window_waiting);
    }
    if (prefix_whole(stream) && !stream.failed) reserve_message(stream.text, stream.length);
}

void UniStreamLedger::advance() {
    for (auto found = streams_.find(turn_); found != streams_.end(); found = streams_.find(turn_)) {
        Stream& stream = found->second;
        if (!stream.complete && !stream.failed) {
            open_window_if_current(turn_, stream);
            return;
        }
        // A finished message stays held (its text is all a stream holds)
        // until the consumer is done with it.
        if (stream.complete) {
            reserve_message(stream.text, stream.length);  // a message that came whole while waiting
            finished_.push_back(std::move(stream.text));
        }
        release(turn_, stream);
        streams_.erase(found);
        turn_ += 4;
    }
}

void UniStreamLedger::release(std::int64_t stream_id, const Stream& stream) {
    if (stream.has_object) {
        if (stream.ended) {
            pending_.free_streams.push_back(stream_id);
        } else {
            pending_.stop_reading.push_back(stream_id);
            newly_stopped_.push_back(stream_id);
        }
    }
    if (!stream.limit_raised) pending_.more_streams += 1;
}

std::string UniStreamLedger::take_message() {
    std::string text = std::move(finished_.front());
    finished_.pop_front();
    return text;
}

void UniStreamLedger::consumed(std::uint64_t bytes) { give_back(bytes); }

UniStreamRequests UniStreamLedger::take_requests(std::chrono::steady_clock::time_point now) {
    for (const std::int64_t stream_id : newly_stopped_) stopping_.emplace_back(stream_id, now);
    newly_stopped_.clear();
    while (!stopping_.empty() && stopping_.front().second + limits_.stop_grace <= now) {
        pending_.free_streams.push_back(stopping_.front().first);
        stopping_.pop_front();
    }
    return std::exchange(pending_, UniStreamRequests{});
}

}  // namespace scanner::feed
