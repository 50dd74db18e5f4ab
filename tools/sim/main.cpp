// scanner-sim: the local market-scanner feed. See --help.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "record/recording_file.hpp"
#include "sim/sim_options.hpp"
#include "sim/sim_recording.hpp"
#include "sim/sim_server.hpp"

// Does one of three jobs: prints a message, writes a recording, or serves until a signal. The exit
// code is 0 for help, a finished recording or a stop by signal, 2 for a bad command line, and 1
// when recording, opening the replay file or creating the server fails.
int main(int argc, char** argv) {
    const scanner::sim::ParsedSimArgs parsed = scanner::sim::parse_sim_args(argc, argv);
    if (!parsed.options) {
        if (parsed.help_requested) {
            std::cout << parsed.message;
            return 0;
        }
        std::cerr << "scanner-sim: " << parsed.message << "\n";
        return 2;
    }

    if (!parsed.options->record_file.empty()) {
        const auto written = scanner::sim::write_synthetic_recording(*parsed.options);
        if (!written) {
            std::cerr << "scanner-sim: " << written.error() << "\n";
            return 1;
        }
        return 0;
    }
    if (!parsed.options->replay_file.empty()) {
        // Every client opens the file afresh; refuse to start without it.
        if (const auto reader = scanner::record::RecordingReader::open(parsed.options->replay_file);
            !reader) {
            std::cerr << "scanner-sim: " << reader.error() << "\n";
            return 1;
        }
    }

    // Declared before the server and the signal set, which use it, so that it is destroyed after
    // them. Only this thread runs it.
    boost::asio::io_context io(1);
    auto server = scanner::sim::SimServer::create(io, *parsed.options);
    if (!server) {
        std::cerr << "scanner-sim: " << server.error() << "\n";
        return 1;
    }
    (*server)->start();
    // Scripts and tests read this line to find the server.
    std::cout << (*server)->url() << std::endl;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // stop() makes run() return without waiting for open connections to finish.
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
