// QUIC feed on loopback against the quic-go test peer: rows applied per second
// (next to the WebSocket feed on the very same messages), time to connected,
// and a long soak that checks the feed never stalls and its resident memory
// stays flat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feed/quic_feed.hpp"
#include "feed/websocket_feed.hpp"
#include "support/quic_peer_process.hpp"
#include "ws_blast_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using scanner::test_support::QuicPeerProcess;
using Clock = std::chrono::steady_clock;

// The feed's runtime: two worker threads, as in the program.
class Runtime {
public:
    Runtime() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

bool wait_for(const std::function<bool()>& cond, std::chrono::seconds timeout,
              std::chrono::microseconds step) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(step);
    }
    return cond();
}

// The price the peer's flood gives its last message: count + 0.5.
bool row_reached(scanner::market::SharedStore& store, const std::string& sym, double last) {
    auto lock = store.lock();
    auto row = lock->rows_by_symbol.find(sym);
    return row != lock->rows_by_symbol.end() && row->second.last >= last;
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// The flood's messages as the peer writes them: ROWS rows named PREFIX0 to
// PREFIX(ROWS-1), all priced number + 0.5.
std::string flood_update(const std::string& prefix, int rows, int number) {
    std::string text = R"({"type":"update","symbols":[)";
    for (int i = 0; i < rows; ++i) {
        if (i > 0) text += ',';
        const std::string n = std::to_string(number);
        text += R"({"sym":")" + prefix + std::to_string(i) + R"(","last":)" + n + R"(.5,"vol":1000,"hod":)" +
                n + R"(.75,"hodc":1,"dvol":12345.5,"tc":10,"vpm":100})";
    }
    text += "]}";
    return text;
}

// Times one flood of `messages` updates from the first applied message to the
// last; false, with the benchmark marked failed, when they do not all arrive.
bool time_flood(benchmark::State& state, scanner::market::SharedStore& store, int messages) {
    if (!wait_for([&] { return row_reached(store, "T0", 1.5); }, 30s, 100us)) {
        state.SkipWithError("first message never arrived");
        return false;
    }
    const auto start = Clock::now();
    if (!wait_for([&] { return row_reached(store, "T99", messages + 0.5); }, 300s, 200us)) {
        state.SkipWithError("the feed stalled");
        return false;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    return true;
}

// Updates of 100 rows each, as fast as the peer sends them; timed from the
// first applied message to the last.
void BM_QuicFeedRowsPerSecond(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    constexpr int ROWS = 100;
    double rows_applied = 0;
    for (auto _ : state) {
        QuicPeerProcess peer({"-after-plan", "hold"}, "flood " + std::to_string(messages) + " 100 T\n");
        auto store = scanner::market::make_store(50);
        Runtime runtime;
        asio::co_spawn(runtime.io(), scanner::feed::run_quic_feed(peer.url(), "key", store, peer.ca_pem()),
                       asio::detached);
        if (!time_flood(state, *store, messages)) return;
        rows_applied += static_cast<double>(messages - 1) * ROWS;
    }
    state.counters["rows_per_second"] = benchmark::Counter(rows_applied, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuicFeedRowsPerSecond)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same updates as BM_QuicFeedRowsPerSecond, byte for byte, over the
// WebSocket feed from an in-process server on loopback; timed the same way.
void BM_WebSocketFeedRowsPerSecond(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    constexpr int ROWS = 100;
    std::vector<std::string> updates;
    for (int i = 1; i <= messages; ++i) updates.push_back(flood_update("T", ROWS, i));
    double rows_applied = 0;
    for (auto _ : state) {
        scanner::bench::WebSocketBlastServer server(
            [&updates](std::size_t index) -> const std::string& { return updates[index]; }, updates.size());
        auto store = scanner::market::make_store(50);
        Runtime runtime;
        asio::co_spawn(runtime.io(), scanner::feed::run_websocket_feed(server.url(), store), asio::detached);
        if (!time_flood(state, *store, messages)) return;
        rows_applied += static_cast<double>(messages - 1) * ROWS;
    }
    state.counters["rows_per_second"] = benchmark::Counter(rows_applied, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WebSocketFeedRowsPerSecond)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// From the start of an attempt (URL, TLS set-up, handshake, authentication)
// to the connected flag, against a peer already listening.
void BM_QuicTimeToConnected(benchmark::State& state) {
    QuicPeerProcess peer({"-after-plan", "hold"});
    for (auto _ : state) {
        auto store = scanner::market::make_store(50);
        auto runtime = std::make_unique<Runtime>();
        const auto start = Clock::now();
        asio::co_spawn(runtime->io(), scanner::feed::run_quic_feed(peer.url(), "key", store, peer.ca_pem()),
                       asio::detached);
        if (!wait_for([&] { return store->lock()->connected; }, 10s, 20us)) {
            state.SkipWithError("never connected");
            return;
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuicTimeToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One connection, a million small messages, one per stream: the feed must
// never stall (a stall fails the run), and resident memory should grow by
// less than 10 MB from the first 10,000 messages to the last.
void BM_QuicSoakMillionMessages(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QuicPeerProcess peer({"-after-plan", "hold"}, "flood " + std::to_string(messages) + " 1 U\n");
        auto store = scanner::market::make_store(50);
        Runtime runtime;
        asio::co_spawn(runtime.io(), scanner::feed::run_quic_feed(peer.url(), "key", store, peer.ca_pem()),
                       asio::detached);
        if (!wait_for([&] { return row_reached(*store, "U0", 10'000.5); }, 120s, 1ms)) {
            state.SkipWithError("the first 10,000 messages did not arrive");
            return;
        }
        const double early_mb = resident_mb();
        const auto start = Clock::now();
        double last_seen = 0;
        auto last_progress = Clock::now();
        // Stalled means: no new message for 10 seconds.
        while (!row_reached(*store, "U0", messages + 0.5)) {
            std::this_thread::sleep_for(5ms);
            double now_seen = 0;
            {
                auto lock = store->lock();
                now_seen = lock->rows_by_symbol.at("U0").last;
            }
            if (now_seen > last_seen) {
                last_seen = now_seen;
                last_progress = Clock::now();
            } else if (Clock::now() - last_progress > 10s) {
                state.SkipWithError("the feed stalled");
                return;
            }
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        const double growth = resident_mb() - early_mb;
        state.counters["rss_after_10k_mb"] = early_mb;
        state.counters["rss_growth_mb"] = growth;
        state.counters["messages_per_second"] = (messages - 10'000) / elapsed.count();
        // The client frees each server stream's library object once it is
        // done with it; without that, ngtcp2 0.12.1 keeps every one (about
        // 215 bytes) until the connection ends.
        state.SetLabel(growth < 10.0 ? "memory goal met" : "memory goal missed: < 10 MB growth");
    }
}
BENCHMARK(BM_QuicSoakMillionMessages)
    ->Arg(1'000'000)
    ->Arg(200'000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
