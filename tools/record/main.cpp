// scanner-record: records a live scanner feed to a file. See --help.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string>

#include "main/feed_choice.hpp"
#include "parse/options.hpp"
#include "record/record_options.hpp"
#include "record/recorder.hpp"
#include "record/recording_file.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(250);

// Rewrites the progress line in place: carriage return, the text, and spaces
// over what a longer previous line left.
void show_progress(const scanner::record::RecorderStatus& status, std::size_t& previous_width) {
    std::string line = scanner::record::progress_line(status, Clock::now());
    const std::size_t width = line.size();
    if (width < previous_width) line.append(previous_width - width, ' ');
    previous_width = width;
    std::cerr << '\r' << line << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace scanner::record;
    const ParsedRecordArgs parsed = parse_record_args(argc, argv);
    if (!parsed.options) {
        if (parsed.help_requested) {
            std::cout << parsed.message;
            return 0;
        }
        std::cerr << "scanner-record: " << parsed.message << "\n";
        return 2;
    }
    // The options keep their own copy of the key: the command line that every
    // local user can read no longer shows it.
    scanner::parse::hide_option_values(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)),
                                       "--api-key");
    const RecordOptions& options = *parsed.options;
    auto writer = RecordingWriter::create(options.output, true);
    if (!writer) {
        std::cerr << "scanner-record: " << writer.error() << "\n";
        return 1;
    }

    RecorderStatus status;
    status.start = Clock::now();
    std::optional<std::string> failure;
    std::size_t progress_width = 0;
    {
        // One thread: each line is written inside one handler, so stopping the
        // loop (Ctrl+C) can only fall between two lines.
        asio::io_context io(1);
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
        // The program's own connect step for the transport it would choose.
        auto recording = record_feed(
            scanner::app::choose_feed(options.protocol, options.url, options.quic_url, options.api_key),
            *writer, status);
        asio::co_spawn(io, std::move(recording), [&](std::exception_ptr error, std::string reason) {
            failure = error ? std::string("internal error") : std::move(reason);
            io.stop();
        });
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                asio::steady_timer timer(io);
                for (;;) {
                    show_progress(status, progress_width);
                    timer.expires_after(PROGRESS_PERIOD);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            },
            [](std::exception_ptr) {});
        io.run();
    }
    show_progress(status, progress_width);
    std::cerr << "\n";
    if (auto closed = writer->close(); !closed && !failure) failure = closed.error();
    if (failure) {
        std::cerr << "scanner-record: " << *failure << "\n";
        return 1;
    }
    return 0;
}
