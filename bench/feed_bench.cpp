// End-to-end throughput of the WebSocket feed on loopback: an in-process Beast
// server sends pre-generated updates as fast as it can; the real
// run_websocket_feed applies them to a real store while a UI-like thread takes
// the store's lock ten times a second and composes a "frame" under it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "feed/websocket_feed.hpp"
#include "market/store.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t BATCH = 100;
constexpr std::size_t DISTINCT_UPDATES = 500;  // cycled through; all generated before timing

// Sends the snapshot, then `updates` updates cycling through the pre-generated
// ones, then one update for the symbol "END", to every client.
class BlastServer {
public:
    BlastServer(std::string snapshot, std::vector<std::string> updates, std::size_t count)
        : snapshot_(std::move(snapshot)), updates_(std::move(updates)), count_(count), acceptor_(io_) {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        asio::co_spawn(io_, serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BlastServer() {
        io_.stop();
        thread_.join();
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/ws/scanner";
    }

private:
    asio::awaitable<void> serve() {
        websocket::stream<beast::tcp_stream> ws(co_await acceptor_.async_accept(asio::use_awaitable));
        ws.auto_fragment(false);
        co_await ws.async_accept(asio::use_awaitable);
        co_await ws.async_write(asio::buffer(snapshot_), asio::use_awaitable);
        for (std::size_t i = 0; i < count_; ++i) {
            co_await ws.async_write(asio::buffer(updates_[i % updates_.size()]), asio::use_awaitable);
        }
        const std::string end =
            R"({"type":"update","symbols":[{"sym":"END","last":1,"vol":1,"hod":1,"hodc":1,"dvol":1,"tc":1,"vpm":1}]})";
        co_await ws.async_write(asio::buffer(end), asio::use_awaitable);
        beast::flat_buffer buffer;
        for (;;) co_await ws.async_read(buffer, asio::use_awaitable);  // until the client leaves
    }

    std::string snapshot_;
    std::vector<std::string> updates_;
    std::size_t count_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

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
                for (const auto& [symbol, row] : lock->rows_by_symbol) {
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

bool store_has(scanner::market::SharedStore& store, const char* symbol) {
    return store.lock()->rows_by_symbol.contains(symbol);
}

std::size_t store_size(scanner::market::SharedStore& store) { return store.lock()->rows_by_symbol.size(); }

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
        BlastServer server(snapshot, messages, updates);
        auto store = scanner::market::make_store(100);
        asio::io_context io;
        asio::co_spawn(io, scanner::feed::run_websocket_feed(server.url(), store), asio::detached);
        std::vector<std::thread> workers;
        for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
        {
            UiLikeReader reader(*store);
            while (store_size(*store) < universe.rows().size()) std::this_thread::sleep_for(100us);
            const Clock::time_point start = Clock::now();
            while (!store_has(*store, "END")) std::this_thread::sleep_for(100us);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            worst_hold = std::max(worst_hold, reader.max_hold());
            worst_wait = std::max(worst_wait, reader.max_wait());
        }
        io.stop();
        for (auto& worker : workers) worker.join();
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
    for (auto _ : state) {
        BlastServer server(snapshot, {""}, 0);
        auto store = scanner::market::make_store(100);
        asio::io_context io;
        const Clock::time_point start = Clock::now();
        asio::co_spawn(io, scanner::feed::run_websocket_feed(server.url(), store), asio::detached);
        std::vector<std::thread> workers;
        for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
        while (!store_has(*store, "END")) std::this_thread::sleep_for(100us);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        io.stop();
        for (auto& worker : workers) worker.join();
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
