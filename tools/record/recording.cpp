/*
 * Converts payloads and connection events to single JSON lines and back. The formatters write the
 * keys in a fixed order, while the parser looks them up by name and so accepts another order and
 * extra keys. Both directions share the event name constants, so a written event reads back as the
 * same one.
 */
#include "record/recording.hpp"

#include <simdjson.h>

#include "market/json_text.hpp"

namespace scanner::record {
namespace {

namespace dom = simdjson::dom;

constexpr std::string_view CONNECTED = "connected";
constexpr std::string_view DISCONNECTED = "disconnected";

std::unexpected<std::string> invalid(std::string_view what) { return std::unexpected(std::string(what)); }

}  // namespace

std::string format_payload_line(std::int64_t offset_ms, std::string_view text) {
    std::string line;
    // A guess that avoids most regrowth: 800 bytes of text reserve 932. Text with more escapes
    // still fits, as the string grows.
    line.reserve(text.size() + text.size() / 8 + 32);
    line += "{\"t\":";
    line += std::to_string(offset_ms);
    line += ",\"payload\":";
    market::append_json_string(line, text);
    line += "}\n";
    return line;
}

std::string format_event_line(std::int64_t offset_ms, ConnectionEvent event) {
    std::string line = "{\"t\":" + std::to_string(offset_ms) + ",\"event\":\"";
    line += event == ConnectionEvent::connected ? CONNECTED : DISCONNECTED;
    line += "\"}\n";
    return line;
}

std::expected<RecordingLine, std::string> parse_recording_line(std::string_view line) {
    // One parser per thread, reused: its buffers grow to the longest line seen.
    thread_local dom::parser parser;
    dom::object object;
    // The last argument makes simdjson copy the line into a padded buffer of its own, because it
    // reads past the end of its input and a bare view promises no such room.
    if (parser.parse(line.data(), line.size(), true).get_object().get(object) != simdjson::SUCCESS) {
        return invalid(line.empty() ? "empty line" : "not a JSON object (malformed or truncated line)");
    }
    std::int64_t offset = 0;
    // Fractions, strings and negative numbers are refused along with a missing key.
    if (object["t"].get_int64().get(offset) != simdjson::SUCCESS || offset < 0) {
        return invalid("no \"t\" offset in milliseconds");
    }
    std::string_view text;
    // "payload" is tried first, so it wins when a line holds both keys.
    if (object["payload"].get_string().get(text) == simdjson::SUCCESS) {
        // The view points into the parser's memory, which the next parse on this thread
        // overwrites, hence the copy.
        return RecordedPayload{offset, std::string(text)};
    }
    std::string_view event;
    if (object["event"].get_string().get(event) == simdjson::SUCCESS) {
        if (event == CONNECTED) return RecordedEvent{offset, ConnectionEvent::connected};
        if (event == DISCONNECTED) return RecordedEvent{offset, ConnectionEvent::disconnected};
        return invalid("unknown event");
    }
    return invalid("neither \"payload\" nor \"event\"");
}

}  // namespace scanner::record
