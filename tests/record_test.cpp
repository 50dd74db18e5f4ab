// scanner-record against real servers on loopback: a recording replayed by the
// simulator gives the program the same store as the live feed did; a server
// that drops the connection mid-message and Ctrl+C in mid-flood leave only
// whole lines, none lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "market/store.hpp"
#include "record/recording.hpp"
#include "record/recording_file.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/child_process.hpp"
#include "support/wait.hpp"
#include "support/ws_clients.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::record::ConnectionEvent;
using scanner::record::RecordedEvent;
using scanner::record::RecordedPayload;
using scanner::record::RecordingLine;
using scanner::test_support::ChildProcess;
using scanner::test_support::FeedTask;
using scanner::test_support::RawClient;
using scanner::test_support::wait_until;

const std::string SIM = SCANNER_BINARY_DIR "/scanner-sim";
const std::string RECORDER = SCANNER_BINARY_DIR "/scanner-record";

class ScratchDir {
public:
    ScratchDir() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("record-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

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
    ScratchDir dir;
    const std::string key = "s3cret-key-1234";
    ChildProcess live(SIM, {"--symbols", "300", "--seed", "3", "--rate", "2000", "--batch", "20",
                            "--ah-every", "0.2", "--ping-every", "0.1", "--api-key", key});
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

    // What the live feed gave a client, up to the same point: the simulator
    // sends every client the same seeded sequence.
    auto live_store = scanner::market::make_store(100);
    RawClient client;
    ASSERT_FALSE(client.connect(live_url + "?api_key=" + key));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto text = client.read();
        ASSERT_TRUE(text) << i;
        ASSERT_EQ(*text, recorded[i]) << "payload " << i << " differs from the live feed";
        scanner::market::apply_message(*live_store, *text);
    }
    ASSERT_EQ(live_store->lock()->rows_by_symbol.size(), 300u);

    // The program's real feed client against the replay ends on the same store.
    ChildProcess replay(SIM, {"--replay", recording, "--speed", "0"});
    const std::string replay_url = replay.read_line();
    ASSERT_TRUE(replay_url.starts_with("ws://127.0.0.1:")) << replay_url;
    FeedTask replayed(replay_url, std::nullopt);
    const auto same_store = [&] {
        auto expected = live_store->lock();
        auto actual = replayed.store().lock();
        return actual->rows_by_symbol == expected->rows_by_symbol &&
               actual->after_hours == expected->after_hours;
    };
    EXPECT_TRUE(wait_until(same_store, 20s));
}

// A WebSocket server for one test: the first connection gets one message and
// then half of a second one before the TCP connection is cut; later
// connections get one message each and stay open.
class DroppingServer {
public:
    DroppingServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingServer() {
        // Closing the acceptor does not wake a blocked accept; a connection does.
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/ws/scanner";
    }

private:
    void serve() {
        for (int connection = 0;; ++connection) {
            boost::system::error_code error;
            tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            if (error || stopping_) return;
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept(error);
            if (error) continue;
            ws.text(true);
            ws.write(asio::buffer(connection == 0 ? std::string(R"({"type":"ping"})") : std::string("after")),
                     error);
            if (connection == 0) {
                // A text frame announcing 1,000 bytes, of which 400 arrive.
                std::string frame{'\x81', '\x7e', '\x03', '\xe8'};
                frame += std::string(400, 'x');
                asio::write(ws.next_layer(), asio::buffer(frame), error);
                ws.next_layer().shutdown(tcp::socket::shutdown_both, error);
                ws.next_layer().close(error);
                continue;
            }
            // Stay open until the client goes.
            beast::flat_buffer buffer;
            while (!error) ws.read(buffer, error);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

TEST(ScannerRecord, AConnectionDroppedMidMessageLeavesAMarkedGapAndNoHalfLine) {
    ScratchDir dir;
    DroppingServer server;
    const std::string recording = dir.file("dropped.jsonl");
    ChildProcess recorder(RECORDER, {"--url", server.url(), "--output", recording}, false,
                          dir.file("progress.txt"));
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
    ScratchDir dir;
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
