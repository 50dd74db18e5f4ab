// Resident memory of the WebSocket feed client, read from /proc: the peak
// while a 100,000-row snapshot and updates are applied (with 2 and with 8
// workers), where a snapshot's bytes go phase by phase, and how far resident memory comes back after huge
// rejected messages and after a 300,000-row snapshot is replaced by a small one.
//
// Every figure is relative to the resident memory just before the client
// starts (the server's pre-built messages are already resident then), in MB.
// Peaks and settling are process-wide, so run one case per process:
//   memory_bench --benchmark_filter=Snapshot100k/workers:2
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <variant>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "market/search_name.hpp"
#include "market/store.hpp"
#include "sim/feed_json.hpp"
#include "sim/universe.hpp"
#include "support/test_runtime.hpp"
#include "ws_blast_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string END_UPDATE =
    R"({"type":"update","symbols":[{"sym":"END","last":1,"vol":1,"hod":1,"hodc":1,"dvol":1,"tc":1,"vpm":1}]})";

// A field of /proc/self/status in MB (VmRSS, VmHWM).
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1.0;
}

// Hands freed heap memory back, as the applier does after a big message, so
// that resident memory shows what is still held.
void trim() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Starts peak tracking afresh (VmHWM back to the current RSS).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The client as the program runs it: run_feed on the program's
// runtime with `workers` threads.
class Client {
public:
    Client(const std::string& url, int workers)
        : store_(scanner::market::make_store(100)),
          runtime_(scanner::test_support::make_runtime(static_cast<std::size_t>(workers))) {
        runtime_.spawn(
            scanner::feed::run_feed(scanner::feed::WebSocketConnect{url, std::nullopt, {}}, store_));
    }
    bool has(const char* symbol) { return store_->lock()->rows_by_symbol.contains(symbol); }
    std::size_t rows() { return store_->lock()->rows_by_symbol.size(); }

private:
    scanner::market::StoreHandle store_;
    scanner::runtime::Runtime runtime_;  // declared after the store: its task ends first
};

bool wait_for(Client& client, const char* symbol, Clock::duration limit = 120s) {
    const auto end = Clock::now() + limit;
    while (!client.has(symbol)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Resident memory over `base` once it has come within `target` of it, or
// after `limit` (then the last reading).
double settled_mb(double base, double target, Clock::duration limit = 5s) {
    const auto end = Clock::now() + limit;
    double over = status_mb("VmRSS") - base;
    while (over > target && Clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        over = status_mb("VmRSS") - base;
    }
    return over;
}

// Sends messages[0..], then END_UPDATE.
scanner::bench::WebSocketBlastServer serve(const std::vector<const std::string*>& messages) {
    return scanner::bench::WebSocketBlastServer(
        [&messages](std::size_t i) -> const std::string& {
            return i < messages.size() ? *messages[i] : END_UPDATE;
        },
        messages.size() + 1);
}

// range(0): worker threads. A 100,000-row snapshot, then 200 updates of 100 rows.
void BM_Snapshot100k(benchmark::State& state) {
    scanner::sim::Universe universe(100'000, 7);
    const std::string snapshot = scanner::sim::encode_snapshot(universe.rows());
    std::vector<std::string> updates;
    for (int i = 0; i < 200; ++i) updates.push_back(scanner::sim::encode_update(universe.advance(100)));
    std::vector<const std::string*> messages{&snapshot};
    for (const auto& update : updates) messages.push_back(&update);

    for (auto _ : state) {
        auto server = serve(messages);
        const double base = status_mb("VmRSS");
        reset_peak();
        Client client(server.url(), static_cast<int>(state.range(0)));
        if (!wait_for(client, "END")) state.SkipWithError("feed did not finish");
        state.counters["peak_mb"] = status_mb("VmHWM") - base;
        state.counters["after_mb"] = status_mb("VmRSS") - base;
        state.counters["rows"] = static_cast<double>(client.rows());
        state.counters["snapshot_mb"] = static_cast<double>(snapshot.size()) / (1024.0 * 1024.0);
    }
}

// Three dense updates of about 60 MB that fail to decode at their last row,
// then 20 small updates: how much stays resident within 5 s.
void BM_RejectedHugeUpdates(benchmark::State& state) {
    scanner::sim::Universe universe(1'000, 7);
    const std::string snapshot = scanner::sim::encode_snapshot(universe.rows());
    std::string huge = scanner::sim::encode_update(universe.advance(1'000));
    const std::string body = huge.substr(huge.find("[{") + 1, huge.size() - huge.find("[{") - 3);
    huge = R"({"type":"update","symbols":[)";
    while (huge.size() < 60u * 1024 * 1024) huge += body + ",";
    huge += R"({"sym":"BAD"}]})";  // no price: the whole update fails
    std::vector<std::string> smalls;
    for (int i = 0; i < 20; ++i) smalls.push_back(scanner::sim::encode_update(universe.advance(10)));
    std::vector<const std::string*> messages{&snapshot, &huge, &huge, &huge};
    for (const auto& text : smalls) messages.push_back(&text);

    for (auto _ : state) {
        auto server = serve(messages);
        const double base = status_mb("VmRSS");
        reset_peak();
        Client client(server.url(), static_cast<int>(state.range(0)));
        if (!wait_for(client, "END")) state.SkipWithError("feed did not finish");
        state.counters["peak_mb"] = status_mb("VmHWM") - base;
        state.counters["after_5s_mb"] = settled_mb(base, 0.0);
        state.counters["huge_mb"] = static_cast<double>(huge.size()) / (1024.0 * 1024.0);
    }
}

// A 250,000-row snapshot (under the 64 MiB message limit), replaced by a
// 10-row one: how much stays resident within 5 s.
void BM_BigSnapshotReplacedBySmall(benchmark::State& state) {
    scanner::sim::Universe big(250'000, 7);
    const std::string big_snapshot = scanner::sim::encode_snapshot(big.rows());
    scanner::sim::Universe small(10, 8);
    const std::string small_snapshot = scanner::sim::encode_snapshot(small.rows());
    std::vector<const std::string*> messages{&big_snapshot, &small_snapshot};

    for (auto _ : state) {
        auto server = serve(messages);
        const double base = status_mb("VmRSS");
        reset_peak();
        Client client(server.url(), static_cast<int>(state.range(0)));
        if (!wait_for(client, "END")) state.SkipWithError("feed did not finish");
        state.counters["peak_mb"] = status_mb("VmHWM") - base;
        state.counters["after_5s_mb"] = settled_mb(base, 0.0);
        state.counters["rows"] = static_cast<double>(client.rows());
        state.counters["snapshot_mb"] = static_cast<double>(big_snapshot.size()) / (1024.0 * 1024.0);
    }
}

// Where the bytes of a 100,000-row snapshot go, phase by phase, on the path
// the applier takes (single-threaded, no network): the text as received, the
// peak while it is parsed and converted into rows (the text is freed once
// parsed), the rows alone, the peak while they are moved into a staging
// table, and the table once the decoded rows are gone.
void BM_SnapshotPhases(benchmark::State& state) {
    namespace market = scanner::market;
    scanner::sim::Universe universe(100'000, 7);
    const std::string snapshot = scanner::sim::encode_snapshot(universe.rows());
    for (auto _ : state) {
        trim();
        const double base = status_mb("VmRSS");
        std::string text;
        text.reserve(snapshot.size() + market::DECODE_PADDING);
        text.append(snapshot);
        state.counters["text_mb"] = status_mb("VmRSS") - base;
        reset_peak();
        market::Decoder decoder;
        market::DecodeResult decoded = decoder.decode_consuming(std::move(text));
        if (!decoded || !std::holds_alternative<market::Snapshot>(*decoded)) {
            state.SkipWithError("snapshot did not decode");
            break;
        }
        state.counters["parse_peak_mb"] = status_mb("VmHWM") - base;
        trim();
        state.counters["rows_mb"] = status_mb("VmRSS") - base;
        reset_peak();
        market::fold_search_names(*decoded);
        market::RowTable table;
        market::stage_snapshot(table, std::move(std::get<market::Snapshot>(*decoded).symbols));
        state.counters["stage_peak_mb"] = status_mb("VmHWM") - base;
        decoded = market::Ping{};
        trim();
        state.counters["table_mb"] = status_mb("VmRSS") - base;
        state.counters["row_bytes"] = static_cast<double>(sizeof(market::SymbolRow));
        state.counters["numbers_bytes"] = static_cast<double>(sizeof(market::RowNumbers));
    }
}

BENCHMARK(BM_SnapshotPhases)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_Snapshot100k)
    ->Name("Snapshot100k")
    ->ArgName("workers")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejectedHugeUpdates)
    ->Name("RejectedHugeUpdates")
    ->ArgName("workers")
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigSnapshotReplacedBySmall)
    ->Name("BigSnapshotReplacedBySmall")
    ->ArgName("workers")
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
