// A scripted WebSocket server for tests, on loopback and its own thread, plain
// or TLS. Each connection is upgraded and then plays its script; the server
// records what it sees. Its Beast code is compiled once here rather than in
// every test that needs a peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/test_pki.hpp"

namespace scanner::test_support {

// What the server does on a connection, in order.
struct SendText {
    std::string payload;
};
struct SendBinary {
    std::string payload;
};
struct SendPing {
    std::string payload;
};
struct SendPong {
    std::string payload;
};
struct Wait {
    std::chrono::milliseconds duration;
};
// A closing handshake with this reason (close code 1000).
struct Close {
    std::string reason;
};
// Raw bytes on the connection, outside any framing (e.g. the start of a frame),
// and then the connection cut without a closing handshake.
struct SendRawAndDrop {
    std::string bytes;
};
// Raw bytes on the connection, outside any framing, and then nothing more:
// the connection stays open but the server neither reads nor writes again
// (its kernel still acknowledges what arrives), like a stopped process or a
// peer that never answers the client's close. Empty bytes: just that silence.
struct SendRawAndHold {
    std::string bytes;
};
using Action =
    std::variant<SendText, SendBinary, SendPing, SendPong, Wait, Close, SendRawAndDrop, SendRawAndHold>;
using Script = std::vector<Action>;

// An upgrade request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string target;
    unsigned version = 0;                                     // 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> fields;  // in arrival order
    std::string body;

    // The first field of that name (case-insensitive), or "" when there is none.
    std::string field(std::string_view name) const;
};

// How the server answers each upgrade request, once it has recorded it.
enum class UpgradeAnswer {
    accept,        // switches to WebSocket and plays the script
    unauthorized,  // declines with HTTP 401, as a service does a key it refuses, and closes
    never,         // sends nothing at all and holds the connection open, reading nothing more
};

// After its script, a connection stays open and reads until the client goes:
// that answers the client's close and sees its pongs.
class ScriptedWsServer {
public:
    using Clock = std::chrono::steady_clock;

    // Every connection plays script. With identity, the server speaks TLS
    // with that certificate. address is a loopback address.
    explicit ScriptedWsServer(Script script, std::optional<CertifiedKey> identity = std::nullopt,
                              std::string address = "127.0.0.1",
                              UpgradeAnswer answer = UpgradeAnswer::accept);
    // A plain server on 127.0.0.1 where connection n (from 0) plays script_for(n).
    static ScriptedWsServer per_connection(std::function<Script(int connection)> script_for);
    ~ScriptedWsServer();
    ScriptedWsServer(const ScriptedWsServer&) = delete;
    ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

    std::uint16_t port() const;
    // "scheme://host:port" followed by resource.
    std::string url(std::string_view scheme, std::string_view host,
                    std::string_view resource = "/feed") const;

    std::vector<Clock::time_point> accept_times() const;
    std::vector<ReceivedRequest> requests() const;
    std::vector<std::string> pongs() const;
    // When each ping from a client arrived (only while the server reads).
    std::vector<Clock::time_point> ping_times() const;
    // When the first Close action began.
    std::optional<Clock::time_point> first_close_time() const;
    // TLS handshakes that failed on the server's side.
    std::size_t tls_failures() const;

private:
    struct Impl;
    explicit ScriptedWsServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace scanner::test_support
