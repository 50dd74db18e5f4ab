// scanner-record against real servers on loopback: a recording replayed by the
// simulator gives the program the same store as the live feed did; a server
// that drops the connection mid-message and Ctrl+C in mid-flood leave only
// whole lines, none lost; WebSocket control payloads are recorded where they
// arrived; the recorder's loop records a QUIC feed whole and in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "feed/connect.hpp"
#include "market/store.hpp"
#include "record/recorder.hpp"
#include "record/recording.hpp"
#include "record/recording_file.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/apply_text.hpp"
#include "support/child_process.hpp"
#include "support/feed_fixture.hpp"
#include "support/quic_peer_process.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait.hpp"
#include "support/ws_raw_client.hpp"
#include "support/ws_test_server.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::record::ConnectionEvent;
using scanner::record::RecordedEvent;
using scanner::record::RecordedPayload;
using scanner::record::RecordingLine;
using scanner::test_support::ChildProcess;
using scanner::test_support::Close;
using scanner::test_support::FeedFixture;
using scanner::test_support::QuicPeerProcess;
using scanner::test_support::RawClient;
using scanner::test_support::ScratchDir;
using scanner::test_support::Script;
using scanner::test_support::ScriptedWsServer;
using scanner::test_support::SendPing;
using scanner::test_support::SendPong;
using scanner::test_support::SendRawAndDrop;
using scanner::test_support::SendText;
using scanner::test_support::UpgradeAnswer;
using scanner::test_support::wait_until;
using scanner::test_support::websocket_feed;

const std::string SIM = SCANNER_BINARY_DIR "/scanner-sim";
const std::string RECORDER = SCANNER_BINARY_DIR "/scanner-record";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every line of a recording, each checked to be whole: the file ends with a
// line feed and every line parses.
std::vector<RecordingLine> whole_lines(const std::string& path) {
    const std::string text = read_file(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut short";
    auto reader = scanner::record::RecordingReader::open(path);
    EXPECT_TRUE(reader);
    std::vector<RecordingLine> lines;
    if (!reader) return lines;
    while (auto entry = reader->next()) {
        EXPECT_TRUE(entry->line) << "line " << entry->line_number << ": "
                                 << (entry->line ? "" : entry->line.error());
        if (entry->line) lines.push_back(std::move(*entry->line));
    }
    return lines;
}

std::vector<std::string> payload_texts(const std::vector<RecordingLine>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        if (const auto* payload = std::get_if<RecordedPayload>(&line)) texts.push_back(payload->text);
    }
    return texts;
}

std::size_t count_lines(const std::string& path) {
    const std::string text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool is_event(const RecordingLine& line, ConnectionEvent event) {
    const auto* recorded = std::get_if<RecordedEvent>(&line);
    return recorded != nullptr && recorded->event == event;
}

// Stops the recorder as Ctrl+C does; it must exit by itself, with status 0.
int interrupt(ChildProcess& recorder) {
    recorder.send_signal(SIGINT);
    return recorder.wait_for_exit().second;
}

TEST(ScannerRecord, ARecordingReplayedGivesTheStoreTheLiveFeedGave) {
    ScratchDir dir("record-test");
    const std::string key = "s3cret-key-1234";
    // The live side serves one computed feed (snapshot, updates, after-hours
    // lists, pings) in real time, so every client gets the same sequence
    // however the machine's load shifts the clock.
    const std::string feed = dir.file("feed.jsonl");
    ChildProcess computed(
        SIM, {"--record", feed, "--duration", "10", "--symbols", "300", "--seed", "3", "--rate", "2000",
              "--batch", "20", "--ah-every", "0.2", "--ping-every", "0.1"});
    ASSERT_EQ(computed.wait_for_exit().second, 0);
    ChildProcess live(SIM, {"--replay", feed, "--api-key", key});
    const std::string live_url = live.read_line();
    ASSERT_TRUE(live_url.starts_with("ws://127.0.0.1:")) << live_url;

    const std::string recording = dir.file("session.jsonl");
    ChildProcess recorder(RECORDER, {"--url", live_url, "--api-key", key, "--output", recording}, false,
                          dir.file("progress.txt"));
    ASSERT_TRUE(wait_until([&] { return count_lines(recording) >= 60; }, 20s));
    ASSERT_EQ(interrupt(recorder), 0);

    const std::vector<RecordingLine> lines = whole_lines(recording);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(is_event(lines.front(), ConnectionEvent::connected));
    const std::vector<std::string> recorded = payload_texts(lines);
    ASSERT_GE(recorded.size(), 50u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto offset = [](const RecordingLine& line) {
            return std::visit([](const auto& value) { return value.offset_ms; }, line);
        };
        EXPECT_LE(offset(lines[i - 1]), offset(lines[i])) << "offsets never go down";
    }

    // The progress line: counts, state, and never the key.
    const std::string progress = read_file(dir.file("progress.txt"));
    EXPECT_NE(progress.find(" messages  "), std::string::npos) << progress;
    EXPECT_NE(progress.find("connected"), std::string::npos) << progress;
    EXPECT_EQ(progress.find(key), std::string::npos) << progress;
    EXPECT_EQ(read_file(recording).find(key), std::string::npos);

    // What the live feed gave a client, up to the same point.
    auto live_store = scanner::market::make_store(100);
    RawClient client;
    ASSERT_FALSE(client.connect(live_url + "?api_key=" + key));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto text = client.read();
        ASSERT_TRUE(text) << i;
        ASSERT_EQ(*text, recorded[i]) << "payload " << i << " differs from the live feed";
        scanner::test_support::apply_message(*live_store, *text);
    }
    ASSERT_EQ(live_store->lock()->rows_by_symbol.size(), 300u);

    // The program's real feed client against the replay ends on the same store.
    ChildProcess replay(SIM, {"--replay", recording, "--speed", "0"});
    const std::string replay_url = replay.read_line();
    ASSERT_TRUE(replay_url.starts_with("ws://127.0.0.1:")) << replay_url;
    FeedFixture replayed = websocket_feed(replay_url, std::nullopt, scanner::feed::RECONNECT_PAUSE);
    const auto same_store = [&] {
        auto expected = live_store->lock();
        auto actual = replayed.store().lock();
        return actual->rows_by_symbol == expected->rows_by_symbol &&
               actual->after_hours == expected->after_hours;
    };
    EXPECT_TRUE(wait_until(same_store, 20s));
}

// The first connection gets one message and then half of a second one before
// the TCP connection is cut; later connections get one message each and stay
// open.
Script drop_mid_message(int connection) {
    if (connection > 0) return {SendText{"after"}};
    // A text frame announcing 1,000 bytes, of which 400 arrive.
    std::string frame{'\x81', '\x7e', '\x03', '\xe8'};
    frame += std::string(400, 'x');
    return {SendText{R"({"type":"ping"})"}, SendRawAndDrop{frame}};
}

TEST(ScannerRecord, AConnectionDroppedMidMessageLeavesAMarkedGapAndNoHalfLine) {
    ScratchDir dir("record-test");
    const auto server = ScriptedWsServer::per_connection(drop_mid_message);
    const std::string recording = dir.file("dropped.jsonl");
    ChildProcess recorder(RECORDER,
                          {"--url", server.url("ws", "127.0.0.1", "/api/ws/scanner"), "--output", recording},
                          false, dir.file("progress.txt"));
    // The retry comes RECONNECT_PAUSE (5 s) after the drop.
    ASSERT_TRUE(wait_until([&] { return read_file(recording).find("after") != std::string::npos; }, 20s));
    ASSERT_EQ(interrupt(recorder), 0);

    const std::vector<RecordingLine> lines = whole_lines(recording);
    ASSERT_EQ(lines.size(), 5u) << read_file(recording);
    EXPECT_TRUE(is_event(lines[0], ConnectionEvent::connected));
    ASSERT_TRUE(std::holds_alternative<RecordedPayload>(lines[1]));
    EXPECT_EQ(std::get<RecordedPayload>(lines[1]).text, R"({"type":"ping"})");
    EXPECT_TRUE(is_event(lines[2], ConnectionEvent::disconnected));
    EXPECT_TRUE(is_event(lines[3], ConnectionEvent::connected));
    ASSERT_TRUE(std::holds_alternative<RecordedPayload>(lines[4]));
    EXPECT_EQ(std::get<RecordedPayload>(lines[4]).text, "after");
    // The gap is the reconnect pause.
    EXPECT_GE(std::get<RecordedEvent>(lines[3]).offset_ms - std::get<RecordedEvent>(lines[2]).offset_ms,
              4900);
}

TEST(ScannerRecord, CtrlCInMidFloodLeavesEveryReceivedMessageOnAWholeLine) {
    ScratchDir dir("record-test");
    // As fast as the simulator can: 500-row updates of about 120 KB each.
    ChildProcess sim(SIM, {"--symbols", "3000", "--seed", "9", "--rate", "0", "--batch", "500"});
    const std::string url = sim.read_line();
    ASSERT_TRUE(url.starts_with("ws://127.0.0.1:")) << url;
    const std::string recording = dir.file("flood.jsonl");
    ChildProcess recorder(RECORDER, {"--url", url, "-o", recording}, false, dir.file("progress.txt"));
    ASSERT_TRUE(wait_until(
        [&] {
            return std::filesystem::exists(recording) && std::filesystem::file_size(recording) > 8'000'000;
        },
        30s));
    ASSERT_EQ(interrupt(recorder), 0);

    const std::vector<RecordingLine> lines = whole_lines(recording);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(is_event(lines.front(), ConnectionEvent::connected));
    // Every message in sequence: the seeded snapshot, then each update in turn.
    const std::vector<std::string> texts = payload_texts(lines);
    ASSERT_EQ(texts.size() + 1, lines.size());
    scanner::sim::Universe universe(3000, 9);
    EXPECT_EQ(texts.front(), scanner::sim::encode_snapshot(universe.rows()));
    for (std::size_t i = 1; i < texts.size(); ++i) {
        ASSERT_EQ(texts[i], scanner::sim::encode_update(universe.advance(500)))
            << "message " << i << " of " << texts.size();
    }
    // The progress line was ended with a line feed on the way out.
    EXPECT_TRUE(read_file(dir.file("progress.txt")).ends_with("\n"));
}

// The program applies ping, pong and close payloads as they arrive, so the
// recording holds them where they arrived, between the data messages.
TEST(ScannerRecord, ControlPayloadsAreRecordedWhereTheyArrived) {
    ScratchDir dir("record-test");
    const auto server = ScriptedWsServer::per_connection([](int connection) -> Script {
        if (connection > 0) return {};
        return {SendText{R"({"type":"ping"})"}, SendPing{"p1"}, SendText{"second"}, SendPong{"p2"},
                Close{"bye"}};
    });
    const std::string recording = dir.file("control.jsonl");
    ChildProcess recorder(RECORDER,
                          {"--url", server.url("ws", "127.0.0.1", "/api/ws/scanner"), "--output", recording},
                          false, dir.file("progress.txt"));
    ASSERT_TRUE(
        wait_until([&] { return read_file(recording).find("disconnected") != std::string::npos; }, 20s));
    ASSERT_EQ(interrupt(recorder), 0);

    const std::vector<RecordingLine> lines = whole_lines(recording);
    ASSERT_GE(lines.size(), 7u) << read_file(recording);
    EXPECT_TRUE(is_event(lines[0], ConnectionEvent::connected));
    const std::vector<std::string> expected = {R"({"type":"ping"})", "p1", "second", "p2", "bye"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<RecordedPayload>(lines[1 + i])) << read_file(recording);
        EXPECT_EQ(std::get<RecordedPayload>(lines[1 + i]).text, expected[i]);
    }
    EXPECT_TRUE(is_event(lines[6], ConnectionEvent::disconnected));
}

// The update the QUIC test peer's "flood" command sends as message `last` (from 1).
std::string peer_flood_update(const std::string& prefix, int rows, int last) {
    const std::string price = std::to_string(last);
    std::string text = R"({"type":"update","symbols":[)";
    for (int i = 0; i < rows; ++i) {
        if (i > 0) text += ',';
        text += R"({"sym":")" + prefix + std::to_string(i) + R"(","last":)" + price +
                R"(.5,"vol":1000,"hod":)" + price + R"(.75,"hodc":1,"dvol":12345.5,"tc":10,"vpm":100})";
    }
    return text + "]}";
}

// The recorder's loop with the program's QUIC connect step, the peer's test CA
// injected into its settings. The peer plays its plan on each connection and
// then closes, so the recording shows one whole session, the gap and the next.
TEST(ScannerRecord, AQuicRecordingHoldsEveryMessageThePeerSentWholeAndInOrder) {
    ScratchDir dir("record-test");
    const std::string key = "quic-s3cret-5678";
    const std::string first =
        R"({"type":"update","symbols":[{"sym":"Q1","last":1.5,"name":"Caf\u00e9 \u6771\u4eac"}]})";
    const std::string big_head = R"({"type":"update","symbols":[]})";
    const std::string utf8 = "{\"type\":\"ping\",\"note\":\"Z\u00fcrich \u2013 \xe6\x9d\xb1\xe4\xba\xac\"}";
    constexpr int FLOOD = 300;
    constexpr int ROWS = 40;
    const std::string plan = "msg " + first + "\npadded 1500000 " + big_head + "\nflood " +
                             std::to_string(FLOOD) + " " + std::to_string(ROWS) + " R\nmsg " + utf8 + "\n";
    QuicPeerProcess peer({"-check-key", "-api-key", key, "-after-plan", "close", "-linger", "100ms"}, plan);

    std::vector<std::string> session = {first, big_head + std::string(1'500'000 - big_head.size(), ' ')};
    for (int i = 1; i <= FLOOD; ++i) session.push_back(peer_flood_update("R", ROWS, i));
    session.push_back(utf8);

    const std::string recording = dir.file("quic.jsonl");
    auto writer = scanner::record::RecordingWriter::create(recording, true);
    ASSERT_TRUE(writer) << writer.error();
    scanner::record::RecorderStatus status;
    status.start = Clock::now();
    {
        // One thread, as scanner-record runs it.
        asio::io_context io(1);
        scanner::feed::QuicConnect connect{scanner::feed::quic_feed_settings(peer.url(), key, peer.ca_pem())};
        std::string failure;
        asio::co_spawn(io, scanner::record::record_feed(std::move(connect), *writer, status, 200ms),
                       [&](std::exception_ptr, std::string reason) { failure = std::move(reason); });
        std::thread runner([&] { io.run(); });
        // The whole first session, its end and the start of the second.
        const bool second_session =
            wait_until([&] { return count_lines(recording) >= session.size() + 4; }, 60s);
        io.stop();
        runner.join();
        ASSERT_TRUE(second_session) << count_lines(recording) << " lines; " << status.last_error;
        EXPECT_EQ(failure, "");
    }
    ASSERT_TRUE(writer->close());

    const std::vector<RecordingLine> lines = whole_lines(recording);
    ASSERT_GE(lines.size(), session.size() + 4);
    EXPECT_TRUE(is_event(lines[0], ConnectionEvent::connected));
    for (std::size_t i = 0; i < session.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<RecordedPayload>(lines[1 + i])) << "line " << i + 2;
        ASSERT_EQ(std::get<RecordedPayload>(lines[1 + i]).text, session[i]) << "message " << i;
    }
    const std::size_t gap = session.size() + 1;
    EXPECT_TRUE(is_event(lines[gap], ConnectionEvent::disconnected));
    EXPECT_TRUE(is_event(lines[gap + 1], ConnectionEvent::connected));
    // The next session starts over with the plan, as far as it was recorded.
    for (std::size_t i = gap + 2; i < lines.size(); ++i) {
        if (!std::holds_alternative<RecordedPayload>(lines[i])) break;
        ASSERT_EQ(std::get<RecordedPayload>(lines[i]).text, session[i - gap - 2]) << "line " << i + 1;
    }
    EXPECT_EQ(read_file(recording).find(key), std::string::npos);
}

// With "--protocol quic" the program connects to --quic-url over QUIC and
// verifies the server against the built-in web roots, which the test peer's
// certificate is not signed by: the recorder keeps retrying and records nothing.
TEST(ScannerRecord, TheQuicProtocolConnectsToTheQuicUrl) {
    ScratchDir dir("record-test");
    const std::string key = "quic-key-never-shown";
    QuicPeerProcess peer({"-after-plan", "hold"}, "msg {\"type\":\"ping\"}\n");
    const std::string recording = dir.file("quic.jsonl");
    ChildProcess recorder(RECORDER,
                          {"--protocol", "quic", "--url", "ws://127.0.0.1:1/unused", "--quic-url", peer.url(),
                           "--api-key", key, "-o", recording},
                          false, dir.file("progress.txt"));
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file(dir.file("progress.txt")).find("QUIC handshake failed") != std::string::npos;
        },
        20s))
        << read_file(dir.file("progress.txt"));
    ASSERT_EQ(interrupt(recorder), 0);
    EXPECT_EQ(read_file(recording), "");
    EXPECT_EQ(read_file(dir.file("progress.txt")).find(key), std::string::npos);
}

// The progress line says why the last attempt failed in the words the
// program's own feed uses (feed::failure_reason). The unknown host is one the
// preloaded resolver (tests/support/slow_resolver.cpp) fails at once, without
// asking a name server.
TEST(ScannerRecord, TheProgressLineSaysWhyTheLastAttemptFailed) {
    ScratchDir dir("record-test");
    const std::string key = "record-key-never-shown";
    ScriptedWsServer declining(Script{}, std::nullopt, "127.0.0.1", UpgradeAnswer::unauthorized);
    struct Case {
        const char* failure;
        std::string url;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"an unknown host", "wss://feed.unknown.invalid/api/ws/scanner", "retrying in 5 s (Host not found)"},
        {"a declined key", declining.url("ws", "127.0.0.1"),
         "retrying in 5 s (The WebSocket handshake was declined by the remote peer (HTTP 401))"},
    };
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An AddressSanitizer build wants its runtime loaded first; the stand-in
    // only needs to come before the C library.
    const std::string asan_options = std::string("ASAN_OPTIONS=") +
                                     (asan != nullptr ? std::string(asan) + ":" : "") +
                                     "verify_asan_link_order=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        const std::string progress = dir.file("progress.txt");
        ChildProcess recorder("/usr/bin/env",
                              {asan_options, "LD_PRELOAD=" SCANNER_SLOW_RESOLVER, RECORDER, "--url", c.url,
                               "--api-key", key, "-o", dir.file("out.jsonl")},
                              false, progress);
        EXPECT_TRUE(wait_until([&] { return read_file(progress).find(c.says) != std::string::npos; }, 20s))
            << read_file(progress);
        ASSERT_EQ(interrupt(recorder), 0);
        EXPECT_EQ(read_file(progress).find(key), std::string::npos);
    }
}

TEST(ScannerRecord, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, 2, "--output FILE is required"},
        {{"--url", "ws://127.0.0.1:1/x"}, 2, "--output FILE is required"},
        {{"--frobnicate", "1", "-o", "x"}, 2, "unknown option --frobnicate"},
        {{"--output"}, 2, "missing value for --output"},
        {{"-o", "x", "--bogus"}, 2, "unknown option --bogus"},
        {{"stray", "-o", "x"}, 2, "unexpected argument stray"},
        {{"-o", "/nonexistent/dir/out.jsonl"}, 1, "/nonexistent/dir/out.jsonl"},
        {{"--help"}, 0, "Usage: scanner-record [OPTIONS] --output FILE"},
    };
    for (const Case& c : cases) {
        ChildProcess recorder(RECORDER, c.args, true);
        const auto [output, status] = recorder.wait_for_exit();
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

}  // namespace
