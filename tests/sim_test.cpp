#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed/websocket_feed.hpp"
#include "feed/ws_url.hpp"
#include "market/schema.hpp"
#include "market/store.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/test_pki.hpp"
#include "support/test_runtime.hpp"
#include "support/wait.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::market::decode_message;

// ---- Running the real program ---------------------------------------------------

// scanner-sim as a child process; stdout (and stderr, when asked) come through a pipe.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args, bool merge_stderr = false) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string program = SCANNER_BINARY_DIR "/scanner-sim";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fds[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }

    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }

    // The next line of output, without its line feed; empty at the end or after timeout.
    std::string read_line(Clock::duration timeout = 10s) { return next_line(timeout).value_or(""); }

    // Everything written until the program ends, and its exit status.
    std::pair<std::string, int> wait_for_exit() {
        std::string all;
        for (auto line = next_line(10s); line; line = next_line(10s)) all += *line + "\n";
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return {all, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

private:
    // The next line, or nothing at the end of the output or after timeout.
    std::optional<std::string> next_line(Clock::duration timeout) {
        std::string line;
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            pollfd fd{output_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            char c = 0;
            if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
                read(output_, &c, 1) != 1) {
                return line.empty() ? std::nullopt : std::optional(line);
            }
            if (c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

// ---- A plain WebSocket client that sees every frame ---------------------------------

class RawClient {
public:
    // Opens the connection; the error (with the HTTP status in response) on refusal.
    boost::system::error_code connect(const std::string& url) {
        const auto target = scanner::feed::parse_ws_url(url);
        if (!target) return asio::error::invalid_argument;
        tcp::resolver resolver(io_);
        boost::system::error_code error;
        beast::get_lowest_layer(ws_).connect(resolver.resolve(target->host, target->port), error);
        if (!error) ws_.handshake(response_, target->host_header, target->request_target, error);
        return error;
    }

    const websocket::response_type& response() const { return response_; }

    // The next message, or nothing when the connection ended or timeout passed.
    std::optional<std::string> read(Clock::duration timeout = 10s) {
        std::optional<boost::system::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](boost::system::error_code error, std::size_t) { result = error; });
        io_.restart();
        io_.run_for(timeout);
        if (!result) {
            beast::get_lowest_layer(ws_).close();  // ends the pending read
            io_.restart();
            io_.run();
            last_error_ = asio::error::timed_out;
            return std::nullopt;
        }
        last_error_ = *result;
        if (*result) return std::nullopt;
        last_binary_ = ws_.got_binary();
        return beast::buffers_to_string(buffer_.data());
    }

    boost::system::error_code last_error() const { return last_error_; }
    bool last_binary() const { return last_binary_; }
    websocket::close_reason close_reason() const { return ws_.reason(); }

private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_{io_};
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    boost::system::error_code last_error_;
    bool last_binary_ = false;
};

const std::regex URL_LINE(R"(ws://127\.0\.0\.1:[0-9]+/api/ws/scanner)");

template <class Kind>
bool decodes_as(const std::string& text) {
    const auto message = decode_message(text);
    return message && std::holds_alternative<Kind>(*message);
}

// ---- The program --------------------------------------------------------------------

TEST(ScannerSim, PrintsItsUrlThenSendsTheSeededSnapshotThenUpdates) {
    SimProcess sim({"--symbols", "500", "--seed", "7", "--rate", "20000", "--batch", "50"});
    const std::string url = sim.read_line();
    ASSERT_TRUE(std::regex_match(url, URL_LINE)) << url;

    RawClient client;
    ASSERT_FALSE(client.connect(url));
    const auto snapshot_text = client.read();
    ASSERT_TRUE(snapshot_text) << client.last_error().message();
    EXPECT_FALSE(client.last_binary());
    const auto snapshot = decode_message(*snapshot_text);
    ASSERT_TRUE(snapshot) << snapshot.error().description;
    ASSERT_TRUE(std::holds_alternative<scanner::market::Snapshot>(*snapshot));
    const auto& rows = std::get<scanner::market::Snapshot>(*snapshot).symbols;
    // Exactly the generator's rows: the encoding loses nothing.
    EXPECT_EQ(rows, scanner::sim::Universe(500, 7).rows());

    std::set<std::string> symbols;
    for (const auto& row : rows) symbols.insert(row.sym);
    EXPECT_EQ(symbols.size(), 500u);
    for (int i = 0; i < 5; ++i) {
        const auto text = client.read();
        ASSERT_TRUE(text);
        const auto update = decode_message(*text);
        ASSERT_TRUE(update && std::holds_alternative<scanner::market::Update>(*update));
        const auto& changed = std::get<scanner::market::Update>(*update).symbols;
        EXPECT_EQ(changed.size(), 50u);
        for (const auto& row : changed) EXPECT_TRUE(symbols.contains(row.sym)) << row.sym;
    }
}

TEST(ScannerSim, RefusesMissingAndWrongApiKeysWithHttp401) {
    SimProcess sim({"--api-key", "s3cret", "--symbols", "20"});
    const std::string url = sim.read_line();
    ASSERT_TRUE(std::regex_match(url, URL_LINE)) << url;

    for (const std::string& refused :
         {url, url + "?api_key=wrong", url + "?api_key=s3cret2", url + "?api_key"}) {
        RawClient client;
        EXPECT_EQ(client.connect(refused), websocket::error::upgrade_declined) << refused;
        EXPECT_EQ(client.response().result(), http::status::unauthorized) << refused;
    }
    RawClient other_path;
    EXPECT_TRUE(other_path.connect(url.substr(0, url.find("/api")) + "/other?api_key=s3cret"));
    EXPECT_EQ(other_path.response().result(), http::status::not_found);

    RawClient client;
    ASSERT_FALSE(client.connect(url + "?x=1&api_key=s3cret"));
    const auto text = client.read();
    ASSERT_TRUE(text);
    EXPECT_TRUE(decodes_as<scanner::market::Snapshot>(*text));
}

TEST(ScannerSim, FaultModesMisbehaveAsAsked) {
    SimProcess closing({"--close-after", "3", "--symbols", "10", "--rate", "1000", "--batch", "5"});
    SimProcess bad({"--bad-every", "3", "--symbols", "10", "--rate", "1000", "--batch", "5"});
    SimProcess binary({"--binary", "--symbols", "10", "--rate", "1000", "--batch", "5"});
    SimProcess oversized({"--oversized", "100000", "--symbols", "10", "--rate", "1000"});
    SimProcess stalling({"--stall-after", "2", "--symbols", "10", "--rate", "1000", "--batch", "5"});
    SimProcess chatty({"--ah-every", "0.05", "--ping-every", "0.05", "--symbols", "50", "--rate", "100"});

    {
        SCOPED_TRACE("close-after");
        RawClient client;
        ASSERT_FALSE(client.connect(closing.read_line()));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.read());
        EXPECT_FALSE(client.read());
        EXPECT_EQ(client.last_error(), websocket::error::closed);
        EXPECT_EQ(client.close_reason().code, websocket::close_code::normal);
    }
    {
        SCOPED_TRACE("bad-every");
        RawClient client;
        ASSERT_FALSE(client.connect(bad.read_line()));
        for (int i = 1; i <= 12; ++i) {
            const auto text = client.read();
            ASSERT_TRUE(text);
            EXPECT_TRUE(scanner::text::is_valid_utf8(*text));
            EXPECT_EQ(decode_message(*text).has_value(), i % 3 != 0) << "message " << i << ": " << *text;
        }
    }
    {
        SCOPED_TRACE("binary");
        RawClient client;
        ASSERT_FALSE(client.connect(binary.read_line()));
        for (int i = 0; i < 3; ++i) {
            const auto text = client.read();
            ASSERT_TRUE(text);
            EXPECT_TRUE(client.last_binary());
            EXPECT_TRUE(decode_message(*text).has_value());
        }
    }
    {
        SCOPED_TRACE("oversized");
        RawClient client;
        ASSERT_FALSE(client.connect(oversized.read_line()));
        ASSERT_TRUE(client.read());
        const auto text = client.read();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), 100000u);
        EXPECT_TRUE(decodes_as<scanner::market::Update>(*text));
    }
    {
        SCOPED_TRACE("stall-after");
        RawClient client;
        ASSERT_FALSE(client.connect(stalling.read_line()));
        EXPECT_TRUE(client.read());
        EXPECT_TRUE(client.read());
        EXPECT_FALSE(client.read(700ms));
        EXPECT_EQ(client.last_error(), asio::error::timed_out);  // still open, just silent
    }
    {
        SCOPED_TRACE("ah-every and ping-every");
        RawClient client;
        ASSERT_FALSE(client.connect(chatty.read_line()));
        bool after_hours = false;
        bool ping = false;
        for (int i = 0; i < 200 && !(after_hours && ping); ++i) {
            const auto text = client.read();
            ASSERT_TRUE(text);
            const auto message = decode_message(*text);
            ASSERT_TRUE(message) << *text;
            if (const auto* list = std::get_if<scanner::market::AfterHoursGainers>(&*message)) {
                after_hours = true;
                EXPECT_FALSE(list->symbols.empty());
                for (std::size_t k = 1; k < list->symbols.size(); ++k) {
                    EXPECT_GE(list->symbols[k - 1].chg, list->symbols[k].chg);
                }
            }
            ping = ping || std::holds_alternative<scanner::market::Ping>(*message);
        }
        EXPECT_TRUE(after_hours);
        EXPECT_TRUE(ping);
    }
}

TEST(ScannerSim, RefusesNonLoopbackAddressesAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--bind", "192.0.2.1"}, 1},
        {{"--bind", "0.0.0.0"}, 1},
        {{"--bind", "::"}, 1},
        {{"--bind", "localhost"}, 1},
        {{"--symbols", "0"}, 2},
        {{"--rate", "-5"}, 2},
        {{"--batch"}, 2},
        {{"--tls-cert", "x.pem"}, 2},
        {{"--frobnicate", "1"}, 2},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args, true);
        const auto [output, status] = sim.wait_for_exit();
        EXPECT_EQ(status, c.status) << c.args.front();
        EXPECT_FALSE(output.starts_with("ws://")) << output;
    }
    SimProcess help({"--help"});
    const auto [text, status] = help.wait_for_exit();
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Usage: scanner-sim"), std::string::npos);
}

// ---- Against the real feed client -----------------------------------------------------

// The real feed task on the program's runtime.
class FeedTask {
public:
    FeedTask(std::string url, std::optional<std::string> roots) : store_(scanner::market::make_store(100)) {
        runtime_.spawn(scanner::feed::run_websocket_feed(std::move(url), store_, std::move(roots)));
    }
    scanner::market::SharedStore& store() { return *store_; }

private:
    scanner::market::StoreHandle store_;
    scanner::app::Runtime runtime_ = scanner::test_support::make_runtime(1);
};

bool wait_for_rows(scanner::market::SharedStore& store, std::size_t count) {
    return scanner::test_support::wait_until(
        [&] {
            auto lock = store.lock();
            return lock->connected && lock->rows_by_symbol.size() == count;
        },
        10s);
}

TEST(ScannerSim, FeedsTheRealClientOverWsAndWss) {
    const scanner::test_support::TestCa ca;
    const auto identity = ca.issue("127.0.0.1");
    const scanner::test_support::TempFile cert("cert.pem", identity.cert_pem);
    const scanner::test_support::TempFile key("key.pem", identity.key_pem);
    SimProcess plain({"--symbols", "300", "--api-key", "k"});
    SimProcess secure({"--symbols", "400", "--tls-cert", cert.path(), "--tls-key", key.path()});
    const std::string plain_url = plain.read_line();
    const std::string secure_url = secure.read_line();
    ASSERT_TRUE(secure_url.starts_with("wss://127.0.0.1:")) << secure_url;

    FeedTask plain_feed(plain_url + "?api_key=k", std::nullopt);
    FeedTask secure_feed(secure_url, ca.cert_pem());
    EXPECT_TRUE(wait_for_rows(plain_feed.store(), 300));
    EXPECT_TRUE(wait_for_rows(secure_feed.store(), 400));
}

// ---- The generator ---------------------------------------------------------------------

TEST(SimUniverse, IsDeterministicPerSeed) {
    scanner::sim::Universe a(2000, 42);
    scanner::sim::Universe b(2000, 42);
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.advance(300), b.advance(300));
    EXPECT_EQ(a.after_hours(20), b.after_hours(20));
    EXPECT_NE(scanner::sim::Universe(2000, 43).rows(), a.rows());
}

TEST(SimUniverse, LooksLikeAMarket) {
    const scanner::sim::Universe universe(5000, 1);
    const std::regex ticker(R"([A-Z]{1,5}([.-][A-Z])?)");
    std::size_t non_ascii_names = 0, unpriced = 0, no_sector = 0, no_float = 0, suffixed = 0;
    std::set<std::string> sectors;
    double lowest = 1e9, highest = 0;
    for (const auto& row : universe.rows()) {
        EXPECT_TRUE(std::regex_match(row.sym, ticker)) << row.sym;
        suffixed += row.sym.find_first_of(".-") != std::string::npos;
        if (row.name) {
            EXPECT_TRUE(scanner::text::is_valid_utf8(*row.name));
            non_ascii_names += std::ranges::any_of(*row.name, [](char c) { return c & 0x80; });
            for (const char c : *row.name) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << *row.name;
        }
        if (row.sector) sectors.insert(*row.sector);
        no_sector += !row.sector;
        no_float += !row.share_float;
        if (row.last == 0.0) {
            ++unpriced;
            EXPECT_FALSE(row.chg);
        } else {
            lowest = std::min(lowest, row.last);
            highest = std::max(highest, row.last);
            EXPECT_GE(row.hod, row.last);
        }
        EXPECT_GE(row.vol, 0);
    }
    EXPECT_GT(non_ascii_names, 100u);
    EXPECT_GT(unpriced, 10u);
    EXPECT_GT(no_sector, 10u);
    EXPECT_GT(no_float, 10u);
    EXPECT_GT(suffixed, 10u);
    EXPECT_TRUE(sectors.contains("Communication Services"));
    EXPECT_EQ(sectors.size(), 11u);
    EXPECT_LT(lowest, 1.0);
    EXPECT_GT(highest, 1000.0);
}

TEST(SimUniverse, RowsEvolvePlausibly) {
    scanner::sim::Universe universe(200, 3);
    const auto before = universe.rows();
    for (int i = 0; i < 50; ++i) universe.advance(100);
    const auto& after = universe.rows();
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].sym, before[i].sym);
        EXPECT_GE(after[i].vol, before[i].vol);
        EXPECT_GE(after[i].dvol, before[i].dvol);
        EXPECT_GE(after[i].tc, before[i].tc);
        EXPECT_GE(after[i].hod, before[i].hod);
        EXPECT_GE(after[i].hodc, before[i].hodc);
        EXPECT_GE(after[i].hod, after[i].last);
    }
}

TEST(SimUniverse, HostileTextIsEscapedOnTheWireAndDecodesBackToTheSameBytes) {
    const scanner::sim::Universe universe(3000, 5, true);
    std::size_t hostile = 0;
    for (const auto& row : universe.rows())
        hostile += row.name && row.name->find('\x1b') != std::string::npos;
    EXPECT_GT(hostile, 0u);
    const std::string text = scanner::sim::encode_snapshot(universe.rows());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);  // escaped as \u001b on the wire
    const auto decoded = decode_message(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<scanner::market::Snapshot>(*decoded).symbols, universe.rows());
}

}  // namespace
