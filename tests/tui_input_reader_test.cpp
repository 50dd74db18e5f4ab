#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "support/pty.hpp"
#include "tui/input_reader.hpp"

namespace tui {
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
}  // namespace tui
