/*
 * Turns feed callbacks into recording lines and keeps the counters behind the progress text. The
 * feed loop calls RecordingSink, which formats and writes through write_event and write_payload,
 * and updates the RecorderStatus that progress_line reads. Both writers stamp lines with the time
 * since status.start, so start must be set before the first one. A failed write travels back as
 * false, with its reason kept in failure_.
 */
#include "record/recorder.hpp"

#include <cstdio>
#include <utility>

#include "record/recording.hpp"
#include "text/utf8.hpp"

namespace scanner::record {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock ignores wall-clock changes, so offsets taken one after another never go down.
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

// "5 s", or "250 ms" for a pause that is not whole seconds.
std::string pause_text(Clock::duration pause) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    // 5000 ms gives "5 s", while 1500 ms stays "1500 ms" rather than being rounded.
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string progress_line(const RecorderStatus& status, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - status.start).count();
    char elapsed[32];
    // 3725 seconds print as 01:02:05; hours are not wrapped at 24 and simply grow wider.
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
            state = "disconnected, retrying in " + pause_text(status.retry_pause);
            // last_error outlives a reconnect, so it is shown only in the waiting state.
            if (!status.last_error.empty()) state += " (" + status.last_error + ")";
            break;
    }
    return std::to_string(status.messages) + " messages  " + size_text(status.bytes) + "  " + elapsed + "  " +
           state;
}

std::expected<void, std::string> write_event(RecordingWriter& writer, const RecorderStatus& status,
                                             ConnectionEvent event) {
    return writer.write(format_event_line(offset_ms(status), event));
}

std::expected<void, std::string> write_payload(RecordingWriter& writer, RecorderStatus& status,
                                               std::string_view payload) {
    // Returns success, because an error here would make the sink end the whole feed; the counters
    // stay untouched.
    if (!text::is_valid_utf8(payload)) return {};
    if (auto written = writer.write(format_payload_line(offset_ms(status), payload)); !written)
        return written;
    // Counted only after the write succeeded; bytes are those of the raw payload, not of the
    // longer escaped line.
    ++status.messages;
    status.bytes += payload.size();
    return {};
}

bool RecordingSink::written(std::expected<void, std::string> result) {
    if (result) return true;
    failure_ = std::move(result.error());
    return false;
}

bool RecordingSink::connecting() {
    status_.state = RecorderState::connecting;
    return true;
}

bool RecordingSink::connected() {
    if (!written(write_event(writer_, status_, ConnectionEvent::connected))) return false;
    // Set only once the line is written, so disconnected() never closes a gap that was not opened.
    open_ = true;
    status_.state = RecorderState::connected;
    return true;
}

bool RecordingSink::payload(std::string text) { return written(write_payload(writer_, status_, text)); }

bool RecordingSink::disconnected(const feed::FeedError& why) {
    status_.last_error = feed::failure_reason(why);
    // A connection attempt that failed before connected() has no line to pair with, so only the
    // status changes.
    if (open_) {
        open_ = false;
        if (!written(write_event(writer_, status_, ConnectionEvent::disconnected))) return false;
    }
    status_.state = RecorderState::waiting;
    return true;
}

}  // namespace scanner::record
