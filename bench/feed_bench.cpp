// End-to-end throughput of the WebSocket feed on loopback: an in-process Beast
// server sends pre-generated updates as fast as it can; the real
// run_feed applies them to a real store while a UI-like thread takes
// the store's lock ten times a second and composes a "frame" under it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "market/store.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/feed_fixture.hpp"
#include "support/wait.hpp"
#include "ws_blast_server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using scanner::test_support::FeedFixture;
using scanner::test_support::wait_until;

constexpr std::size_t BATCH = 100;
constexpr std::size_t DISTINCT_UPDATES = 500;  // cycled through; all generated before timing

// The update that tells the benchmark the last one has been applied.
const std::string END_UPDATE =
    R"({"type":"update","symbols":[{"sym":"END","last":1,"vol":1,"hod":1,"hodc":1,"dvol":1,"tc":1,"vpm":1}]})";

// Serves the snapshot, then `count` updates cycling through the pre-generated
// ones, then END_UPDATE.
scanner::bench::WebSocketBlastServer blast_server(const std::string& snapshot,
                                                  const std::vector<std::string>& updates,
                                                  std::size_t count) {
    return scanner::bench::WebSocketBlastServer(
        [&snapshot, &updates, count](std::size_t index) -> const std::string& {
            if (index == 0) return snapshot;
            if (index > count) return END_UPDATE;
            return updates[(index - 1) % updates.size()];
        },
        count + 2);
}

// Ten times a second: wait for the lock, then hold it while building a
// frame-like view (priced rows, top 50 by volume), as the draw does.
class UiLikeReader {
public:
    explicit UiLikeReader(scanner::market::SharedStore& store) : store_(store), thread_([this] { run(); }) {}
    ~UiLikeReader() {
        stop_ = true;
        thread_.join();
    }
    Clock::duration max_wait() const { return max_wait_; }
    Clock::duration max_hold() const { return max_hold_; }

private:
    void run() {
        std::vector<const scanner::market::SymbolRow*> rows;
        while (!stop_) {
            const Clock::time_point asked = Clock::now();
            {
                auto lock = store_.lock();
                const Clock::time_point got = Clock::now();
                rows.clear();
                for (const scanner::market::SymbolRow& row : lock->rows_by_symbol) {
                    if (row.last > 0.0) rows.push_back(&row);
                }
                const auto top =
                    rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(50, rows.size()));
                std::partial_sort(rows.begin(), top, rows.end(),
                                  [](const auto* a, const auto* b) { return a->vol > b->vol; });
                benchmark::DoNotOptimize(rows.data());
                max_wait_ = std::max(max_wait_, got - asked);
                max_hold_ = std::max(max_hold_, Clock::now() - got);
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    scanner::market::SharedStore& store_;
    std::atomic<bool> stop_ = false;
    Clock::duration max_wait_{};
    Clock::duration max_hold_{};
    std::thread thread_;
};

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Updates of BATCH rows, applied end to end; range(0) is the number of updates.
void BM_WebSocketFeedUpdates(benchmark::State& state) {
    const std::size_t updates = static_cast<std::size_t>(state.range(0));
    scanner::sim::Universe universe(3000, 11);
    const std::string snapshot = scanner::sim::encode_snapshot(universe.rows());
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < DISTINCT_UPDATES; ++i) {
        messages.push_back(scanner::sim::encode_update(universe.advance(BATCH)));
    }
    std::size_t message_bytes = 0;
    for (const auto& message : messages) message_bytes += message.size();

    Clock::duration worst_hold{};
    Clock::duration worst_wait{};
    for (auto _ : state) {
        auto server = blast_server(snapshot, messages, updates);
        FeedFixture feed;
        feed.spawn(scanner::feed::run_feed(scanner::feed::WebSocketConnect{server.url(), std::nullopt, {}},
                                           feed.store_handle()));
        {
            UiLikeReader reader(feed.store());
            if (!wait_until([&] { return feed.row_count() >= universe.rows().size(); }, 60s, 100us)) {
                state.SkipWithError("the snapshot did not arrive");
                return;
            }
            const Clock::time_point start = Clock::now();
            if (!wait_until([&] { return feed.has_row("END"); }, 300s, 100us)) {
                state.SkipWithError("the updates did not arrive");
                return;
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            worst_hold = std::max(worst_hold, reader.max_hold());
            worst_wait = std::max(worst_wait, reader.max_wait());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * updates * BATCH));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * updates * (message_bytes / messages.size())));
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * updates * BATCH), benchmark::Counter::kIsRate);
    // The feed waits for the lock only while the UI-like reader holds it.
    state.counters["feed_max_lock_wait_us"] = microseconds(worst_hold);
    state.counters["ui_max_lock_wait_us"] = microseconds(worst_wait);
}
BENCHMARK(BM_WebSocketFeedUpdates)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One snapshot of range(0) rows in one message, from the first byte sent to
// the last row in the store.
void BM_WebSocketFeedSnapshot(benchmark::State& state) {
    const scanner::sim::Universe universe(static_cast<std::size_t>(state.range(0)), 5);
    const std::string snapshot = scanner::sim::encode_snapshot(universe.rows());
    const std::vector<std::string> no_updates;
    for (auto _ : state) {
        auto server = blast_server(snapshot, no_updates, 0);
        FeedFixture feed;
        const Clock::time_point start = Clock::now();
        feed.spawn(scanner::feed::run_feed(scanner::feed::WebSocketConnect{server.url(), std::nullopt, {}},
                                           feed.store_handle()));
        if (!wait_until([&] { return feed.has_row("END"); }, 300s, 100us)) {
            state.SkipWithError("the snapshot did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["message_MB"] = static_cast<double>(snapshot.size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot.size()));
}
BENCHMARK(BM_WebSocketFeedSnapshot)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
