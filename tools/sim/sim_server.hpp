// The local feed simulator: a market-scanner WebSocket server on loopback.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "sim/sim_options.hpp"

namespace scanner::sim {

// A running simulator on an io_context. Each accepted client gets its own
// snapshot and update stream from its own generator with the configured seed.
class SimServer {
public:
    // Binds and listens; fails on a non-loopback address, a port in use or an
    // unreadable certificate. Serving starts with start().
    static std::expected<std::unique_ptr<SimServer>, std::string> create(boost::asio::io_context& io,
                                                                         SimOptions options);

    // Starts accepting clients; they are served on the io_context's threads.
    void start();

    // The URL clients connect to, e.g. ws://127.0.0.1:PORT/api/ws/scanner.
    std::string url() const;

    std::uint16_t port() const;

private:
    SimServer(boost::asio::io_context& io, SimOptions options);

    boost::asio::io_context& io_;
    std::shared_ptr<const SimOptions> options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace scanner::sim
