// The recording loop: the feed loop with a sink that writes every payload
// and marks the gaps.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "feed/connect.hpp"
#include "feed/feed_source.hpp"
#include "feed/pipeline.hpp"
#include "record/recording.hpp"
#include "record/recording_file.hpp"

namespace scanner::record {

enum class RecorderState { connecting, connected, waiting };

// What the progress line shows. Written by the loop, read on the same executor.
struct RecorderStatus {
    std::chrono::steady_clock::time_point start;  // offset zero of the recording
    std::uint64_t messages = 0;                   // payloads written
    std::uint64_t bytes = 0;                      // payload bytes written
    RecorderState state = RecorderState::connecting;
    std::string last_error;  // why the last connection ended (feed::failure_reason); no secrets
    std::chrono::steady_clock::duration retry_pause = feed::RECONNECT_PAUSE;
};

// The one-line progress text: messages, bytes, elapsed time, connection state.
std::string progress_line(const RecorderStatus& status, std::chrono::steady_clock::time_point now);

// The "connected" or "disconnected" line, at the current offset.
std::expected<void, std::string> write_event(RecordingWriter& writer, const RecorderStatus& status,
                                             ConnectionEvent event);

// The line for one received payload, counted in status. A payload that is not
// valid UTF-8 is what the program drops unread, so it is not recorded either.
std::expected<void, std::string> write_payload(RecordingWriter& writer, RecorderStatus& status,
                                               std::string_view payload);

// The recorder's sink for the feed loop: a "connected" line when a source
// opens, a line per payload, a "disconnected" line when that connection ends,
// and the state and last error the progress line shows. The first write that
// fails ends the feed and is kept as failure().
class RecordingSink {
public:
    RecordingSink(RecordingWriter& writer, RecorderStatus& status) : writer_(writer), status_(status) {}

    bool connecting();
    bool connected();
    bool payload(std::string text);
    bool disconnected(const feed::FeedError& why);

    // Why writing failed; empty while it has not.
    const std::string& failure() const { return failure_; }

private:
    bool written(std::expected<void, std::string> result);

    RecordingWriter& writer_;
    RecorderStatus& status_;
    bool open_ = false;  // a "connected" line stands without its "disconnected" one
    std::string failure_;
};
static_assert(feed::FeedSink<RecordingSink>);

// Records forever with `connect`, the program's connect step for the chosen
// transport (app::choose_feed) or one transport's, on the program's feed loop: connect, write a
// "connected" line, then one line per payload the source yields, in arrival
// order, each handed to the system as it arrives; when the source ends, a
// "disconnected" line, `pause`, and again. The sources yield every payload
// the program applies, WebSocket ping, pong and close payloads included, so a
// replay gives the program the same texts in the same order. Returns only
// when writing fails, with the reason. Every line is written whole between
// two suspension points, so stopping a one-thread executor at any time leaves
// only whole lines.
template <feed::FeedConnector Connect>
boost::asio::awaitable<std::string> record_feed(
    Connect connect, RecordingWriter& writer, RecorderStatus& status,
    std::chrono::steady_clock::duration pause = feed::RECONNECT_PAUSE) {
    status.retry_pause = pause;
    RecordingSink sink(writer, status);
    co_await feed::run_feed(std::move(connect), sink, pause);
    co_return sink.failure();
}

}  // namespace scanner::record
