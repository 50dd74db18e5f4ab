/*
 * Listens on a loopback address and runs one session coroutine per accepted connection, plain or
 * over TLS. create() does the steps that can fail: it checks the address, loads the certificate
 * and key, then opens the acceptor, so its caller gets either a listening server or an error text.
 * start() then launches the accept loop, which holds a bare pointer to the server, so the server
 * must outlive that loop. Sessions share the options and TLS context through shared pointers.
 */
#include "sim/sim_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "sim/sim_session.hpp"

namespace scanner::sim {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const SimOptions> options,
                                       std::shared_ptr<ssl::context> tls) {
    // Not itself a coroutine: it passes on the session's awaitable, so the moved arguments go
    // straight into that coroutine's parameters.
    if (!tls) return session::serve_plain(std::move(socket), std::move(options));
    return session::serve_tls(std::move(socket), std::move(options), std::move(tls));
}

}  // namespace

SimServer::SimServer(asio::io_context& io, SimOptions options)
    : io_(io), options_(std::make_shared<const SimOptions>(std::move(options))), acceptor_(io) {}

std::expected<std::unique_ptr<SimServer>, std::string> SimServer::create(asio::io_context& io,
                                                                         SimOptions options) {
    boost::system::error_code error;
    // Only numeric addresses parse; a host name such as "localhost" is an error, not looked up.
    const asio::ip::address address = asio::ip::make_address(options.bind_address, error);
    if (error) return std::unexpected("not an IP address: " + options.bind_address);
    if (!address.is_loopback())
        return std::unexpected("refusing to listen on non-loopback address " + options.bind_address);

    std::unique_ptr<SimServer> server(new SimServer(io, std::move(options)));
    // The options have been moved into the server, so from here on they are read through settings.
    const SimOptions& settings = *server->options_;
    // Without a certificate file tls_ stays null, which serve_connection() and url() take as plain
    // mode.
    if (!settings.tls_cert_file.empty()) {
        server->tls_ = std::make_shared<ssl::context>(ssl::context::tls_server);
        server->tls_->use_certificate_chain_file(settings.tls_cert_file, error);
        if (error) return std::unexpected("cannot load " + settings.tls_cert_file + ": " + error.message());
        server->tls_->use_private_key_file(settings.tls_key_file, ssl::context::pem, error);
        if (error) return std::unexpected("cannot load " + settings.tls_key_file + ": " + error.message());
    }

    const tcp::endpoint endpoint(address, settings.port);
    tcp::acceptor& acceptor = server->acceptor_;
    // Each step runs only while error is clear, so the message below reports the first failure.
    // The address reuse option has to be set before bind() to affect it.
    if (acceptor.open(endpoint.protocol(), error); !error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) return std::unexpected("cannot listen on " + settings.bind_address + ": " + error.message());
    return server;
}

void SimServer::start() {
    // The server is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with this lambda when start() returns.
    auto accept_loop = [](SimServer* server) -> asio::awaitable<void> {
        for (;;) {
            // Each client gets a strand of its own: its reader and writer never run at once.
            tcp::socket socket =
                co_await server->acceptor_.async_accept(asio::make_strand(server->io_), asio::use_awaitable);
            const auto executor = socket.get_executor();
            asio::co_spawn(executor, serve_connection(std::move(socket), server->options_, server->tls_),
                           [](std::exception_ptr) {});  // a client's failure ends only that client
        }
    };
    asio::co_spawn(acceptor_.get_executor(), accept_loop(this), [](std::exception_ptr) {});
}

std::string SimServer::url() const {
    const tcp::endpoint endpoint = acceptor_.local_endpoint();
    const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string();
    return std::string(tls_ ? "wss" : "ws") + "://" + host + ":" + std::to_string(endpoint.port()) +
           std::string(SIM_PATH);
}

std::uint16_t SimServer::port() const { return acceptor_.local_endpoint().port(); }

}  // namespace scanner::sim
