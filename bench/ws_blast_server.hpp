// A loopback WebSocket server for benchmarks: sends its messages to the first
// client as fast as it can, then waits until the client leaves. Compiled once
// (ws_blast_server.cpp), so that the benchmarks using it do not each
// instantiate Beast's server side.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scanner::bench {

// A server certificate and its key, as PEM, for serving over TLS.
struct BlastTls {
    std::string cert_pem;
    std::string key_pem;
};

class WebSocketBlastServer {
public:
    // Listens on 127.0.0.1 and sends message_at(0) to message_at(count - 1), in
    // order, from a thread of its own; over TLS ("wss") when tls is given.
    WebSocketBlastServer(std::function<const std::string&(std::size_t)> message_at, std::size_t count,
                         std::optional<BlastTls> tls = std::nullopt);
    ~WebSocketBlastServer();
    WebSocketBlastServer(const WebSocketBlastServer&) = delete;
    WebSocketBlastServer& operator=(const WebSocketBlastServer&) = delete;

    std::string url() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace scanner::bench
