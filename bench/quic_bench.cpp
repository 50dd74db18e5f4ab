// QUIC feed on loopback against the quic-go test peer: rows applied per second,
// time to connected, and a long soak that checks the feed never stalls and its
// resident memory stays flat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/quic_peer_process.hpp"
#include "feed/quic_feed.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using scanner::testing::QuicPeerProcess;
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
        if (!wait_for([&] { return row_reached(*store, "T0", 1.5); }, 30s, 100us)) {
            state.SkipWithError("first message never arrived");
            return;
        }
        const auto start = Clock::now();
        if (!wait_for([&] { return row_reached(*store, "T99", messages + 0.5); }, 300s, 200us)) {
            state.SkipWithError("the feed stalled");
            return;
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        rows_applied += static_cast<double>(messages - 1) * ROWS;
    }
    state.counters["rows_per_second"] = benchmark::Counter(rows_applied, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuicFeedRowsPerSecond)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
