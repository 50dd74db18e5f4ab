// The terminal input decoder, two ways, chosen by the first input byte.
//
// Typed keys: the input picks a sequence of whole keys (each one's bytes as a
// terminal sends them), how the byte stream is cut into reads, the pauses
// between keys and when events are pulled. Reads never exceed the decoder's
// input_room(), as the reader's never do. Checked: the events are exactly the
// keys typed, each decoded as it is alone, in order: no key lost, none
// invented, however the bytes were cut and whenever they were pulled.
//
// Raw bytes: arbitrary bytes pushed at arbitrary times, with arbitrary pulls.
// Checked: the queue stays within its bound, every character key is a
// printable Unicode scalar, pastes stay within their cap, and once time runs
// out nothing is left pending.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "tui/input.hpp"

namespace {

using scanner::tui::InputDecoder;
using scanner::tui::InputEvent;
using Clock = InputDecoder::Clock;
using namespace std::chrono_literals;

// Keys as terminals send them; each is complete on its own.
constexpr std::array<std::string_view, 24> KEYS{
    "a",
    "Z",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\r",
    "\t",
    "\x7f",
    "\x03",
    "\x1b[A",
    "\x1bOB",
    "\x1b[5~",
    "\x1b[1;5C",
    "\x1b[15~",
    "\x1b[Z",
    "\x1b"
    "a",
    "\x1b[97;5u",
    "\x1b[<0;3;4M",
    "\x1b[I",
    "\x1b[M !!",
    "\x1b[200~p\x1b[A\r\x1b[201~",
    "\x1b[106;1:3u",
    "\xff",
    "\x1b",
};
constexpr std::size_t LONE_ESC = KEYS.size() - 1;

// Reads the input a byte at a time; zero once it runs out.
struct Reader {
    std::string_view data;
    std::uint8_t next() {
        if (data.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(data.front());
        data.remove_prefix(1);
        return byte;
    }
};

std::vector<InputEvent> alone(std::string_view key) {
    InputDecoder decoder;
    const Clock::time_point start{};
    decoder.push(key, start);
    std::vector<InputEvent> events;
    while (auto event = decoder.next(start + 1h)) events.push_back(std::move(*event));
    return events;
}

void typed_keys(Reader input) {
    // The keys and the pause after each.
    std::string stream;
    std::vector<std::size_t> key_ends;
    std::vector<Clock::duration> pauses;
    std::vector<InputEvent> expected;
    const std::size_t count = input.next() % 64 + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t key = input.next() % KEYS.size();
        stream += KEYS[key];
        key_ends.push_back(stream.size());
        // A lone Esc is a key only once its time-out passes before the next byte.
        Clock::duration pause = std::chrono::milliseconds(input.next() % 8 * 10);
        if (key == LONE_ESC) pause = std::max(pause, Clock::duration(InputDecoder::escape_timeout));
        pauses.push_back(pause);
        for (InputEvent& event : alone(KEYS[key])) expected.push_back(std::move(event));
    }

    InputDecoder decoder;
    Clock::time_point now{};
    std::vector<InputEvent> events;
    auto pull = [&](std::size_t most) {
        for (std::size_t i = 0; i < most; ++i) {
            auto event = decoder.next(now);
            if (!event) break;
            events.push_back(std::move(*event));
        }
    };
    std::size_t offset = 0;
    std::size_t key = 0;
    while (offset < stream.size()) {
        pull(input.next() % 4 == 0 ? InputDecoder::max_queued_events : input.next() % 8);
        // A read ends at the next key's end at the latest, so that pauses fall between keys.
        const std::size_t cut =
            std::min({std::size_t{input.next()} % 40 + 1, key_ends[key] - offset, decoder.input_room()});
        if (cut == 0) continue;
        decoder.push(std::string_view(stream).substr(offset, cut), now);
        FUZZ_CHECK(decoder.queued_events() <= InputDecoder::max_queued_events);
        offset += cut;
        if (offset == key_ends[key]) now += pauses[key++];
    }
    now += 1h;
    pull(expected.size() + 1);
    FUZZ_CHECK(events == expected);
}

bool is_printable_scalar(char32_t ch) {
    if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0)) return false;
    return ch <= 0x10ffff && !(ch >= 0xd800 && ch <= 0xdfff);
}

void check_event(const InputEvent& event) {
    if (const auto* key = std::get_if<scanner::tui::KeyEvent>(&event)) {
        if (key->code == scanner::tui::KeyCode::Char) FUZZ_CHECK(is_printable_scalar(key->ch));
        if (key->code == scanner::tui::KeyCode::Function)
            FUZZ_CHECK(key->function_number >= 1 && key->function_number <= 24);
    } else if (const auto* paste = std::get_if<scanner::tui::PasteEvent>(&event)) {
        FUZZ_CHECK(paste->text.size() <= InputDecoder::max_paste_bytes);
    }
}

void raw_bytes(Reader input) {
    InputDecoder decoder;
    Clock::time_point now{};
    while (!input.data.empty()) {
        const std::uint8_t op = input.next();
        if (op < 0x40) {
            const std::size_t length = std::min<std::size_t>(op + 1, input.data.size());
            if (op & 1) {
                decoder.push_held_back(input.data.substr(0, length), now);
            } else {
                decoder.push(input.data.substr(0, length), now);
            }
            input.data.remove_prefix(length);
        } else if (op < 0x80) {
            now += std::chrono::milliseconds(op - 0x40);
        } else if (op < 0xc0) {
            now += std::chrono::milliseconds((op - 0x80) * 20);
        } else {
            for (int i = 0; i < op - 0xc0; ++i) {
                auto event = decoder.next(now);
                if (!event) break;
                check_event(*event);
            }
        }
        FUZZ_CHECK(decoder.queued_events() <= InputDecoder::max_queued_events);
        if (const auto deadline = decoder.deadline())
            FUZZ_CHECK(*deadline <= now + InputDecoder::paste_timeout);
    }
    now += 1h;
    while (auto event = decoder.next(now)) check_event(*event);
    FUZZ_CHECK(!decoder.deadline());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader input{std::string_view(reinterpret_cast<const char*>(data), size)};
    if (input.next() & 1) {
        raw_bytes(input);
    } else {
        typed_keys(input);
    }
    return 0;
}
