#include "feed/websocket_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "asio/byte_stream.hpp"
#include "market/store.hpp"
#include "support/test_pki.hpp"
#include "support/test_runtime.hpp"
#include "support/wait.hpp"

// GCC 12 pairs the inlined allocation of an Asio awaitable frame (its
// recycling allocator) with the wrong deallocation when it checks the test
// server's session; the frame is allocated and freed by Asio alike.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::market::SharedStore;
using scanner::market::StoreHandle;
using scanner::net::ByteStream;
using scanner::test_support::wait_until;

// ---- What a test server does on each connection, in order -----------------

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
struct Close {
    std::string reason;
};
using Action = std::variant<SendText, SendBinary, SendPing, SendPong, Wait, Close>;
using Script = std::vector<Action>;

// A one-row update for symbol, short enough (< 125 bytes) to ride in a ping,
// a pong or a close reason.
std::string update_for(std::string_view symbol, double last = 1.5) {
    return R"({"type":"update","symbols":[{"sym":")" + std::string(symbol) + R"(","last":)" +
           std::to_string(last) + R"(,"vol":1,"hod":2,"hodc":1,"dvol":1,"tc":1,"vpm":1}]})";
}

std::string snapshot_of(std::initializer_list<std::string_view> symbols) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (const std::string_view symbol : symbols) {
        text += R"({"sym":")" + std::string(symbol) +
                R"(","last":3,"vol":10,"hod":4,"hodc":2,"dvol":30,"tc":5,"vpm":1},)";
    }
    if (symbols.size() != 0) text.pop_back();
    return text + "]}";
}

// A loopback WebSocket server on its own thread that records what it sees:
// every TCP accept, every upgrade request, every pong, and when it closed.
class TestServer {
public:
    explicit TestServer(Script script, std::shared_ptr<ssl::context> tls = nullptr,
                        const char* address = "127.0.0.1")
        : script_(std::move(script)), tls_(std::move(tls)), acceptor_(io_) {
        const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~TestServer() {
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // "scheme://host:port" followed by resource.
    std::string url(std::string_view scheme, std::string_view host,
                    std::string_view resource = "/feed") const {
        return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port()) +
               std::string(resource);
    }

    std::vector<Clock::time_point> accept_times() const {
        std::lock_guard lock(mutex_);
        return accept_times_;
    }
    std::vector<http::request<http::string_body>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> pongs() const {
        std::lock_guard lock(mutex_);
        return pongs_;
    }
    std::optional<Clock::time_point> first_close_time() const {
        std::lock_guard lock(mutex_);
        return first_close_time_;
    }
    std::size_t tls_failures() const {
        std::lock_guard lock(mutex_);
        return tls_failures_;
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            {
                std::lock_guard lock(mutex_);
                accept_times_.push_back(Clock::now());
            }
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        if (!tls_) {
            co_await serve_websocket(ByteStream::plain(std::move(socket)));
            co_return;
        }
        std::optional<ByteStream> tls_stream;
        try {
            tls_stream.emplace(co_await ByteStream::tls(std::move(socket), *tls_));
        } catch (const boost::system::system_error&) {
            std::lock_guard lock(mutex_);
            ++tls_failures_;
            co_return;
        }
        co_await serve_websocket(std::move(*tls_stream));
    }

    // One stream type for plain and TLS clients: the server's WebSocket code is
    // compiled once.
    asio::awaitable<void> serve_websocket(ByteStream stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        websocket::stream<ByteStream> ws(std::move(stream));
        ws.auto_fragment(false);
        ws.control_callback([this](websocket::frame_type kind, std::string_view payload) {
            if (kind != websocket::frame_type::pong) return;
            std::lock_guard lock(mutex_);
            pongs_.emplace_back(payload);
        });
        co_await ws.async_accept(request, asio::use_awaitable);

        for (const Action& action : script_) {
            if (const auto* text = std::get_if<SendText>(&action)) {
                ws.text(true);
                co_await ws.async_write(asio::buffer(text->payload), asio::use_awaitable);
            } else if (const auto* binary = std::get_if<SendBinary>(&action)) {
                ws.binary(true);
                co_await ws.async_write(asio::buffer(binary->payload), asio::use_awaitable);
            } else if (const auto* ping = std::get_if<SendPing>(&action)) {
                co_await ws.async_ping(websocket::ping_data(ping->payload), asio::use_awaitable);
            } else if (const auto* pong = std::get_if<SendPong>(&action)) {
                co_await ws.async_pong(websocket::ping_data(pong->payload), asio::use_awaitable);
            } else if (const auto* wait = std::get_if<Wait>(&action)) {
                asio::steady_timer timer(io_, wait->duration);
                co_await timer.async_wait(asio::use_awaitable);
            } else if (const auto* close = std::get_if<Close>(&action)) {
                {
                    std::lock_guard lock(mutex_);
                    if (!first_close_time_) first_close_time_ = Clock::now();
                }
                co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, close->reason),
                                        asio::use_awaitable);
            }
        }
        // Keep reading until the client leaves: this answers its close and sees its pongs.
        for (;;) {
            const auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            buffer.consume(size);
        }
    }

    Script script_;
    std::shared_ptr<ssl::context> tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> accept_times_;
    std::vector<http::request<http::string_body>> requests_;
    std::vector<std::string> pongs_;
    std::optional<Clock::time_point> first_close_time_;
    std::size_t tls_failures_ = 0;
};

std::shared_ptr<ssl::context> server_tls(const scanner::test_support::CertifiedKey& identity) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->use_certificate_chain(asio::buffer(identity.cert_pem));
    context->use_private_key(asio::buffer(identity.key_pem), ssl::context::pem);
    return context;
}

// The pause between attempts in these tests; the program's own is checked end to end.
constexpr std::chrono::milliseconds TEST_PAUSE{300};

// The real feed task on the program's runtime with two workers.
class FeedClient {
public:
    explicit FeedClient(std::string url, std::optional<std::string> trust_roots_pem = std::nullopt,
                        std::chrono::milliseconds pause = TEST_PAUSE)
        : store_(scanner::market::make_store(100)) {
        runtime_.spawn(
            scanner::feed::run_websocket_feed(std::move(url), store_, std::move(trust_roots_pem), pause));
    }

    bool connected() { return store_->lock()->connected; }
    bool has_row(const std::string& symbol) { return store_->lock()->rows_by_symbol.contains(symbol); }
    std::size_t row_count() { return store_->lock()->rows_by_symbol.size(); }
    double last_of(const std::string& symbol) { return store_->lock()->rows_by_symbol.at(symbol).last; }

private:
    StoreHandle store_;
    scanner::app::Runtime runtime_ = scanner::test_support::make_runtime();
};

// ---- Receiving ----------------------------------------------------------------

TEST(WebSocketFeed, AppliesTextBinaryAndControlPayloadsAndSkipsInvalidUtf8OnOneConnection) {
    TestServer server({
        SendText{snapshot_of({"AAPL", "MSFT"})},
        SendBinary{update_for("BIN", 2.5)},
        SendText{"this is not a feed message"},
        SendBinary{update_for("BAD\xc0\xaf")},          // overlong form
        SendBinary{update_for("BAD\xed\xa0\x80")},      // surrogate
        SendBinary{update_for("BAD\xf4\x90\x80\x80")},  // above U+10FFFF
        SendPing{update_for("PING")},
        SendPong{update_for("PONG")},
        SendText{update_for("LAST")},
    });
    FeedClient client(server.url("ws", "127.0.0.1"));

    ASSERT_TRUE(wait_until([&] { return client.has_row("LAST"); }));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.has_row("AAPL"));
    EXPECT_TRUE(client.has_row("MSFT"));
    EXPECT_DOUBLE_EQ(client.last_of("BIN"), 2.5);
    EXPECT_TRUE(client.has_row("PING"));
    EXPECT_TRUE(client.has_row("PONG"));
    EXPECT_EQ(client.row_count(), 6u);            // none of the three invalid payloads
    EXPECT_EQ(server.accept_times().size(), 1u);  // all on the one connection
    // The layer answered the ping with its payload.
    EXPECT_TRUE(wait_until([&] { return !server.pongs().empty(); }));
    EXPECT_EQ(server.pongs().front(), update_for("PING"));
}

// An update of `filler` made-up rows and then `symbol` at `last`: big enough
// that applying it takes milliseconds, while what follows it is already in.
std::string slow_update(std::string_view symbol, double last, int filler = 20'000) {
    std::string text = R"({"type":"update","symbols":[)";
    for (int i = 0; i < filler; ++i) {
        text += R"({"sym":"F)" + std::to_string(i) +
                R"(","last":3,"vol":10,"hod":4,"hodc":2,"dvol":30,"tc":5,"vpm":1},)";
    }
    const std::string last_row = update_for(symbol, last);
    const auto row_start = last_row.find("[{") + 1;
    return text + last_row.substr(row_start);
}

TEST(WebSocketFeed, AppliesEveryKindOfPayloadInArrivalOrder) {
    // A ping right behind a big message must not overtake it.
    {
        TestServer server({SendText{slow_update("ORD", 1)}, SendPing{update_for("ORD", 2)},
                           SendBinary{slow_update("ORD", 3)}, SendPong{update_for("ORD", 4)},
                           SendText{update_for("END")}});
        FeedClient client(server.url("ws", "127.0.0.1"));
        ASSERT_TRUE(wait_until([&] { return client.has_row("END"); }));
        EXPECT_DOUBLE_EQ(client.last_of("ORD"), 4.0);
    }
    // Nor may the reason of a close right behind it; and the big message
    // itself is applied although the connection ends while it is.
    {
        TestServer server({SendText{slow_update("ORD", 1)}, Close{update_for("ORD", 2)}});
        FeedClient client(server.url("ws", "127.0.0.1"));
        ASSERT_TRUE(wait_until([&] { return !server.accept_times().empty() && client.has_row("ORD"); }));
        ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
        EXPECT_DOUBLE_EQ(client.last_of("ORD"), 2.0);
        EXPECT_TRUE(client.has_row("F19999"));
    }
}

TEST(WebSocketFeed, AppliesControlPayloadsAsTheyArriveWithoutWaitingForTheNextMessage) {
    // Nothing follows a ping or a pong for two seconds: each payload must be
    // in the store long before that.
    TestServer server({SendText{update_for("FIRST")}, SendPing{update_for("PING")}, Wait{2000ms},
                       SendPong{update_for("PONG")}, Wait{2000ms}, SendText{update_for("LATER")}});
    FeedClient client(server.url("ws", "127.0.0.1"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("FIRST"); }));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(wait_until([&] { return client.has_row("PING"); }, 1500ms));
    EXPECT_LT(Clock::now() - first, 1s);
    EXPECT_FALSE(client.has_row("PONG"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("PONG"); }, 3500ms));
    EXPECT_FALSE(client.has_row("LATER"));
}

TEST(WebSocketFeed, AcceptsLargeMessagesAndDropsTheConnectionPastTheLimit) {
    std::string large = update_for("LARGE");
    large.insert(large.size() - 1, 20 * 1024 * 1024, ' ');  // valid JSON, 20 MiB
    std::string oversized = update_for("HUGE");
    oversized.insert(oversized.size() - 1, scanner::feed::WS_MESSAGE_MAX + 1 - oversized.size(), ' ');
    TestServer server({SendText{large}, SendText{oversized}, SendText{update_for("NEVER")}});
    FeedClient client(server.url("ws", "127.0.0.1"));

    ASSERT_TRUE(wait_until([&] { return client.has_row("LARGE"); }));
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
    EXPECT_FALSE(client.has_row("HUGE"));
    EXPECT_FALSE(client.has_row("NEVER"));
    EXPECT_TRUE(client.has_row("LARGE"));  // rows stay through a disconnection
}

// ---- The opening handshake ------------------------------------------------------

TEST(WebSocketFeed, RequestsThePathAndQueryWithOnlyTheProtocolHeaders) {
    TestServer server({});
    struct Case {
        std::string url;
        std::string target;
    };
    const std::vector<Case> cases = {
        {server.url("ws", "127.0.0.1", "/api/ws/scanner?api_key=k-1&x=%20y"),
         "/api/ws/scanner?api_key=k-1&x=%20y"},
        {server.url("ws", "127.0.0.1", "?api_key=abc"), "/?api_key=abc"},
        {server.url("ws", "127.0.0.1", ""), "/"},
    };
    std::vector<std::unique_ptr<FeedClient>> clients;
    for (const Case& c : cases) clients.push_back(std::make_unique<FeedClient>(c.url));
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::all_of(clients, [](const auto& client) { return client->connected(); });
    }));

    std::multiset<std::string> targets;
    for (const auto& request : server.requests()) {
        targets.emplace(request.target());
        EXPECT_EQ(request.method(), http::verb::get);
        EXPECT_EQ(request.version(), 11u);
        EXPECT_EQ(request[http::field::host], "127.0.0.1:" + std::to_string(server.port()));
        std::set<std::string> names;
        for (const auto& field : request) names.insert(std::string(field.name_string()));
        EXPECT_EQ(names, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                "Sec-WebSocket-Version"}));
        EXPECT_TRUE(request.body().empty());
    }
    std::multiset<std::string> expected;
    for (const Case& c : cases) expected.insert(c.target);
    EXPECT_EQ(targets, expected);
}

TEST(WebSocketFeed, ConnectsOverIpv6Loopback) {
    boost::system::error_code error;
    tcp::acceptor probe(asio::system_executor{});
    probe.open(tcp::v6(), error);
    if (!error) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
    if (error) GTEST_SKIP() << "no IPv6 loopback here";
    probe.close();

    TestServer server({SendText{snapshot_of({"V6"})}}, nullptr, "::1");
    FeedClient client(server.url("ws", "[::1]"));
    ASSERT_TRUE(wait_until([&] { return client.has_row("V6"); }));
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(server.requests().at(0)[http::field::host], "[::1]:" + std::to_string(server.port()));
}

// ---- TLS ------------------------------------------------------------------------

TEST(WebSocketFeed, VerifiesTheServerByNameAndByIpAgainstTheGivenRoots) {
    const scanner::test_support::TestCa ca;
    TestServer by_name({SendText{snapshot_of({"NAME"})}}, server_tls(ca.issue("localhost")));
    TestServer by_ip({SendText{snapshot_of({"IP"})}}, server_tls(ca.issue("127.0.0.1")));
    FeedClient name_client(by_name.url("wss", "localhost"), ca.cert_pem());
    FeedClient ip_client(by_ip.url("wss", "127.0.0.1"), ca.cert_pem());

    ASSERT_TRUE(wait_until([&] { return name_client.has_row("NAME") && ip_client.has_row("IP"); }));
    EXPECT_TRUE(name_client.connected());
    EXPECT_TRUE(ip_client.connected());
    EXPECT_EQ(by_name.requests().at(0)[http::field::host], "localhost:" + std::to_string(by_name.port()));
}

TEST(WebSocketFeed, RefusesCertificatesThatDoNotProveTheServer) {
    const scanner::test_support::TestCa ca;
    const scanner::test_support::TestCa stranger("some other CA");
    struct Case {
        const char* behaviour;
        scanner::test_support::CertifiedKey identity;
        const char* host;
        std::optional<std::string> roots;
    };
    const std::vector<Case> cases = {
        {"issued for another name", ca.issue("other.example"), "localhost", ca.cert_pem()},
        {"issued for another IP", ca.issue("127.0.0.2"), "127.0.0.1", ca.cert_pem()},
        {"a name certificate for an IP URL", ca.issue("localhost"), "127.0.0.1", ca.cert_pem()},
        {"expired", ca.issue("localhost", scanner::test_support::Validity::expired), "localhost",
         ca.cert_pem()},
        {"from an untrusted authority", stranger.issue("localhost"), "localhost", ca.cert_pem()},
        {"not among the built-in web roots", ca.issue("localhost"), "localhost", std::nullopt},
    };
    std::vector<std::unique_ptr<TestServer>> servers;
    std::vector<std::unique_ptr<FeedClient>> clients;
    for (const Case& c : cases) {
        servers.push_back(
            std::make_unique<TestServer>(Script{SendText{snapshot_of({"LEAK"})}}, server_tls(c.identity)));
        clients.push_back(std::make_unique<FeedClient>(servers.back()->url("wss", c.host), c.roots));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].behaviour);
        // The handshake failed on the server's side too, and no request ever got through.
        EXPECT_TRUE(wait_until([&] { return servers[i]->tls_failures() >= 1; }));
        EXPECT_TRUE(servers[i]->requests().empty());
        EXPECT_FALSE(clients[i]->connected());
        EXPECT_EQ(clients[i]->row_count(), 0u);
    }
}

// ---- Connection state and the pause between attempts ----------------------------

TEST(WebSocketFeed, ServerCloseDisconnectsAtOnceAndUnusableUrlsNeverConnect) {
    TestServer closing({SendText{snapshot_of({"OLD"})}, Wait{300ms}, Close{update_for("BYE")}});
    TestServer sentinel({});
    FeedClient client(closing.url("ws", "127.0.0.1"));
    const std::string port = std::to_string(sentinel.port());
    std::vector<std::unique_ptr<FeedClient>> unusable;
    const std::vector<std::string> unusable_urls = {
        "http://127.0.0.1:" + port + "/feed",
        "https://127.0.0.1:" + port + "/",
        "WS://127.0.0.1:" + port + "/",
        "ws:///feed",
        "",
        "ws://127.0.0.1:" + port + ":1/",
        "127.0.0.1:" + port,
    };
    for (const std::string& url : unusable_urls) {
        unusable.push_back(std::make_unique<FeedClient>(url));
    }

    ASSERT_TRUE(wait_until([&] { return client.connected(); }));
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
    const Clock::time_point disconnected = Clock::now();
    ASSERT_TRUE(closing.first_close_time().has_value());
    EXPECT_LT(disconnected - *closing.first_close_time(), 500ms);
    EXPECT_TRUE(client.has_row("OLD"));  // the data stays
    EXPECT_TRUE(client.has_row("BYE"));  // the close reason went to the store like any text

    ASSERT_TRUE(wait_until([&] { return closing.accept_times().size() >= 2; }, TEST_PAUSE + 3s));
    const auto accepts = closing.accept_times();
    const auto gap = accepts[1] - *closing.first_close_time();
    EXPECT_GE(gap, TEST_PAUSE);
    EXPECT_LT(gap, TEST_PAUSE + 1s);
    EXPECT_TRUE(wait_until([&] { return client.connected(); }));

    EXPECT_TRUE(sentinel.accept_times().empty());
    for (const auto& bad : unusable) EXPECT_FALSE(bad->connected());
}

}  // namespace
