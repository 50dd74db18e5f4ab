/*
 * Tests the feed simulator both as a running program and as a library. The program tests start the
 * binary as a child process, read the URL it prints, connect a raw WebSocket client or the real
 * feed client to it and check what arrives, while the SimUniverse tests call the generator in
 * process. The URL has to be read before connecting, since it carries the port. Fixed seeds make
 * the generated rows repeatable, so rows received over the wire can be compared with rows
 * generated here.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "market/decoder.hpp"
#include "market/store.hpp"
#include "parse/ws_url.hpp"
#include "record/recording.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/child_process.hpp"
#include "support/feed_fixture.hpp"
#include "support/test_pki.hpp"
#include "support/wait.hpp"
#include "support/ws_raw_client.hpp"
#include "text/utf8.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::market::decode_message;

// ---- Running the real program ---------------------------------------------------

// scanner-sim as a child process; stdout (and stderr, when asked) come through a pipe.
class SimProcess : public scanner::test_support::ChildProcess {
public:
    // With merge_stderr both streams share one pipe, which the tests of error reports need.
    // Without it, what the tests read comes from standard output alone.
    explicit SimProcess(const std::vector<std::string>& args, bool merge_stderr = false)
        : ChildProcess(SCANNER_BINARY_DIR "/scanner-sim", args, merge_stderr) {}
};

using scanner::test_support::FeedFixture;
using scanner::test_support::RawClient;
using scanner::test_support::websocket_feed;

// Used with regex_match, so the whole line has to fit: text before or after the URL fails. The
// port is left open because it is not known in advance.
const std::regex URL_LINE(R"(ws://127\.0\.0\.1:[0-9]+/api/ws/scanner)");

// False both for text that does not decode and for a message of another kind; the first check
// keeps the variant from being read when decoding failed.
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
    // connect() returns an error code, so false means that the handshake succeeded.
    ASSERT_FALSE(client.connect(url));
    const auto snapshot_text = client.read();
    ASSERT_TRUE(snapshot_text) << client.last_error().message();
    EXPECT_FALSE(client.last_binary());
    const auto snapshot = decode_message(*snapshot_text);
    ASSERT_TRUE(snapshot) << snapshot.error().description;
    ASSERT_TRUE(std::holds_alternative<scanner::market::Snapshot>(*snapshot));
    // A reference into `snapshot`, which has to stay alive as long as the rows are used.
    const auto& rows = std::get<scanner::market::Snapshot>(*snapshot).symbols;
    // Exactly the generator's rows: the encoding loses nothing.
    EXPECT_EQ(rows, scanner::sim::Universe(500, 7).rows());

    // The set drops duplicates, so a size of 500 shows that no two rows share a symbol. It then
    // serves to check that updates name known symbols.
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

    // No key, a wrong key, the right key with one more character, and the parameter without a
    // value. The third case would slip through a comparison that looked only at the first
    // characters.
    for (const std::string& refused :
         {url, url + "?api_key=wrong", url + "?api_key=s3cret2", url + "?api_key"}) {
        RawClient client;
        EXPECT_EQ(client.connect(refused), websocket::error::upgrade_declined) << refused;
        EXPECT_EQ(client.response_status(), static_cast<unsigned>(http::status::unauthorized)) << refused;
    }
    RawClient other_path;
    // Cutting at "/api" keeps the scheme, host and port, so this goes to the same server with the
    // right key but another path. The answer has to be 404, not 401.
    EXPECT_TRUE(other_path.connect(url.substr(0, url.find("/api")) + "/other?api_key=s3cret"));
    EXPECT_EQ(other_path.response_status(), static_cast<unsigned>(http::status::not_found));

    RawClient client;
    // The key comes second in the query, so the server has to search the parameters rather than
    // expect the key at the front.
    ASSERT_FALSE(client.connect(url + "?x=1&api_key=s3cret"));
    const auto text = client.read();
    ASSERT_TRUE(text);
    EXPECT_TRUE(decodes_as<scanner::market::Snapshot>(*text));
}

TEST(ScannerSim, FaultModesMisbehaveAsAsked) {
    // Six servers run side by side, each with its own misbehaviour or extra messages. Their first
    // output line stays in the pipe until the matching block below reads it.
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
        // The opening snapshot counts as one of the three messages, so these reads take it and two
        // more.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.read());
        EXPECT_FALSE(client.read());
        // The closed error together with a normal close code shows a proper WebSocket closing
        // handshake rather than a dropped TCP connection.
        EXPECT_EQ(client.last_error(), websocket::error::closed);
        EXPECT_EQ(client.close_code(), websocket::close_code::normal);
    }
    {
        SCOPED_TRACE("bad-every");
        RawClient client;
        ASSERT_FALSE(client.connect(bad.read_line()));
        // Counts from 1, with the snapshot as message 1, to match the option's own counting:
        // messages 3, 6, 9 and 12 must fail to decode and the other eight must succeed.
        for (int i = 1; i <= 12; ++i) {
            const auto text = client.read();
            ASSERT_TRUE(text);
            // Even the bad messages are valid UTF-8. A WebSocket text message that is not would
            // fail the connection, and the decoder would have nothing to reject.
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
            // The frame type alone is unusual here: the payload still decodes like a text message.
            EXPECT_TRUE(client.last_binary());
            EXPECT_TRUE(decode_message(*text).has_value());
        }
    }
    {
        SCOPED_TRACE("oversized");
        RawClient client;
        ASSERT_FALSE(client.connect(oversized.read_line()));
        // The first message is read and set aside; the size is checked on the one that follows it.
        ASSERT_TRUE(client.read());
        const auto text = client.read();
        ASSERT_TRUE(text);
        // The size is exact, and the padded message must still decode as an update. A client that
        // refuses it can then do so for its length alone.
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
        // After-hours lists and pings arrive on their own intervals between updates, in no fixed
        // order. The loop stops once both have been seen and gives up after 200 messages.
        for (int i = 0; i < 200 && !(after_hours && ping); ++i) {
            const auto text = client.read();
            ASSERT_TRUE(text);
            const auto message = decode_message(*text);
            ASSERT_TRUE(message) << *text;
            if (const auto* list = std::get_if<scanner::market::AfterHoursGainers>(&*message)) {
                after_hours = true;
                EXPECT_FALSE(list->symbols.empty());
                // Starts at 1 so that each entry is compared with the one before it: the list must
                // run from highest to lowest change, and equal neighbours are allowed.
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
        // In the table below, 2 goes with options that are malformed, unknown or in conflict, and
        // 1 with well-formed options the program cannot or will not carry out, such as a refused
        // address or an unreadable recording.
        int status;
        std::string says;  // part of the report on standard error; empty: not checked
    };
    // The name localhost is refused along with the outside and wildcard addresses, although it
    // usually resolves to loopback.
    const std::vector<Case> cases = {
        {{"--bind", "192.0.2.1"}, 1, ""},
        {{"--bind", "0.0.0.0"}, 1, ""},
        {{"--bind", "::"}, 1, ""},
        {{"--bind", "localhost"}, 1, ""},
        {{"--symbols", "0"}, 2, "invalid value for --symbols: 0"},
        {{"--rate", "-5"}, 2, "invalid value for --rate: -5"},
        {{"--batch"}, 2, "missing value for --batch"},
        {{"--tls-cert", "x.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--frobnicate", "1"}, 2, "unknown option --frobnicate"},
        // An unknown option is reported as unknown wherever it stands, with
        // or without something after it that could pass for a value.
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--port", "0", "--bogus"}, 2, "unknown option --bogus"},
        {{"--bogus=1"}, 2, "unknown option --bogus"},
        {{"-x"}, 2, "unknown option -x"},
        {{"stray"}, 2, "unexpected argument stray"},
        {{"--record", "a.jsonl", "--replay", "b.jsonl"}, 2, "--record and --replay exclude each other"},
        {{"--record", "a.jsonl", "--rate", "0"}, 2, "--record needs a paced feed"},
        {{"--speed", "-1"}, 2, "invalid value for --speed: -1"},
        {{"--duration", "x"}, 2, "invalid value for --duration: x"},
        {{"--replay", "/nonexistent/recording.jsonl"}, 1, "/nonexistent/recording.jsonl"},
    };
    for (const Case& c : cases) {
        // Merges standard error into the pipe, where the reports are looked for below.
        SimProcess sim(c.args, true);
        const auto [output, status] = sim.wait_for_exit();
        EXPECT_EQ(status, c.status) << c.args.front();
        // A printed URL would mean that the program had announced itself as ready before refusing
        // its options.
        EXPECT_FALSE(output.starts_with("ws://")) << output;
        if (!c.says.empty()) {
            EXPECT_NE(output.find("scanner-sim: " + c.says), std::string::npos) << output;
        }
    }
    // Standard error is not merged here, so the usage text has to be on standard output.
    SimProcess help({"--help"});
    const auto [text, status] = help.wait_for_exit();
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Usage: scanner-sim"), std::string::npos);
}

// ---- Replaying a recording ---------------------------------------------------------------

// A recording file in a scratch folder, removed with the test.
class RecordingFile {
public:
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // files within one process apart: process 4711 gets sim-test-4711-0.jsonl, then
    // sim-test-4711-1.jsonl.
    explicit RecordingFile(const std::string& text) {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("sim-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".jsonl");
        // The stream is a temporary, destroyed at the end of the statement. That flushes and
        // closes the file, so a simulator started afterwards reads it whole.
        std::ofstream(path_, std::ios::binary) << text;
    }
    // Tests declare the recording before the simulator, so the child process object is destroyed
    // first and the file is still there while it runs.
    ~RecordingFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The returned line includes its newline, so calls can be joined with + to build a recording.
std::string payload_line(std::int64_t offset_ms, const std::string& text) {
    return scanner::record::format_payload_line(offset_ms, text);
}

TEST(ScannerSimReplay, SendsThePayloadsInOrderAtTheirScaledOffsets) {
    using scanner::record::ConnectionEvent;
    using scanner::record::format_event_line;
    // Offsets from the first payload: 0, 1, 3 and 6 s; a gap is marked by
    // events, which are not sent. At speed 4 they come 0, 250, 750 and 1500 ms
    // after the first.
    const RecordingFile recording(format_event_line(1000, ConnectionEvent::connected) +
                                  payload_line(1000, R"({"type":"ping"})") + payload_line(2000, "second") +
                                  format_event_line(2500, ConnectionEvent::disconnected) +
                                  format_event_line(3500, ConnectionEvent::connected) +
                                  payload_line(4000, "third") + payload_line(7000, "fourth"));
    SimProcess sim({"--replay", recording.path(), "--speed", "4"});
    const std::string url = sim.read_line();
    ASSERT_TRUE(std::regex_match(url, URL_LINE)) << url;

    // The replay starts after the handshake, so never before this.
    const Clock::time_point before_connect = Clock::now();
    RawClient client;
    ASSERT_FALSE(client.connect(url));
    // Apart from the ping, these payloads are not feed messages. The replay has to pass them on as
    // they stand, without decoding them.
    const std::vector<std::pair<std::string, int>> expected = {
        {R"({"type":"ping"})", 0}, {"second", 250}, {"third", 750}, {"fourth", 1500}};
    for (const auto& [text, scaled_ms] : expected) {
        const auto received = client.read();
        ASSERT_TRUE(received) << text;
        EXPECT_EQ(*received, text);
        // Never early; lateness is the machine's, within a generous bound that
        // unscaled timing (6 s for the last) would break.
        const auto after = Clock::now() - before_connect;
        EXPECT_GE(after, std::chrono::milliseconds(scaled_ms)) << text;
        // For the last payload the bound is 1500 + 2500 = 4000 ms, well short of the 6000 ms it
        // would take at normal speed.
        EXPECT_LT(after, std::chrono::milliseconds(scaled_ms) + 2500ms) << text;
    }
    // The end of the recording: the connection stays open, silent.
    EXPECT_FALSE(client.read(500ms));
    // A timeout, not a close, is what tells an open and silent connection from one the server has
    // ended.
    EXPECT_EQ(client.last_error(), asio::error::timed_out);
}

TEST(ScannerSimReplay, ReportsBadLinesByNumberSkipsThemAndLoops) {
    const RecordingFile recording(
        payload_line(0, "first") + "{\"t\":5,\"payload\":\"cut sh\n" +  // line 2: truncated
        payload_line(10, "second") + "not a recording line\n" +         // line 4
        payload_line(20, "third") + "{\"t\":30,\"payl");                // line 6: the file ends mid-line
    SimProcess sim({"--replay", recording.path(), "--speed", "0", "--loop"}, true);
    // Both streams share the pipe, so this also checks that the URL comes out ahead of the reports
    // on bad lines.
    const std::string url = sim.read_line();
    ASSERT_TRUE(std::regex_match(url, URL_LINE)) << url;

    RawClient client;
    ASSERT_FALSE(client.connect(url));
    // Three passes take the replay over the bad lines again, which is what makes a repeated report
    // possible and the count below meaningful.
    for (int pass = 0; pass < 3; ++pass) {
        for (const std::string text : {"first", "second", "third"}) {
            const auto received = client.read();
            ASSERT_TRUE(received) << "pass " << pass;
            EXPECT_EQ(*received, text) << "pass " << pass;
        }
    }
    // Each bad line reported once, with the file and its number.
    std::vector<std::string> reports;
    // An empty line stands for a timeout and ends the loop. The first report gets 2 s to arrive;
    // after that, 500 ms of silence means there are no more, and a repeat from a later pass would
    // show up as a fourth.
    for (std::string line = sim.read_line(2s); !line.empty(); line = sim.read_line(500ms))
        reports.push_back(line);
    // Has to stop the test on failure, because the checks below index three entries.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].starts_with("scanner-sim: " + recording.path() + ":2: not a JSON object"))
        << reports[0];
    EXPECT_TRUE(reports[1].starts_with("scanner-sim: " + recording.path() + ":4: not a JSON object"))
        << reports[1];
    EXPECT_TRUE(reports[2].starts_with("scanner-sim: " + recording.path() + ":6: truncated line"))
        << reports[2];
    for (const std::string& report : reports) EXPECT_TRUE(report.ends_with("; line skipped")) << report;
}

// ---- Against the real feed client -----------------------------------------------------

bool wait_for_rows(FeedFixture& feed, std::size_t count) {
    return feed.wait_for(
        [&](const scanner::market::MarketStore& store) {
            // Asks for the connection and the exact count together, so rows left from a connection
            // that has since ended do not pass.
            return store.connected && store.rows_by_symbol.size() == count;
        },
        10s);
}

TEST(ScannerSim, FeedsTheRealClientOverWsAndWss) {
    const scanner::test_support::TestCa ca;
    const auto identity = ca.issue("127.0.0.1");
    // The files are declared before the simulator that reads them, so they are removed after it
    // has been destroyed.
    const scanner::test_support::TempFile cert("cert.pem", identity.cert_pem);
    const scanner::test_support::TempFile key("key.pem", identity.key_pem);
    // The two servers have different row counts, 300 and 400, so a feed connected to the wrong one
    // would not pass.
    SimProcess plain({"--symbols", "300", "--api-key", "k"});
    SimProcess secure({"--symbols", "400", "--tls-cert", cert.path(), "--tls-key", key.path()});
    const std::string plain_url = plain.read_line();
    const std::string secure_url = secure.read_line();
    ASSERT_TRUE(secure_url.starts_with("wss://127.0.0.1:")) << secure_url;

    FeedFixture plain_feed =
        websocket_feed(plain_url + "?api_key=k", std::nullopt, scanner::feed::RECONNECT_PAUSE);
    FeedFixture secure_feed = websocket_feed(secure_url, ca.cert_pem(), scanner::feed::RECONNECT_PAUSE);
    EXPECT_TRUE(wait_for_rows(plain_feed, 300));
    EXPECT_TRUE(wait_for_rows(secure_feed, 400));
}

// The server ending a TLS connection (close_notify, then the TCP shutdown, after
// the WebSocket closing handshake): the real client gets every row and then
// sees the connection end.
TEST(ScannerSim, EndsATlsConnectionWhenAsked) {
    const scanner::test_support::TestCa ca;
    const auto identity = ca.issue("127.0.0.1");
    const scanner::test_support::TempFile cert("cert.pem", identity.cert_pem);
    const scanner::test_support::TempFile key("key.pem", identity.key_pem);
    SimProcess secure({"--close-after", "3", "--symbols", "10", "--rate", "1000", "--batch", "5",
                       "--tls-cert", cert.path(), "--tls-key", key.path()});
    FeedFixture feed = websocket_feed(secure.read_line(), ca.cert_pem(), scanner::feed::RECONNECT_PAUSE);
    // Unlike wait_for_rows(), this does not ask for a live connection: the server closes after
    // three messages, so the connection may be gone by the time the rows are looked at.
    EXPECT_TRUE(feed.wait_for(
        [](const scanner::market::MarketStore& store) { return store.rows_by_symbol.size() == 10; }, 10s));
    EXPECT_TRUE(
        feed.wait_for([](const scanner::market::MarketStore& store) { return !store.connected; }, 3s));
}

// ---- The generator ---------------------------------------------------------------------

TEST(SimUniverse, IsDeterministicPerSeed) {
    // Two generators with the same seed are taken through the same calls in the same order, so
    // both the starting rows and the later changes are compared.
    scanner::sim::Universe a(2000, 42);
    scanner::sim::Universe b(2000, 42);
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.advance(300), b.advance(300));
    EXPECT_EQ(a.after_hours(20), b.after_hours(20));
    EXPECT_NE(scanner::sim::Universe(2000, 43).rows(), a.rows());
}

TEST(SimUniverse, LooksLikeAMarket) {
    const scanner::sim::Universe universe(5000, 1);
    // One to five capitals, then optionally a dot or hyphen and one more capital: ABC, ABC.D and
    // AB-C fit, while ABCDEF and AB.CD do not.
    const std::regex ticker(R"([A-Z]{1,5}([.-][A-Z])?)");
    std::size_t non_ascii_names = 0, unpriced = 0, no_sector = 0, no_float = 0, suffixed = 0;
    std::set<std::string> sectors;
    // Starting values beyond the expected prices, so the first priced row replaces both.
    double lowest = 1e9, highest = 0;
    for (const auto& row : universe.rows()) {
        EXPECT_TRUE(std::regex_match(row.sym, ticker)) << row.sym;
        suffixed += row.sym.find_first_of(".-") != std::string::npos;
        if (row.name) {
            EXPECT_TRUE(scanner::text::is_valid_utf8(*row.name));
            // In UTF-8 the bytes of a non-ASCII character have their top bit set. any_of counts a
            // name once however many such bytes it holds.
            non_ascii_names += std::ranges::any_of(*row.name, [](char c) { return c & 0x80; });
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and fail the comparison.
            for (const char c : *row.name) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << *row.name;
        }
        if (row.sector) sectors.insert(*row.sector);
        no_sector += !row.sector;
        no_float += !row.share_float;
        // A last price of 0 stands for no price, and such a row must have no change either. It is
        // kept out of the range, since a 0 would satisfy the check for a price below 1 by itself.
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
    // Rows without a sector are not in the set, so this counts named sectors alone.
    EXPECT_EQ(sectors.size(), 11u);
    EXPECT_LT(lowest, 1.0);
    EXPECT_GT(highest, 1000.0);
}

TEST(SimUniverse, RowsEvolvePlausibly) {
    scanner::sim::Universe universe(200, 3);
    // Plain auto makes a copy, which advance() cannot alter. With a reference, the comparison
    // below could end up checking rows against themselves.
    const auto before = universe.rows();
    // Asks for 50 × 100 = 5000 row changes over 200 rows, an average of 25 a row.
    for (int i = 0; i < 50; ++i) universe.advance(100);
    const auto& after = universe.rows();
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Rows keep their position, which is what allows comparing them by index here.
        EXPECT_EQ(after[i].sym, before[i].sym);
        // The running totals and the day's high may stay level but not fall. The last price may
        // move either way, as long as it does not pass the high.
        EXPECT_GE(after[i].vol, before[i].vol);
        EXPECT_GE(after[i].dvol, before[i].dvol);
        EXPECT_GE(after[i].tc, before[i].tc);
        EXPECT_GE(after[i].hod, before[i].hod);
        EXPECT_GE(after[i].hodc, before[i].hodc);
        EXPECT_GE(after[i].hod, after[i].last);
    }
}

TEST(SimUniverse, HostileTextIsEscapedOnTheWireAndDecodesBackToTheSameBytes) {
    // The third argument asks for names with hostile text, which the other generators here leave
    // off.
    const scanner::sim::Universe universe(3000, 5, true);
    std::size_t hostile = 0;
    for (const auto& row : universe.rows())
        hostile += row.name && row.name->find('\x1b') != std::string::npos;
    // Makes sure the rows do contain escape characters; otherwise the search of the encoded text
    // below would prove nothing.
    EXPECT_GT(hostile, 0u);
    const std::string text = scanner::sim::encode_snapshot(universe.rows());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);  // escaped as \u001b on the wire
    const auto decoded = decode_message(text);
    ASSERT_TRUE(decoded);
    // Compares whole rows, so escaping must neither lose nor alter a byte, in the names or in the
    // other fields.
    EXPECT_EQ(std::get<scanner::market::Snapshot>(*decoded).symbols, universe.rows());
}

}  // namespace
