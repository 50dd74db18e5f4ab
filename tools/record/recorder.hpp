// The recording loop: connect, write every payload, mark gaps, retry.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "feed/feed_source.hpp"
#include "feed/pipeline.hpp"
#include "feed/reconnect.hpp"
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
    std::string last_error;  // why the last connection ended; no secrets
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

// Records forever with `connect`, the program's connect step for the chosen
// transport (app::choose_feed): connect, write a "connected" line, then one
// line per payload the source yields, in arrival order, each handed to the
// system as it arrives; when the source ends, a "disconnected" line, `pause`,
// and again. The sources yield every payload the program applies, WebSocket
// ping, pong and close payloads included, so a replay gives the program the
// same texts in the same order. Returns only when writing fails, with the
// reason. Every line is written whole between two suspension points, so
// stopping a one-thread executor at any time leaves only whole lines.
template <feed::Connector Connect>
boost::asio::awaitable<std::string> record_feed(
    Connect connect, RecordingWriter& writer, RecorderStatus& status,
    std::chrono::steady_clock::duration pause = feed::RECONNECT_PAUSE) {
    namespace asio = boost::asio;
    status.retry_pause = pause;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        status.state = RecorderState::connecting;
        {
            // The source, and with it the connection, goes before the pause.
            auto source = co_await connect();
            if (!source) {
                status.last_error = source.error().code.message();
            } else {
                if (auto written = write_event(writer, status, ConnectionEvent::connected); !written) {
                    co_return written.error();
                }
                status.state = RecorderState::connected;
                for (;;) {
                    auto payload = co_await source->next();
                    if (!payload) {
                        status.last_error = payload.error().code.message();
                        break;
                    }
                    if (auto written = write_payload(writer, status, *payload); !written) {
                        co_return written.error();
                    }
                }
                if (auto written = write_event(writer, status, ConnectionEvent::disconnected); !written) {
                    co_return written.error();
                }
            }
        }
        status.state = RecorderState::waiting;
        timer.expires_after(pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace scanner::record
