#include "record/recorder.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "feed/reconnect.hpp"
#include "record/feed_connection.hpp"
#include "record/recording.hpp"
#include "text/utf8.hpp"

namespace scanner::record {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t offset_ms(const RecorderStatus& status) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - status.start).count();
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

}  // namespace

std::string progress_line(const RecorderStatus& status, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - status.start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string state;
    switch (status.state) {
        case RecorderState::connecting:
            state = "connecting";
            break;
        case RecorderState::connected:
            state = "connected";
            break;
        case RecorderState::waiting:
            state = "disconnected, retrying in 5 s";
            if (!status.last_error.empty()) state += " (" + status.last_error + ")";
            break;
    }
    return std::to_string(status.messages) + " messages  " + size_text(status.bytes) + "  " + elapsed + "  " +
           state;
}

boost::asio::awaitable<std::string> record_feed(RecordOptions options, RecordingWriter& writer,
                                                RecorderStatus& status) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (;;) {
        status.state = RecorderState::connecting;
        auto connection = co_await connect_feed(options);
        if (connection) {
            if (auto written = writer.write(format_event_line(offset_ms(status), ConnectionEvent::connected));
                !written) {
                co_return written.error();
            }
            status.state = RecorderState::connected;
            for (;;) {
                auto payload = co_await connection->next();
                if (!payload) {
                    status.last_error = payload.error().code.message();
                    break;
                }
                // What the program would drop unread is not recorded either.
                if (!text::is_valid_utf8(*payload)) continue;
                if (auto written = writer.write(format_payload_line(offset_ms(status), *payload)); !written) {
                    co_return written.error();
                }
                ++status.messages;
                status.bytes += payload->size();
            }
            if (auto written =
                    writer.write(format_event_line(offset_ms(status), ConnectionEvent::disconnected));
                !written) {
                co_return written.error();
            }
        } else {
            status.last_error = connection.error().code.message();
        }
        status.state = RecorderState::waiting;
        pause.expires_after(feed::RECONNECT_PAUSE);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace scanner::record
