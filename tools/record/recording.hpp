// The recording format: a feed session as JSON lines, one per received payload
// or connection event, each with its receive time in milliseconds since the
// recording started.
//
//   {"t":0,"event":"connected"}
//   {"t":12,"payload":"{\"type\":\"snapshot\",\"symbols\":[...]}"}
//   {"t":5031,"event":"disconnected"}
//
// "payload" holds the feed text exactly as received, as a JSON string; the
// payloads of WebSocket pings, pongs and closes are recorded too, where they
// arrived, since the program applies them like any other text. "event"
// is "connected" or "disconnected" and marks the edges of a gap in the feed.
// Offsets never go down within a file. Files may be gzip-compressed; readers
// take both forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace scanner::record {

// The longest line a reader accepts, line feed excluded: room for the largest
// WebSocket message the program takes (64 MiB), escaped.
inline constexpr std::size_t MAX_RECORDING_LINE = 192 * 1024 * 1024;

// One received feed text.
struct RecordedPayload {
    std::int64_t offset_ms = 0;  // receive time since the recording started
    std::string text;            // the payload, byte for byte

    bool operator==(const RecordedPayload&) const = default;
};

// The feed connection opened or ended.
enum class ConnectionEvent { connected, disconnected };

struct RecordedEvent {
    std::int64_t offset_ms = 0;  // when the connection opened or ended
    ConnectionEvent event = ConnectionEvent::connected;

    bool operator==(const RecordedEvent&) const = default;
};

using RecordingLine = std::variant<RecordedPayload, RecordedEvent>;

// The line for a payload, line feed included. text must be valid UTF-8 (JSON
// text is); it is escaped so that no byte of it can end the line early.
std::string format_payload_line(std::int64_t offset_ms, std::string_view text);

// The line for a connection event, line feed included.
std::string format_event_line(std::int64_t offset_ms, ConnectionEvent event);

// Parses one line (without its line feed). The error says what is wrong with
// it. Thread-safe; each call uses a parser of its own thread.
std::expected<RecordingLine, std::string> parse_recording_line(std::string_view line);

}  // namespace scanner::record
