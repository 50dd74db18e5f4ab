/*
 * Feeds byte strings to an InputDecoder and compares the events it hands back with hand-written
 * ones. Most checks are table cases: decode_all() pushes a case's arrivals at made-up times, then
 * calls next() until nothing more is due. The free-standing tests that follow cover the deadline,
 * the limits on pastes and queued events, the room for input, and bytes that were held back. The
 * tests pass the time in themselves, so time-outs are exact and nothing sleeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input.hpp"

namespace scanner::tui {
namespace {

using namespace std::chrono_literals;
using Clock = InputDecoder::Clock;

// Fixed origin of the times in these tests. The real clock is not read, so a slow machine cannot
// make a time-out pass early.
const Clock::time_point start{std::chrono::seconds(1000)};

// Leaves ch and function_number at their defaults; ch() and fn() below fill them in.
KeyEvent key(KeyCode code, std::uint8_t modifiers = NoModifiers, KeyEventKind kind = KeyEventKind::Press) {
    KeyEvent event;
    event.code = code;
    event.modifiers = modifiers;
    event.kind = kind;
    return event;
}

KeyEvent ch(char32_t c, std::uint8_t modifiers = NoModifiers, KeyEventKind kind = KeyEventKind::Press) {
    KeyEvent event = key(KeyCode::Char, modifiers, kind);
    event.ch = c;
    return event;
}

// Takes no event kind, so the expected function keys are presses.
KeyEvent fn(std::uint8_t number, std::uint8_t modifiers = NoModifiers) {
    KeyEvent event = key(KeyCode::Function, modifiers);
    event.function_number = number;
    return event;
}

// Column and line count from 0 here, while the terminal's reports count from 1: a report of 10;5
// is expected as 9, 4.
MouseEvent mouse(MouseEvent::Action action, std::uint8_t button, std::uint16_t column, std::uint16_t line,
                 std::uint8_t modifiers = NoModifiers) {
    return MouseEvent{action, button, column, line, modifiers};
}

// Bytes arriving at a time, in milliseconds after the start.
struct Arrival {
    // Built from a plain literal, this stops at the first zero byte. A case that sends one has to
    // give the length, as CtrlSpaceAndCtrlBackslash does.
    std::string bytes;
    // Left out in most cases, which makes the bytes arrive at the start itself.
    int at_ms = 0;
};

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique within its suite and hold letters and
    // digits without spaces.
    const char* name;
    std::vector<Arrival> arrivals;
    // Not earlier than the last arrival in the cases below.
    int read_at_ms;  // when the events are pulled
    std::vector<InputEvent> expected;
};

// Pushes everything before the first pull, so a time-out that passes between two arrivals has to
// be noticed by push() itself. With ESC at 0 ms and "[A" at 100 ms, the later push must first turn
// the ESC into a key; otherwise the three bytes would join up as Up.
std::vector<InputEvent> decode_all(InputDecoder& decoder, const std::vector<Arrival>& arrivals,
                                   int read_at_ms) {
    for (const Arrival& arrival : arrivals)
        decoder.push(arrival.bytes, start + std::chrono::milliseconds(arrival.at_ms));
    // The read time stays the same for the whole loop, so it ends as soon as nothing is due at
    // that moment, even if unfinished bytes are still waiting.
    std::vector<InputEvent> events;
    while (auto event = decoder.next(start + std::chrono::milliseconds(read_at_ms))) events.push_back(*event);
    return events;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Compares the whole lists, so a missing, extra or misplaced event fails the case.
TEST_P(DecodeTest, DecodesTheseEvents) {
    InputDecoder decoder;
    EXPECT_EQ(decode_all(decoder, GetParam().arrivals, GetParam().read_at_ms), GetParam().expected);
}

// Events pulled at once, and after every time-out.
constexpr int now = 0;
// Has to exceed the wait for an unfinished paste as well as that for an ESC: a paste is still held
// 100 ms after its last bytes, but is delivered at 1000 ms.
constexpr int later = 1000;

using E = std::vector<InputEvent>;
using A = std::vector<Arrival>;
using enum KeyCode;
using Action = MouseEvent::Action;

// Control bytes map back to keys by an offset: 0x03 plus 0x60 is 'c', while 0x1c plus 0x18 is '4'.
// The modifier parameter is one more than a sum of Shift 1, Alt 2 and Control 4, so 5 means
// Control and 8 means all three. In InvalidBytesAreReplaced, 0xff cannot start a character and
// 0xc3 lacks its second byte; both are replaced, yet the '(' that broke off the second one
// survives as a key. A character cut short after two bytes gives one replacement, not two.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeTest,
    ::testing::Values(
        DecodeCase{"Ascii", A{{"aZ1 q"}}, now, E{ch('a'), ch('Z'), ch('1'), ch(' '), ch('q')}},
        DecodeCase{"Utf8", A{{"é漢😀"}}, now, E{ch(U'é'), ch(U'漢'), ch(U'😀')}},
        DecodeCase{"Utf8SplitAcrossReads", A{{"\xe6", 0}, {"\xbc", 5}, {"\xa2", 10}}, 10, E{ch(U'漢')}},
        DecodeCase{"InvalidBytesAreReplaced", A{{"\xff\xc3("}}, now, E{ch(0xFFFD), ch(0xFFFD), ch('(')}},
        DecodeCase{"TruncatedUtf8IsReplacedAfterTheTimeout", A{{"\xe6\xbc"}}, later, E{ch(0xFFFD)}},
        DecodeCase{"TruncatedUtf8WaitsBeforeTheTimeout", A{{"\xe6\xbc"}}, 10, E{}},
        DecodeCase{"EncodedC1IsReplaced", A{{"\xc2\x9b"}}, now, E{ch(0xFFFD)}},
        DecodeCase{"CtrlLetters", A{{"\x03\x01\x1a\x11"}}, now,
                   E{ch('c', Control), ch('a', Control), ch('z', Control), ch('q', Control)}},
        DecodeCase{"CtrlSpaceAndCtrlBackslash", A{{std::string("\0\x1c", 2)}}, now,
                   E{ch(' ', Control), ch('4', Control)}},
        DecodeCase{"EnterTabBackspace", A{{"\r\n\t\x7f\x08"}}, now,
                   E{key(Enter), key(Enter), key(Tab), key(Backspace), key(Backspace)}},
        DecodeCase{"LoneEscWaitsForItsTimeout", A{{"\x1b"}}, 10, E{}},
        DecodeCase{"LoneEscAfterItsTimeout", A{{"\x1b"}}, 30, E{key(Esc)}},
        DecodeCase{"EscThenSequenceWithinTheTimeout", A{{"\x1b", 0}, {"[A", 20}}, 20, E{key(Up)}},
        DecodeCase{"EscThenBytesAfterTheTimeout", A{{"\x1b", 0}, {"[A", 100}}, 100,
                   E{key(Esc), ch('['), ch('A')}},
        DecodeCase{"TwoEscs", A{{"\x1b\x1b"}}, later, E{key(Esc), key(Esc)}},
        DecodeCase{"AltKeys", A{{"\x1bx\x1b\x03\x1b\x7f\x1b\xc3\xa9"}}, now,
                   E{ch('x', Alt), ch('c', Alt | Control), key(Backspace, Alt), ch(U'é', Alt)}},
        DecodeCase{"AltBracketAfterTheTimeout", A{{"\x1b["}}, later, E{ch('[', Alt)}},
        DecodeCase{"AltOAfterTheTimeout", A{{"\x1bO"}}, later, E{ch('O', Alt)}},
        DecodeCase{"CsiArrows", A{{"\x1b[A\x1b[B\x1b[C\x1b[D"}}, now,
                   E{key(Up), key(Down), key(Right), key(Left)}},
        DecodeCase{"Ss3Arrows", A{{"\x1bOA\x1bOB\x1bOC\x1bOD"}}, now,
                   E{key(Up), key(Down), key(Right), key(Left)}},
        DecodeCase{"ModifiedArrows", A{{"\x1b[1;5A\x1b[1;2D\x1b[1;3B\x1b[1;8C"}}, now,
                   E{key(Up, Control), key(Left, Shift), key(Down, Alt), key(Right, Shift | Alt | Control)}},
        DecodeCase{"HomeAndEnd", A{{"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1b[1;5H"}}, now,
                   E{key(Home), key(End), key(Home), key(End), key(Home), key(End), key(Home), key(End),
                     key(Home, Control)}},
        DecodeCase{"PagesInsertDelete", A{{"\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[5;5~\x1b[3;2~"}}, now,
                   E{key(PageUp), key(PageDown), key(Insert), key(Delete), key(PageUp, Control),
                     key(Delete, Shift)}},
        DecodeCase{"FunctionKeysSs3", A{{"\x1bOP\x1bOQ\x1bOR\x1bOS"}}, now, E{fn(1), fn(2), fn(3), fn(4)}},
        DecodeCase{
            "FunctionKeysCsi",
            A{{"\x1b[11~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~\x1b[1;2P\x1b[1;5R"}},
            now,
            E{fn(1), fn(5), fn(6), fn(7), fn(8), fn(9), fn(10), fn(11), fn(12), fn(1, Shift),
              fn(3, Control)}},
        DecodeCase{"BackTab", A{{"\x1b[Z"}}, now, E{key(BackTab, Shift)}},
        DecodeCase{"Ss3KeypadEnter", A{{"\x1bOM"}}, now, E{key(Enter)}}),
    [](const auto& info) { return std::string(info.param.name); });

// In SGR reports 4, 8 and 16 are Shift, Alt and Control, so 28 is button 0 with all three. 32
// marks motion: 33 drags button 1, and 35 has no button down, hence Move. X10 reports add 32 to
// each value: '`' is 96, giving 64, wheel up; '+' is 43, giving column 11, or 10 counted from 0;
// 0xff gives 222. Dropped sequences must vanish with their final byte, so several cases append a
// 'z' that has to come out alone. In OverLongSequenceIsDroppedWhole the 'A' is that final byte and
// just 'b' remains.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeTest,
    ::testing::Values(
        DecodeCase{
            "SgrMousePressAndRelease", A{{"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;1;1M"}}, now,
            E{mouse(Action::Press, 0, 9, 4), mouse(Action::Release, 0, 9, 4), mouse(Action::Press, 2, 0, 0)}},
        DecodeCase{
            "SgrMouseMotion", A{{"\x1b[<32;3;4M\x1b[<35;3;4M\x1b[<33;1;2M"}}, now,
            E{mouse(Action::Drag, 0, 2, 3), mouse(Action::Move, 0, 2, 3), mouse(Action::Drag, 1, 0, 1)}},
        DecodeCase{"SgrMouseWheel", A{{"\x1b[<64;1;1M\x1b[<65;1;1M\x1b[<66;1;1M\x1b[<67;1;1M"}}, now,
                   E{mouse(Action::WheelUp, 0, 0, 0), mouse(Action::WheelDown, 0, 0, 0),
                     mouse(Action::WheelLeft, 0, 0, 0), mouse(Action::WheelRight, 0, 0, 0)}},
        DecodeCase{"SgrMouseModifiers", A{{"\x1b[<28;1;1M"}}, now,
                   E{mouse(Action::Press, 0, 0, 0, Shift | Alt | Control)}},
        DecodeCase{"SgrMouseHugeCoordinatesSaturate", A{{"\x1b[<0;99999999999;70000M"}}, now,
                   E{mouse(Action::Press, 0, 65535, 65535)}},
        DecodeCase{"SgrMouseMalformedIsDropped", A{{"\x1b[<0;1M\x1b[<0;1;1;1Mz"}}, now, E{ch('z')}},
        DecodeCase{"X10Mouse", A{{"\x1b[M !!\x1b[M#!!\x1b[M`+*"}}, now,
                   E{mouse(Action::Press, 0, 0, 0), mouse(Action::Release, 0, 0, 0),
                     mouse(Action::WheelUp, 0, 10, 9)}},
        DecodeCase{"X10MouseHighBytesAreNoCharacters", A{{"\x1b[M \xff\xff"}}, now,
                   E{mouse(Action::Press, 0, 222, 222)}},
        DecodeCase{"Focus", A{{"\x1b[I\x1b[O"}}, now, E{FocusEvent{true}, FocusEvent{false}}},
        DecodeCase{"BracketedPaste", A{{"\x1b[200~hello\x1b[A w\xc3\xb6rld\r\x1b[201~x"}}, now,
                   E{PasteEvent{"hello\x1b[A w\xc3\xb6rld\r"}, ch('x')}},
        DecodeCase{"PasteEndMarkerSplitAcrossReads", A{{"\x1b[200~ab\x1b[20", 0}, {"1~", 5}}, 5,
                   E{PasteEvent{"ab"}}},
        DecodeCase{"PasteWithoutEndIsDeliveredAfterItsTimeout", A{{"\x1b[200~abc"}}, later,
                   E{PasteEvent{"abc"}}},
        DecodeCase{"PasteWaitsForItsEnd", A{{"\x1b[200~abc", 0}, {"def", 100}}, 200, E{}},
        DecodeCase{"StrayPasteEndIsDropped", A{{"\x1b[201~k"}}, now, E{ch('k')}},
        DecodeCase{"KittyCharacters", A{{"\x1b[97u\x1b[99;5u\x1b[97:65;2u\x1b[98;2u\x1b[233u"}}, now,
                   E{ch('a'), ch('c', Control), ch('A', Shift), ch('B', Shift), ch(U'é')}},
        DecodeCase{"KittyEventTypes", A{{"\x1b[106;1:1u\x1b[106;1:2u\x1b[106;1:3u\x1b[1;1:3A\x1b[6;1:3~"}},
                   now,
                   E{ch('j'), ch('j', NoModifiers, KeyEventKind::Repeat),
                     ch('j', NoModifiers, KeyEventKind::Release), key(Up, NoModifiers, KeyEventKind::Release),
                     key(PageDown, NoModifiers, KeyEventKind::Release)}},
        DecodeCase{"KittyFunctionalKeys",
                   A{{"\x1b[13u\x1b[27u\x1b[9u\x1b[9;2u\x1b[127u\x1b[57399u\x1b[57419u"}}, now,
                   E{key(Enter), key(Esc), key(Tab), key(BackTab, Shift), key(Backspace), ch('0'), key(Up)}},
        DecodeCase{"KittyKeysWithoutCharactersAreDropped", A{{"\x1b[57441u\x1b[57428u\x1b[3u\x1b[55296uz"}},
                   now, E{ch('z')}},
        DecodeCase{"UnknownSequencesAreDropped", A{{"\x1b[99X\x1b[?1;2c\x1b[12;40R\x1b[>1u\x1b[1$y\x1bO5z"}},
                   now, E{ch('z')}},
        DecodeCase{"MalformedSequenceEndsAtAControlByte", A{{"\x1b[12\x03"}}, now, E{ch('c', Control)}},
        DecodeCase{"MalformedSequenceEndsAtAnEsc", A{{"\x1b[12\x1b[B"}}, now, E{key(Down)}},
        DecodeCase{"IncompleteSequenceIsDroppedAfterItsTimeout", A{{"\x1b[1;5"}}, later, E{}},
        DecodeCase{"IncompleteSequenceThenMoreBytesLater", A{{"\x1b[1;", 0}, {"5A", 100}}, 100,
                   E{ch('5'), ch('A')}},
        DecodeCase{"OverLongSequenceIsDroppedWhole",
                   A{{"\x1b[" + std::string(100, '1'), 0}, {std::string(100, ';') + "Ab", 5}}, 5, E{ch('b')}},
        DecodeCase{"OverLongSequenceEndsAtItsTimeout", A{{"\x1b[" + std::string(100, '1'), 0}, {"12", 100}},
                   100, E{ch('1'), ch('2')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline is what a caller can sleep until, so it must exist exactly while unfinished bytes
// wait for more.
TEST(InputDecoder, DeadlineFollowsThePendingBytes) {
    InputDecoder decoder;
    EXPECT_FALSE(decoder.deadline());
    decoder.push("\x1b", start);
    EXPECT_EQ(decoder.deadline(), start + InputDecoder::escape_timeout);
    // One millisecond short of the limit; LoneEscAfterItsTimeout shows that 30 ms is enough.
    EXPECT_FALSE(decoder.next(start + 29ms));
    decoder.push("[", start + 20ms);
    // Counted from the newest byte, not from the ESC. That moves the limit to 50 ms, so the 'A' at
    // 40 ms still completes the arrow.
    EXPECT_EQ(decoder.deadline(), start + 20ms + InputDecoder::escape_timeout);
    decoder.push("A", start + 40ms);
    // The finished key is queued but not yet pulled; a queued event sets no deadline.
    EXPECT_FALSE(decoder.deadline());
    EXPECT_EQ(decoder.next(start + 40ms), InputEvent{key(Up)});
    // Even much later nothing of the sequence turns up as a second event.
    EXPECT_FALSE(decoder.next(start + 1h));
}

TEST(InputDecoder, PasteBeyondItsCapIsRefusedWholeAndConsumedWhole) {
    InputDecoder decoder;
    decoder.push("\x1b[200~", start);
    const std::string chunk(4096, 'p');
    // 64 chunks of 4096 are 262144 bytes, and the 'q' below makes one more. If max_paste_bytes is
    // raised above 262144, this loop has to grow with it.
    for (int i = 0; i < 64; ++i) decoder.push(chunk, start);
    // The end marker must still be recognised while the text is being thrown away; otherwise the
    // 'k' would be swallowed as paste text.
    decoder.push("q\x1b[201~k", start);
    // The first event is already the key, so no shortened paste was delivered ahead of it.
    EXPECT_EQ(decoder.next(start), InputEvent{ch('k')});
    EXPECT_FALSE(decoder.next(start));
}

TEST(InputDecoder, PasteAtItsCapArrivesWhole) {
    InputDecoder decoder;
    const std::string text(InputDecoder::max_paste_bytes, 'p');
    // Cut after 1000 bytes so that the cap is measured over both pushes together, and exactly
    // max_paste_bytes must still pass.
    decoder.push("\x1b[200~" + text.substr(0, 1000), start);
    decoder.push(text.substr(1000) + "\x1b[201~k", start);
    EXPECT_EQ(decoder.next(start), InputEvent{PasteEvent{text}});
    EXPECT_EQ(decoder.next(start), InputEvent{ch('k')});
}

TEST(InputDecoder, RefusedPasteDoesNotSpoilTheNextOne) {
    InputDecoder decoder;
    // One byte over the cap. The refusal has to end with this paste's end marker, or the short
    // paste that follows would be lost too.
    decoder.push("\x1b[200~" + std::string(InputDecoder::max_paste_bytes + 1, 'p') + "\x1b[201~", start);
    decoder.push("\x1b[200~ok\x1b[201~", start);
    EXPECT_EQ(decoder.next(start), InputEvent{PasteEvent{"ok"}});
    EXPECT_FALSE(decoder.next(start));
}

TEST(InputDecoder, QueuedEventsAreBounded) {
    InputDecoder decoder;
    // Nothing is pulled in between, so the queue fills up and the surplus is dropped. This needs
    // 5000 to be above max_queued_events.
    for (int i = 0; i < 5000; ++i) decoder.push("\x1b[<0;1;1M", start);
    std::size_t count = 0;
    while (decoder.next(start)) ++count;
    EXPECT_EQ(count, InputDecoder::max_queued_events);
}

// Pushing no more than input_room() at a time loses nothing, whatever the
// bytes: each one completes at most one event, and the pending ones are
// counted too.
TEST(InputDecoder, PushesWithinTheRoomLoseNoEvent) {
    struct Case {
        const char* name;
        std::string unit;        // bytes of one event
        InputEvent event;        // the event they make
        // An ESC left over from one push then becomes an event inside the next push(), so
        // input_room() must already have allowed for it.
        bool resolve_each_time;  // let a pending time-out pass before every push
    };
    // The one-byte units fill the queue fastest, with an event for each byte. A paste unit has 13
    // bytes, so cuts often fall inside its markers.
    const std::vector<Case> cases{
        {"PlainKeys", "j", ch('j'), false},
        {"ArrowKeys", "\x1b[B", key(Down), false},
        {"TwoByteCharacters", "\xc3\xa9", ch(U'é'), false},
        {"LoneEscsResolvedByTimeOut", "\x1b", key(Esc), true},
        {"InvalidBytes", "\xff", ch(U'\xfffd'), false},
        {"Pastes", "\x1b[200~x\x1b[201~", PasteEvent{"x"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputDecoder decoder;
        std::string input;
        for (int i = 0; i < 5000; ++i) input += c.unit;
        // Hides the constant of the same name and advances just in the case that lets time-outs
        // pass.
        Clock::time_point now = start;
        std::size_t offset = 0;
        std::size_t pulled = 0;
        // Returns whether an event came, which lets both loops below stop on an empty queue while
        // the count and the comparison stay in one place.
        const auto pull = [&](Clock::time_point at) {
            auto event = decoder.next(at);
            if (event) {
                EXPECT_EQ(*event, c.event);
                ++pulled;
            }
            return event.has_value();
        };
        // Pulls at most 0 to 6 events a step, far fewer than a push can bring, so the queue is
        // driven to its limit. When there is no room the cut is 0 and the offset stands still
        // until a later step has pulled something.
        for (std::size_t step = 1; offset < input.size(); ++step) {
            // Pull a few, then push as much as the room allows, in odd-sized cuts.
            for (std::size_t i = 0; i < step % 7 && pull(now); ++i) {
            }
            // The added 1 keeps the wanted size above zero. Step 1 asks for 132 bytes; step 16
            // asks for 97, since 16 * 131 is 2096 and leaves 96.
            const std::size_t cut =
                std::min({decoder.input_room(), input.size() - offset, 1 + (step * 131) % 2000});
            if (c.resolve_each_time) now += 1s;
            decoder.push(std::string_view(input).substr(offset, cut), now);
            EXPECT_LE(decoder.queued_events(), InputDecoder::max_queued_events);
            offset += cut;
        }
        // An hour on, a last ESC that is still waiting has timed out and is counted as well.
        while (pull(now + 1h)) {
        }
        // Fewer would mean a lost event, more a stray one.
        EXPECT_EQ(pulled, 5000u);
    }
}

// push_held_back() is for bytes whose reading was put off: the gap before them says nothing about
// when they were typed, so it must not count as a time-out.
TEST(InputDecoder, HeldBackBytesResolveNoTimeOutFirst) {
    InputDecoder decoder;
    decoder.push("j\x1b", start);
    // Ten seconds after the ESC, yet the two still join into Up.
    decoder.push_held_back("[A", start + 10s);
    EXPECT_EQ(decoder.next(start + 10s), InputEvent{ch('j')});
    EXPECT_EQ(decoder.next(start + 10s), InputEvent{key(Up)});
    EXPECT_FALSE(decoder.next(start + 1h));

    decoder.push("\x1b[200~abc", start);
    // The same holds for an open paste, which an ordinary push this late would have ended after
    // "abc".
    decoder.push_held_back("def\x1b[201~", start + 10s);
    EXPECT_EQ(decoder.next(start + 10s), InputEvent{PasteEvent{"abcdef"}});

    decoder.push("\x1b", start);  // an ordinary push judges the time-out first
    decoder.push("[A", start + 10s);
    EXPECT_EQ(decoder.next(start + 10s), InputEvent{key(Esc)});
    EXPECT_EQ(decoder.next(start + 10s), InputEvent{ch('[')});
}

TEST(InputDecoder, GarbageFloodLeavesNoStrayCharacters) {
    // Time stands still at start throughout, so no time-out can help to end the flood.
    InputDecoder decoder;
    // An endless parameter run, then a sequence with a control in it, then a key.
    const std::string digits(1 << 16, '7');
    decoder.push("\x1b[", start);
    // 32 pushes of 65536 digits, about two million bytes, all belonging to one sequence.
    for (int i = 0; i < 32; ++i) decoder.push(digits, start);
    // The 'm' ends the long run. The next ESC breaks off "1;" without a trace, and what follows it
    // is a whole Shift+Up.
    decoder.push("m\x1b[1;\x1b[1;2Aq", start);
    std::vector<InputEvent> events;
    while (auto event = decoder.next(start)) events.push_back(*event);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(events, (E{key(Up, Shift), ch('q')}));
    EXPECT_FALSE(decoder.deadline());
}

}  // namespace
}  // namespace scanner::tui
