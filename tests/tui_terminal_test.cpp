/*
 * Runs the terminal layer against a pseudo-terminal and compares the exact bytes it sends. The
 * Surface tests draw into next_buffer(), call present() and then drain() the other side; draining
 * empties it, so the next check sees just what came later. Pipes stand in where a descriptor must
 * not be a terminal or must fail on writing. The raw-mode tests read the settings back with
 * tcgetattr().
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/buffer_text.hpp"
#include "support/pty.hpp"
#include "tui/modes.hpp"
#include "tui/terminal.hpp"

namespace scanner::tui {
namespace {

using scanner::test_support::line_text;

// A pseudo-terminal: the surface writes to the slave side, the test reads what
// arrived on the master side.
using scanner::test_support::Pty;

TEST(QueryTerminalSize, ReadsTheSizeOfATerminal) {
    Pty pty(100, 30);
    EXPECT_EQ(query_terminal_size(pty.slave()), (TerminalSize{100, 30}));
}

TEST(QueryTerminalSize, FailsOnSomethingElse) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto size = query_terminal_size(fds[1]);
    ASSERT_FALSE(size);
    // rfind() from position 0 is a prefix test; the system's own error text follows and is left
    // open.
    EXPECT_EQ(size.error().message.rfind("Failed to query the terminal size: ", 0), 0u)
        << size.error().message;
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Surface, CreationFailsWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(Surface::create(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Surface, FirstFrameSendsItsCellsThenIdleFramesOnlyHideTheCursor) {
    Pty pty(10, 3);
    auto surface = Surface::create(pty.slave());
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->size(), (TerminalSize{10, 3}));
    EXPECT_FALSE(surface->cursor_hidden());
    // Creating the surface sends nothing; output begins with the first present().
    EXPECT_EQ(pty.drain(), "");

    surface->next_buffer().set_string(1, 1, "hi", Style{}, 10);
    ASSERT_TRUE(surface->present());
    // Cells count from 0, but the cursor sequence counts from 1 and names the line first, so cell
    // 1, 1 becomes 2;2.
    EXPECT_EQ(pty.drain(), "\x1b[2;2Hhi\x1b[?25l");
    EXPECT_TRUE(surface->cursor_hidden());

    // The next buffer starts blank: the same picture drawn again is an idle frame.
    EXPECT_EQ(line_text(surface->next_buffer(), 1), "          ");
    surface->next_buffer().set_string(1, 1, "hi", Style{}, 10);
    // The size is unchanged, so this must neither clear the screen nor forget what is on it.
    ASSERT_TRUE(surface->autoresize());
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\x1b[?25l");

    // Nothing drawn: the old cells are cleared.
    ASSERT_TRUE(surface->present());
    // Two spaces overwrite the old "hi"; cells that were blank already are not sent.
    EXPECT_EQ(pty.drain(), "\x1b[2;2H  \x1b[?25l");
}

TEST(Surface, ResizeClearsOnceAndRedrawsEverything) {
    Pty pty(10, 3);
    auto surface = Surface::create(pty.slave());
    ASSERT_TRUE(surface);
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    pty.drain();

    pty.set_size(12, 4);
    ASSERT_TRUE(surface->autoresize());
    EXPECT_EQ(surface->size(), (TerminalSize{12, 4}));
    // Fetched after autoresize(), because the buffer has its new area from then on.
    Buffer& next = surface->next_buffer();
    EXPECT_EQ(next.area(), (Rect{0, 0, 12, 4}));
    next.set_string(0, 0, "abc", Style{}, 12);
    ASSERT_TRUE(surface->present());
    // "abc" stands where it stood before but is sent again: after the clear, the screen no longer
    // holds it.
    EXPECT_EQ(pty.drain(), "\x1b[2J\x1b[1;1Habc\x1b[?25l");

    // With the size settled, a second call must not bring another clear.
    ASSERT_TRUE(surface->autoresize());
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 12);
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\x1b[?25l");
}

TEST(Surface, InvalidateClearsAndWritesTheWholeFrameOnce) {
    Pty pty(10, 3);
    auto surface = Surface::create(pty.slave());
    ASSERT_TRUE(surface);
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    pty.drain();

    // The same picture again: after invalidate it goes out whole, after a clear.
    surface->invalidate();
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\x1b[2J\x1b[1;1Habc\x1b[?25l");

    // Invalidation lasts for one frame; this one is compared with the screen as usual again.
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\x1b[?25l");
}

// The bell goes out once, ahead of the frame's cells, in the frame's one write.
TEST(Surface, ABellRingsOnceWithTheNextFrame) {
    Pty pty(10, 3);
    auto surface = Surface::create(pty.slave());
    ASSERT_TRUE(surface);
    // Two calls before a frame still give a single bell.
    surface->ring_bell();
    surface->ring_bell();
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\a\x1b[1;1Habc\x1b[?25l");
    surface->next_buffer().set_string(0, 0, "abc", Style{}, 10);
    ASSERT_TRUE(surface->present());
    EXPECT_EQ(pty.drain(), "\x1b[?25l");
}

TEST(Surface, DestructionShowsAHiddenCursor) {
    Pty pty(10, 3);
    {
        auto surface = Surface::create(pty.slave());
        ASSERT_TRUE(surface);
        ASSERT_TRUE(surface->present());
        EXPECT_EQ(pty.drain(), "\x1b[?25l");
    }
    // The surface is destroyed at the end of the block while the pseudo-terminal lives on, so its
    // last bytes can still be read.
    EXPECT_EQ(pty.drain(), "\x1b[?25h");
}

TEST(Surface, ShowingTheCursorClearsTheFlag) {
    Pty pty(10, 3);
    {
        auto surface = Surface::create(pty.slave());
        ASSERT_TRUE(surface);
        ASSERT_TRUE(surface->present());
        ASSERT_TRUE(surface->show_cursor());
        EXPECT_FALSE(surface->cursor_hidden());
        EXPECT_EQ(pty.drain(), "\x1b[?25l\x1b[?25h");
        // Both the moved-from surface and the new one are destroyed in this block, and neither may
        // write, as the cursor is already shown.
        Surface moved = std::move(*surface);
        EXPECT_EQ(moved.size(), (TerminalSize{10, 3}));
    }
    EXPECT_EQ(pty.drain(), "");
}

// SIGPIPE is ignored because its default action would end the test program; the write then returns
// an error that can be checked.
TEST(Surface, WriteFailuresAreReturnedAndReportedAtDestruction) {
    ::signal(SIGPIPE, SIG_IGN);
    Pty pty(10, 3);
    // A separate descriptor, so that it can be redirected below while the one held by pty stays as
    // it is.
    const int fd = ::dup(pty.slave());
    auto surface = Surface::create(fd);
    ASSERT_TRUE(surface);
    // Hides the cursor, which gives the destructor something to undo later.
    ASSERT_TRUE(surface->present());

    // The surface's descriptor now leads to a pipe nobody reads.
    int fds[2];
    // Closing the read end makes writes fail with a broken pipe, and dup2() puts the write end
    // under the number the surface already holds.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::dup2(fds[1], fd);
    ::close(fds[1]);

    surface->next_buffer().set_string(0, 0, "x", Style{}, 1);
    const auto presented = surface->present();
    ASSERT_FALSE(presented);
    EXPECT_EQ(presented.error().message, "Failed to write to the terminal: Broken pipe");

    ::testing::internal::CaptureStderr();
    { Surface gone = std::move(*surface); }
    // The surface was moved into one that ended at once. The message is expected a single time, so
    // the moved-from object must stay silent.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to show the cursor: Failed to write to the terminal: Broken pipe\n");
    ::close(fd);
}

// One mebibyte is far more than a pipe normally holds, so the non-blocking writes come up short
// and write_all() has to wait and carry on from where it stopped.
TEST(WriteAll, DeliversEverythingThroughANonBlockingPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const std::string data(1 << 20, 'x');
    std::size_t received = 0;
    // Must run alongside the writer: with nobody emptying the pipe, write_all() could not finish.
    std::thread reader([&] {
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received += static_cast<std::size_t>(n);
    });
    EXPECT_TRUE(write_all(fds[1], data));
    ::close(fds[1]);
    // The write end is closed first, since the reader's loop ends only at end of file. After the
    // join, received can be read without a lock.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, data.size());
}

TEST(RawMode, SwitchesOffLineModeAndPutsItBack) {
    Pty pty(10, 3);
    termios cooked{};
    ::tcgetattr(pty.slave(), &cooked);
    // Sets the flags explicitly, so the checks for their removal do not depend on how a new
    // pseudo-terminal starts out.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    ::tcsetattr(pty.slave(), TCSANOW, &cooked);

    const auto saved = enable_raw_mode(pty.slave());
    ASSERT_TRUE(saved);
    termios now{};
    ::tcgetattr(pty.slave(), &now);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    // A read returns as soon as one byte is there, without waiting for a line.
    EXPECT_EQ(now.c_cc[VMIN], 1);
    // The returned settings are those from before the change, which is what restoring needs.
    EXPECT_NE(saved->c_lflag & ICANON, 0u);

    ASSERT_TRUE(restore_terminal_mode(pty.slave(), *saved));
    ::tcgetattr(pty.slave(), &now);
    EXPECT_NE(now.c_lflag & ICANON, 0u);
    EXPECT_NE(now.c_lflag & ECHO, 0u);
    EXPECT_NE(now.c_lflag & ISIG, 0u);
}

TEST(RawMode, FailsWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(enable_raw_mode(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace scanner::tui
