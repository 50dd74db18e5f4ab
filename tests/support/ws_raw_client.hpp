// A plain WebSocket client for tests that sees every message. Its Beast code is
// compiled once, in the WebSocket test peers' library.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace scanner::test_support {

// A plain WebSocket client that sees every frame, one at a time.
class RawClient {
public:
    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Opens the connection; the error on refusal (response_status() tells the
    // HTTP status then).
    boost::system::error_code connect(const std::string& url);
    // The HTTP status of the answer to the upgrade request (101 when accepted).
    unsigned response_status() const;

    // The next message, or nothing when the connection ended or timeout passed.
    std::optional<std::string> read(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));

    boost::system::error_code last_error() const;
    bool last_binary() const;
    // The code of the server's closing handshake (1000 for a normal closure).
    std::uint16_t close_code() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace scanner::test_support
