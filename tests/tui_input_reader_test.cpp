#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty.hpp"
#include "tui/input_reader.hpp"

namespace scanner::tui {
namespace {

using namespace std::chrono_literals;

// The event of a successful read, or a description of the failure.
std::optional<InputEvent> event_of(const TerminalResult<std::optional<InputEvent>>& result) {
    if (!result) {
        ADD_FAILURE() << result.error().message;
        return std::nullopt;
    }
    return *result;
}

// A raw pseudo-terminal: the test types on the master side, the reader reads the slave side.
using scanner::test_support::Pty;

KeyEvent key(KeyCode code, std::uint8_t modifiers = NoModifiers) {
    KeyEvent event;
    event.code = code;
    event.modifiers = modifiers;
    return event;
}

TEST(InputReader, ReadsKeysInOrder) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_TRUE(pty.type("q\x03\x1b[A"));
    KeyEvent q = key(KeyCode::Char);
    q.ch = 'q';
    KeyEvent ctrl_c = key(KeyCode::Char, Control);
    ctrl_c.ch = 'c';
    EXPECT_EQ(event_of(reader->read_event(2s)), std::optional<InputEvent>(q));
    EXPECT_EQ(event_of(reader->read_event(2s)), std::optional<InputEvent>(ctrl_c));
    EXPECT_EQ(event_of(reader->read_event(2s)), std::optional<InputEvent>(key(KeyCode::Up)));
}

TEST(InputReader, NothingWithinTheWaitIsAnEmptyResult) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    const auto before = std::chrono::steady_clock::now();
    const auto event = reader->read_event(50ms);
    ASSERT_TRUE(event);
    EXPECT_FALSE(*event);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

TEST(InputReader, LoneEscArrivesAfterItsTimeoutWithinTheWait) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(pty.type("\x1b"));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(event_of(reader->read_event(10s)), std::optional<InputEvent>(key(KeyCode::Esc)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // did not wait the whole 10 s
}

TEST(InputReader, LoneEscIsResolvedByALaterCallToo) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(pty.type("\x1b"));
    const auto first = reader->read_event(0ms);
    ASSERT_TRUE(first);
    if (!*first) {  // the read came before the time-out: the next wait resolves it
        EXPECT_EQ(event_of(reader->read_event(1s)), std::optional<InputEvent>(key(KeyCode::Esc)));
    } else {
        EXPECT_EQ(*first, std::optional<InputEvent>(key(KeyCode::Esc)));
    }
}

// Every event of `expected`, read with a reader that pauses `pause` after the
// events whose indexes are in `pauses`, as a slow UI loop would.
void expect_events_in_order(InputReader& reader, const std::vector<InputEvent>& expected,
                            const std::set<std::size_t>& pauses, std::chrono::milliseconds pause) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto event = event_of(reader.read_event(5s));
        ASSERT_TRUE(event) << "nothing came for event " << i << " of " << expected.size();
        ASSERT_EQ(*event, expected[i]) << "event " << i;
        if (pauses.contains(i)) std::this_thread::sleep_for(pause);
    }
    const auto after = reader.read_event(100ms);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after) << "an event that was not typed";
}

KeyEvent character(char32_t ch) {
    KeyEvent event;
    event.ch = ch;
    return event;
}

// 5,000 keys in one write: far more than the decoder queues, so reading
// pauses while the terminal holds the rest. None is lost, and the UI loop's
// pauses (longer than the Esc time-out) split no sequence into other keys.
TEST(InputReader, FiveThousandKeysInOneWriteAllArriveInOrder) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    std::string typed;
    std::vector<InputEvent> expected;
    for (int i = 0; i < 5000; ++i) {
        switch (i % 4) {
            case 0:
                typed += "j";
                expected.push_back(character(U'j'));
                break;
            case 1:
                typed += "\x1b[B";
                expected.push_back(key(KeyCode::Down));
                break;
            case 2:
                typed += "\xc3\xa9";
                expected.push_back(character(U'é'));
                break;
            default:
                typed += "\x1bOA";
                expected.push_back(key(KeyCode::Up));
                break;
        }
    }
    std::thread terminal([&] { EXPECT_TRUE(pty.type_all(typed)); });
    std::this_thread::sleep_for(200ms);  // let the whole burst pile up before the first read
    std::set<std::size_t> pauses;
    for (std::size_t i = 0; i < expected.size(); i += 613) pauses.insert(i);
    expect_events_in_order(*reader, expected, pauses, 60ms);
    terminal.join();
}

// A bracketed paste that arrives behind a full queue, while the UI loop is
// slower than the paste time-out, still arrives whole.
TEST(InputReader, PasteBehindAFullQueueArrivesWhole) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    std::string pasted;
    for (int i = 0; i < 20'000; ++i) pasted += static_cast<char>('a' + i % 26);
    const std::string typed =
        std::string(1500, 'k') + "\x1b[200~" + pasted + "\x1b[201~" + std::string(1500, 'j');
    std::vector<InputEvent> expected(1500, character(U'k'));
    expected.push_back(PasteEvent{pasted});
    expected.insert(expected.end(), 1500, character(U'j'));
    std::thread terminal([&] { EXPECT_TRUE(pty.type_all(typed)); });
    std::this_thread::sleep_for(200ms);
    expect_events_in_order(*reader, expected, {0, 900, 1400}, InputDecoder::paste_timeout + 100ms);
    terminal.join();
}

TEST(InputReader, SizeChangeSignalIsAResizeEvent) {
    Pty pty;
    auto reader = InputReader::open(pty.slave());
    ASSERT_TRUE(reader);
    ::raise(SIGWINCH);
    ::raise(SIGWINCH);
    EXPECT_EQ(event_of(reader->read_event(2s)), std::optional<InputEvent>(ResizeEvent{}));
    const auto after = reader->read_event(0ms);  // both signals were one change to look at
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

TEST(InputReader, EndOfInputIsAnError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto reader = InputReader::open(fds[0]);
    ASSERT_TRUE(reader);
    ::close(fds[1]);
    const auto event = reader->read_event(2s);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().message, "Failed to read input: end of input");
    ::close(fds[0]);
}

TEST(InputReader, OnlyOneReaderAtATimeAndTheSignalDispositionIsPutBack) {
    Pty pty;
    struct sigaction before {};
    ::sigaction(SIGWINCH, nullptr, &before);
    {
        auto reader = InputReader::open(pty.slave());
        ASSERT_TRUE(reader);
        const auto second = InputReader::open(pty.slave());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "An input reader is already open");
        InputReader moved = std::move(*reader);
        ASSERT_TRUE(pty.type("x"));
        EXPECT_TRUE(moved.read_event(2s).value());
    }
    struct sigaction after {};
    ::sigaction(SIGWINCH, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_TRUE(InputReader::open(pty.slave()));
}

}  // namespace
}  // namespace scanner::tui
