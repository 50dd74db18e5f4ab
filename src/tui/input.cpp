/*
 * Turns the raw bytes a terminal sends into key, mouse, focus and paste events. Bytes pushed in
 * collect in pending_, decode repeatedly takes one step off their front and queues the result in
 * events_, and next hands the queue out in order. Bytes that may be the start of something longer
 * stay in pending_ until more arrive or the deadline counted from last_input_ passes; decoding
 * then runs again with timed_out set and settles for what is there. The flags in_paste_ and
 * discarding_ outlive a call, so a paste or an over-long sequence may be spread over several
 * pushes.
 */
#include "tui/input.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "text/utf8.hpp"

namespace scanner::tui {

namespace {

// The outcome of decoding from the start of the pending bytes.
struct Step {
    enum class Kind : std::uint8_t {
        Incomplete,  // more bytes may complete it: wait
        Consumed,    // `consumed` bytes decoded, into `event` or nothing
        StartPaste,  // the paste start marker, `consumed` bytes
        Discard,     // an over-long sequence: drop `consumed` bytes and the rest of it
    };
    Kind kind = Kind::Incomplete;
    std::size_t consumed = 0;
    std::optional<InputEvent> event;
};

constexpr char escape = '\x1b';
constexpr char32_t replacement_character = scanner::text::REPLACEMENT_CHARACTER;
// Searched for inside a paste alone. Elsewhere the same bytes reach decode_csi as number 201 with
// final byte '~', which tilde_key does not know, so a stray marker is dropped.
constexpr std::string_view paste_end = "\x1b[201~";

// Not returned once timed_out is set; a timed-out decode therefore cannot stop halfway and wait
// again.
Step incomplete() { return Step{Step::Kind::Incomplete, 0, std::nullopt}; }
Step consumed(std::size_t count, std::optional<InputEvent> event = std::nullopt) {
    return Step{Step::Kind::Consumed, count, std::move(event)};
}

KeyEvent key(KeyCode code, std::uint8_t modifiers = NoModifiers) {
    KeyEvent event;
    event.code = code;
    event.modifiers = modifiers;
    return event;
}

KeyEvent char_key(char32_t ch, std::uint8_t modifiers = NoModifiers) {
    KeyEvent event = key(KeyCode::Char, modifiers);
    event.ch = ch;
    return event;
}

KeyEvent function_key(unsigned number, std::uint8_t modifiers = NoModifiers) {
    KeyEvent event = key(KeyCode::Function, modifiers);
    event.function_number = static_cast<std::uint8_t>(number);
    return event;
}

// A control byte (0x00 to 0x1f but ESC, and DEL) as a key.
KeyEvent control_key(unsigned char byte) {
    switch (byte) {
        case '\r':
        case '\n':
            return key(KeyCode::Enter);
        case '\t':
            return key(KeyCode::Tab);
        case 0x08:
        case 0x7f:
            return key(KeyCode::Backspace);
        case 0x00:
            return char_key(U' ', Control);
        default:
            if (byte <= 0x1a) return char_key(U'a' + (byte - 1), Control);
            return char_key(U'4' + (byte - 0x1c), Control);  // 0x1c to 0x1f
    }
}

// One key from plain bytes: a control byte or a UTF-8 character.
Step decode_plain(std::string_view bytes, bool timed_out) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x20 || lead == 0x7f) return consumed(1, control_key(lead));
    if (lead < 0x80) return consumed(1, char_key(lead));

    const std::size_t expected = scanner::text::sequence_length(lead);
    // A character cut off by the end of the input. With 0xe2 0x82 pending, two bytes of three, the
    // decoder waits, and on a timeout both bytes become a single U+FFFD. If a byte that is no
    // continuation is already among them, waiting cannot help and the bytes are decoded at once.
    if (bytes.size() < expected) {
        const bool continuations = std::all_of(bytes.begin() + 1, bytes.end(), [](char c) {
            return scanner::text::is_continuation(static_cast<unsigned char>(c));
        });
        if (continuations && !timed_out) return incomplete();
        if (continuations) return consumed(bytes.size(), char_key(replacement_character));
    }
    const scanner::text::DecodedChar decoded =
        scanner::text::decode_front(bytes.substr(0, std::min(bytes.size(), expected)));
    char32_t ch = decoded.ch;
    if (ch >= 0x80 && ch < 0xa0) ch = replacement_character;  // C1 controls are no keys
    return consumed(decoded.length, char_key(ch));
}

// The numeric fields of a CSI parameter string: fields split by ';', each
// split into sub-fields by ':'. Missing numbers are 0; numbers saturate.
struct Params {
    static constexpr std::size_t max_fields = 4;
    static constexpr std::size_t max_parts = 3;
    std::array<std::array<std::uint32_t, max_parts>, max_fields> values{};
    std::array<std::size_t, max_fields> parts{};
    std::size_t fields = 0;

    // A written 0 counts as missing, so a caller gets its fallback for "0", for an empty field and
    // for a field that is not there.
    std::uint32_t get(std::size_t field, std::size_t part = 0, std::uint32_t fallback = 0) const {
        if (field >= fields || part >= parts[field] || values[field][part] == 0) return fallback;
        return values[field][part];
    }
};

// "1;5:3" gives two fields: the first holds 1, the second holds the parts 5 and 3. Empty text
// gives no fields at all, which the focus reports rely on. A field or part too many, or any other
// character, refuses the whole string, and decode_csi then swallows the sequence without an event.
std::optional<Params> parse_params(std::string_view text) {
    Params params;
    if (text.empty()) return params;
    params.fields = 1;
    params.parts[0] = 1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            std::uint32_t& value = params.values[params.fields - 1][params.parts[params.fields - 1] - 1];
            // Digits stop counting once the value is above 1,000,000, so the largest result is
            // 10,000,009 and the multiplication cannot overflow 32 bits.
            value = value > 1'000'000 ? value : value * 10 + static_cast<std::uint32_t>(c - '0');
        } else if (c == ';') {
            if (params.fields == Params::max_fields) return std::nullopt;
            params.parts[params.fields++] = 1;
        } else if (c == ':') {
            std::size_t& parts = params.parts[params.fields - 1];
            if (parts == Params::max_parts) return std::nullopt;
            ++parts;
        } else {
            return std::nullopt;
        }
    }
    return params;
}

// The modifier field of a key sequence: 1 + bits (1 Shift, 2 Alt, 4 Control;
// Meta counts as Alt).
std::uint8_t modifiers_of(std::uint32_t field) {
    // Field 5 gives bits 4, Control; field 6 gives bits 5, Shift and Control. Without the test for
    // 0 the subtraction would wrap around and set every modifier.
    const std::uint32_t bits = field > 0 ? field - 1 : 0;
    std::uint8_t modifiers = NoModifiers;
    if (bits & 1) modifiers |= Shift;
    if (bits & (2 | 32)) modifiers |= Alt;
    if (bits & 4) modifiers |= Control;
    return modifiers;
}

KeyEventKind kind_of(std::uint32_t event_type) {
    // Any other number, the fallback 1 included, is a press.
    if (event_type == 2) return KeyEventKind::Repeat;
    if (event_type == 3) return KeyEventKind::Release;
    return KeyEventKind::Press;
}

// Applies the modifier field (field 1) and its event type to a key.
InputEvent with_modifiers(KeyEvent event, const Params& params) {
    // Added to the modifiers the key already has, so that BackTab keeps its Shift when the
    // sequence names none. "1;5:3" makes the key a release with Control held.
    event.modifiers |= modifiers_of(params.get(1, 0, 1));
    event.kind = kind_of(params.get(1, 1, 1));
    return event;
}

// Terminals count columns and lines from 1, events from 0. A 0 stays 0 instead of wrapping, and
// values past the 16-bit range are clamped to 65535.
std::uint16_t coordinate(std::uint32_t one_based) {
    if (one_based == 0) return 0;
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(one_based - 1, std::numeric_limits<std::uint16_t>::max()));
}

// A mouse report's button byte (less 32 in the X10 form) and position.
std::optional<InputEvent> mouse_event(std::uint32_t code, std::uint16_t column, std::uint16_t line,
                                      bool release) {
    MouseEvent event;
    event.column = column;
    event.line = line;
    if (code & 4) event.modifiers |= Shift;
    if (code & 8) event.modifiers |= Alt;
    if (code & 16) event.modifiers |= Control;
    // The low two bits mean different things by group: the wheel direction with bit 64, the held
    // button with bit 32 (3 for none), otherwise the button pressed or released. So 65 is
    // WheelDown, 32 a drag with button 0 and 35 a plain move.
    const std::uint8_t button = code & 3;
    // Has to come before the tests below: code 128 has neither bit 64 nor bit 32 and would pass
    // for a press of button 0.
    if (code & 128) return std::nullopt;  // buttons 8 to 11
    if (code & 64) {
        constexpr MouseEvent::Action wheels[] = {MouseEvent::Action::WheelUp, MouseEvent::Action::WheelDown,
                                                 MouseEvent::Action::WheelLeft,
                                                 MouseEvent::Action::WheelRight};
        event.action = wheels[button];
    } else if (code & 32) {
        event.action = button == 3 ? MouseEvent::Action::Move : MouseEvent::Action::Drag;
        event.button = button == 3 ? 0 : button;
    } else if (release || button == 3) {
        // The X10 form reports a release as button 3 without saying which button it was, so 0 is
        // stored. The SGR form marks a release by its final 'm' and keeps the button number.
        event.action = MouseEvent::Action::Release;
        event.button = button == 3 ? 0 : button;
    } else {
        event.action = MouseEvent::Action::Press;
        event.button = button;
    }
    return event;
}

// Keys of the kitty keyboard protocol's CSI u form.
std::optional<InputEvent> kitty_key(const Params& params) {
    // The first field is the key's code, with the shifted character as an optional second part.
    // The modifiers are read here to choose the key, and with_modifiers puts them on the event at
    // the end.
    const std::uint32_t code = params.get(0);
    const std::uint8_t modifiers = modifiers_of(params.get(1, 0, 1));
    KeyEvent event;
    if (code == 9) {
        event = (modifiers & Shift) ? key(KeyCode::BackTab) : key(KeyCode::Tab);
    } else if (code == 13) {
        event = key(KeyCode::Enter);
    } else if (code == 27) {
        event = key(KeyCode::Esc);
    } else if (code == 127 || code == 8) {
        event = key(KeyCode::Backspace);
    } else if (code >= 57399 && code <= 57408) {
        event = char_key(U'0' + (code - 57399));  // keypad digits
    } else if (code >= 57409 && code <= 57426) {
        static constexpr std::array<KeyEvent (*)(), 18> keypad = {
            [] { return char_key(U'.'); },       [] { return char_key(U'/'); },
            [] { return char_key(U'*'); },       [] { return char_key(U'-'); },
            [] { return char_key(U'+'); },       [] { return key(KeyCode::Enter); },
            [] { return char_key(U'='); },       [] { return char_key(U','); },
            [] { return key(KeyCode::Left); },   [] { return key(KeyCode::Right); },
            [] { return key(KeyCode::Up); },     [] { return key(KeyCode::Down); },
            [] { return key(KeyCode::PageUp); }, [] { return key(KeyCode::PageDown); },
            [] { return key(KeyCode::Home); },   [] { return key(KeyCode::End); },
            [] { return key(KeyCode::Insert); }, [] { return key(KeyCode::Delete); },
        };
        // The range test keeps the index within the table's 18 entries; 57414 is index 5, the
        // keypad's Enter.
        event = keypad[code - 57409]();
    } else if (code >= 57376 && code <= 57387) {
        event = function_key(13 + (code - 57376));  // F13 to F24
    } else if (code >= 57344 && code <= 63743) {
        // This range also covers the keypad and F13 to F24 codes, so their tests must stay above
        // it.
        return std::nullopt;  // lone modifiers, media and other keys without a character
    } else if (code >= 0x20 && !(code >= 0x7f && code < 0xa0) && !(code >= 0xd800 && code <= 0xdfff) &&
               code <= 0x10ffff) {
        char32_t ch = code;
        if (modifiers & Shift) {
            // "97:65;2" is Shift with 'a' and names 'A' as the shifted character. When that part
            // is missing or no valid character, ASCII letters are still raised to upper case;
            // other characters stay unshifted, since what Shift makes of them depends on the
            // keyboard layout.
            const std::uint32_t shifted = params.get(0, 1);
            if (shifted >= 0x20 && shifted <= 0x10ffff && !(shifted >= 0xd800 && shifted <= 0xdfff)) {
                ch = shifted;
            } else if (ch >= U'a' && ch <= U'z') {
                ch = ch - U'a' + U'A';
            }
        }
        event = char_key(ch);
    } else {
        return std::nullopt;
    }
    return with_modifiers(event, params);
}

// The key of CSI n ~.
std::optional<KeyEvent> tilde_key(std::uint32_t number) {
    switch (number) {
        case 1:
        case 7:
            return key(KeyCode::Home);
        case 2:
            return key(KeyCode::Insert);
        case 3:
            return key(KeyCode::Delete);
        case 4:
        case 8:
            return key(KeyCode::End);
        case 5:
            return key(KeyCode::PageUp);
        case 6:
            return key(KeyCode::PageDown);
        default:
            break;
    }
    // F1 to F24 with the gaps of the VT220 numbering.
    static constexpr std::array<std::uint8_t, 24> codes = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24,
                                                           25, 26, 28, 29, 31, 32, 33, 34, 42, 43, 44, 45};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The position in the table gives the key number: 17 is at index 5 and so is F6.
        if (codes[i] == number) return function_key(static_cast<unsigned>(i + 1));
    }
    return std::nullopt;
}

// A complete CSI sequence: its parameter bytes (with any private marker) and final byte.
Step decode_csi(std::string_view parameters, char final_byte, std::size_t length) {
    char marker = 0;
    // '<', '=', '>' and '?' are adjacent in ASCII, so one range test finds any private marker. It
    // is removed because parse_params would refuse it.
    if (!parameters.empty() && parameters[0] >= '<' && parameters[0] <= '?') {
        marker = parameters[0];
        parameters.remove_prefix(1);
    }
    // Intermediate bytes (0x20 to 0x2f) belong to no key.
    const auto params = parse_params(parameters);
    // Sequences that are not understood are consumed whole without an event; otherwise their bytes
    // would come out as typed characters.
    if (!params) return consumed(length);

    if (marker == '<') {
        if ((final_byte != 'M' && final_byte != 'm') || params->fields != 3) return consumed(length);
        return consumed(length, mouse_event(params->get(0), coordinate(params->get(1)),
                                            coordinate(params->get(2)), final_byte == 'm'));
    }
    if (marker != 0) return consumed(length);

    switch (final_byte) {
        case 'A':
            return consumed(length, with_modifiers(key(KeyCode::Up), *params));
        case 'B':
            return consumed(length, with_modifiers(key(KeyCode::Down), *params));
        case 'C':
            return consumed(length, with_modifiers(key(KeyCode::Right), *params));
        case 'D':
            return consumed(length, with_modifiers(key(KeyCode::Left), *params));
        case 'H':
            return consumed(length, with_modifiers(key(KeyCode::Home), *params));
        case 'F':
            return consumed(length, with_modifiers(key(KeyCode::End), *params));
        case 'P':
        case 'Q':
        case 'S':
            return consumed(length, with_modifiers(function_key(final_byte == 'P'   ? 1
                                                                : final_byte == 'Q' ? 2
                                                                                    : 4),
                                                   *params));
        case 'R':
            // F3 with modifiers; any other CSI R is a cursor position report.
            if (params->fields != 2 || params->get(0) != 1) return consumed(length);
            return consumed(length, with_modifiers(function_key(3), *params));
        case 'Z':
            // Shift is given here because CSI Z usually comes without parameters.
            return consumed(length, with_modifiers(key(KeyCode::BackTab, Shift), *params));
        case 'I':
        case 'O':
            if (params->fields != 0) return consumed(length);
            return consumed(length, FocusEvent{final_byte == 'I'});
        case 'u':
            return consumed(length, kitty_key(*params));
        case '~': {
            const std::uint32_t number = params->get(0);
            // Makes decode switch to paste mode, where the following bytes are kept as text and
            // not read as keys.
            if (number == 200) return Step{Step::Kind::StartPaste, length, std::nullopt};
            const auto event = tilde_key(number);
            if (!event) return consumed(length);
            return consumed(length, with_modifiers(*event, *params));
        }
        default:
            return consumed(length);
    }
}

// ESC [ ...: bytes[0] is ESC, bytes[1] is '['.
Step decode_csi_bytes(std::string_view bytes, bool timed_out) {
    // X10 mouse report: ESC [ M and three raw bytes.
    if (bytes.size() > 2 && bytes[2] == 'M') {
        // 'M' is itself a valid final byte, so this form must be taken before the loop below,
        // which would end the sequence there and leave the three raw bytes to be decoded as keys.
        // On a timeout a partial report is swallowed.
        if (bytes.size() < 6) return timed_out ? consumed(bytes.size()) : incomplete();
        const auto code = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]) - 32u) & 0xff;
        const auto column = static_cast<unsigned char>(bytes[4]);
        const auto line = static_cast<unsigned char>(bytes[5]);
        return consumed(6, mouse_event(code, coordinate(column > 32 ? column - 32u : 0u),
                                       coordinate(line > 32 ? line - 32u : 0u), false));
    }
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Bounds how long an unfinished sequence can grow. Checked before the final byte, so the
        // byte at this index is left for decode's discarding branch, which also recognises the end
        // of the sequence.
        if (i >= InputDecoder::max_sequence_bytes) return Step{Step::Kind::Discard, i, std::nullopt};
        if (byte >= 0x40 && byte <= 0x7e) {
            // For ESC [ 1 ; 5 A the final byte is at index 5: the parameters are the three bytes
            // "1;5" and the length is 6.
            return decode_csi(bytes.substr(2, i - 2), static_cast<char>(byte), i + 1);
        }
        // A byte that cannot be part of a sequence ends it, malformed; it is decoded anew.
        if (byte < 0x20 || byte > 0x7e) return consumed(i);
    }
    if (!timed_out) return incomplete();
    // ESC and '[' with nothing after them are what a terminal sends for Alt+[. Anything longer is
    // a broken sequence and is dropped.
    if (bytes.size() == 2) return consumed(2, char_key(U'[', Alt));
    return consumed(bytes.size());
}

// ESC O x.
Step decode_ss3(std::string_view bytes, bool timed_out) {
    // ESC O may also be Alt+O, which is assumed when no third byte comes in time or when that byte
    // is not printable. In the second case it is not consumed and is decoded on its own.
    if (bytes.size() < 3) return timed_out ? consumed(2, char_key(U'O', Alt)) : incomplete();
    const auto byte = static_cast<unsigned char>(bytes[2]);
    if (byte < 0x20 || byte > 0x7e) return consumed(2, char_key(U'O', Alt));
    switch (byte) {
        case 'A':
            return consumed(3, key(KeyCode::Up));
        case 'B':
            return consumed(3, key(KeyCode::Down));
        case 'C':
            return consumed(3, key(KeyCode::Right));
        case 'D':
            return consumed(3, key(KeyCode::Left));
        case 'H':
            return consumed(3, key(KeyCode::Home));
        case 'F':
            return consumed(3, key(KeyCode::End));
        case 'M':
            return consumed(3, key(KeyCode::Enter));
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return consumed(3, function_key(byte - 'P' + 1u));
        default:
            return consumed(3);
    }
}

// Needs at least one byte, which decode's loop guarantees.
Step decode_one(std::string_view bytes, bool timed_out) {
    if (bytes[0] != escape) return decode_plain(bytes, timed_out);
    // A lone ESC is either the Esc key or the start of a sequence, and time alone can tell which.
    if (bytes.size() == 1) return timed_out ? consumed(1, key(KeyCode::Esc)) : incomplete();
    switch (bytes[1]) {
        case '[':
            return decode_csi_bytes(bytes, timed_out);
        case 'O':
            return decode_ss3(bytes, timed_out);
        case escape:
            // Takes just the first ESC, as the second may open a sequence: ESC ESC [ A is Esc
            // followed by Up.
            return consumed(1, key(KeyCode::Esc));
        default: {
            // Alt and a key.
            Step step = decode_plain(bytes.substr(1), timed_out);
            // An incomplete step consumes nothing, so the ESC stays pending with the partial
            // character and Alt is not lost.
            if (step.kind != Step::Kind::Consumed) return step;
            step.consumed += 1;
            // decode_plain yields no other event than a KeyEvent, which std::get relies on: it
            // throws for another type.
            if (step.event) std::get<KeyEvent>(*step.event).modifiers |= Alt;
            return step;
        }
    }
}

}  // namespace

void InputDecoder::emit(InputEvent event) {
    // When the queue is full the new event is dropped and the older ones stay. input_room tells
    // how much can be pushed without that happening.
    if (events_.size() < max_queued_events) events_.push_back(std::move(event));
}

void InputDecoder::append_paste(std::string_view text) {
    if (paste_refused_) return;
    // paste_ never holds more than max_paste_bytes, so the subtraction cannot wrap.
    if (text.size() > max_paste_bytes - paste_.size()) {
        // Half a paste would type something nobody pasted: refuse all of it.
        paste_refused_ = true;
        paste_.clear();
        paste_.shrink_to_fit();
        return;
    }
    paste_.append(text);
}

void InputDecoder::finish_paste() {
    in_paste_ = false;
    // A refused paste produces no event, while an empty one still does. The string is moved from
    // here, and the clear below brings it back to a known empty state.
    if (!paste_refused_) emit(PasteEvent{std::move(paste_)});
    paste_.clear();
    paste_refused_ = false;
}

void InputDecoder::decode(bool timed_out) {
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        // A view into pending_, which therefore must not change inside the loop; pos marks the
        // progress and the decoded bytes are erased once at the end.
        std::string_view rest = std::string_view(pending_).substr(pos);
        if (in_paste_) {
            const std::size_t end = rest.find(paste_end);
            if (end == std::string_view::npos) {
                // Keep a tail that may be the start of the end marker.
                const std::size_t keep = timed_out ? 0 : std::min(rest.size(), paste_end.size() - 1);
                // With "abc" and ESC [ 2 0 pending, the last five bytes are kept and "ab" is
                // appended. If "1~" comes next, the marker is found and the "c" before it still
                // joins the paste.
                append_paste(rest.substr(0, rest.size() - keep));
                pos += rest.size() - keep;
                break;
            }
            append_paste(rest.substr(0, end));
            pos += end + paste_end.size();
            finish_paste();
            continue;
        }
        if (discarding_) {
            const auto byte = static_cast<unsigned char>(rest[0]);
            // Parameter and intermediate bytes of the over-long sequence are skipped. A byte that
            // is neither these nor a final byte, such as ESC, ends the discarding but is not
            // skipped, so it starts a new decode.
            if (byte >= 0x20 && byte <= 0x3f) {
                ++pos;
                continue;
            }
            discarding_ = false;
            if (byte >= 0x40 && byte <= 0x7e) ++pos;  // the sequence's final byte
            continue;
        }
        Step step = decode_one(rest, timed_out);
        if (step.kind == Step::Kind::Incomplete) break;
        pos += step.consumed;
        if (step.kind == Step::Kind::StartPaste) {
            in_paste_ = true;
            paste_.clear();
            paste_refused_ = false;
        } else if (step.kind == Step::Kind::Discard) {
            discarding_ = true;
        } else if (step.event) {
            emit(std::move(*step.event));
        }
    }
    pending_.erase(0, pos);
    if (timed_out) {
        // A paste whose end marker never came is delivered as it is.
        if (in_paste_) finish_paste();
        // Nothing may remain after a timeout: with these cleared and the paste finished, deadline
        // returns nothing until new bytes arrive.
        pending_.clear();
        discarding_ = false;
    }
}

void InputDecoder::resolve_timeout() { decode(true); }

void InputDecoder::push(std::string_view bytes, Clock::time_point now) {
    // Must run before last_input_ is renewed. If ESC was left pending and "[A" arrives after the
    // deadline, the result is Esc, '[' and 'A' instead of Up.
    if (const auto due = deadline(); due && now >= *due) resolve_timeout();
    push_held_back(bytes, now);
}

// Unlike push, does not look at the deadline: the bytes join whatever is pending, however late
// `now` is, and the timeout starts again from `now`.
void InputDecoder::push_held_back(std::string_view bytes, Clock::time_point now) {
    pending_.append(bytes);
    last_input_ = now;
    decode(false);
}

std::size_t InputDecoder::input_room() const {
    // Each pending byte is counted as one event, the most it can become. An open paste adds one,
    // because on a timeout it yields an event even with no bytes pending.
    const std::size_t reserved = events_.size() + pending_.size() + (in_paste_ ? 1 : 0);
    return reserved < max_queued_events ? max_queued_events - reserved : 0;
}

std::optional<InputEvent> InputDecoder::next(Clock::time_point now) {
    if (events_.empty()) {
        // The timeout is looked at once the queue is empty, so events already decoded are handed
        // out first. It may produce nothing, hence the second test for an empty queue.
        if (const auto due = deadline(); due && now >= *due) resolve_timeout();
    }
    if (events_.empty()) return std::nullopt;
    InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<InputDecoder::Clock::time_point> InputDecoder::deadline() const {
    if (in_paste_) return last_input_ + paste_timeout;
    // Discarding needs a deadline even with nothing pending; without one, digits typed much later
    // would still be swallowed as part of the old sequence.
    if (!pending_.empty() || discarding_) return last_input_ + escape_timeout;
    return std::nullopt;
}

}  // namespace scanner::tui
