// QUIC feed on loopback against the quic-go test peer: rows applied per second
// and the client's CPU time per million rows (next to the WebSocket feed on
// the very same messages), a consumer that stalls for 2 s, a hostile peer's
// cost in memory, time to connected, and a long soak that checks the feed
// never stalls and its resident memory stays flat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "support/quic_peer_process.hpp"
#include "support/test_pki.hpp"
#include "support/test_runtime.hpp"
#include "ws_blast_server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using scanner::test_support::QuicPeerProcess;
using Clock = std::chrono::steady_clock;

// The feeds run on the program's own runtime with two worker threads; its
// workers' CPU time is the feed client's own work, without the server
// (another process, or threads of its own) or the thread that polls the store.
using scanner::runtime::Runtime;
using scanner::test_support::make_runtime;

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
    const scanner::market::SymbolRow* row = lock->rows_by_symbol.find(sym);
    return row != nullptr && row->last >= last;
}

// CPU time (user and system) another process has used so far, in seconds.
double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')': state is
    // the first, utime the 12th and stime the 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory since the last reset_peak_resident(), in MB.
double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// CPU time of a server in another process, when there is one.
using ServerCpu = std::function<double()>;

// Times one flood of `messages` updates from the first applied message to the
// last, with the client's CPU time (and a server process's, if given) over the
// same span; false, with the benchmark marked failed, when they do not all arrive.
bool time_flood(benchmark::State& state, scanner::market::SharedStore& store, const Runtime& runtime,
                int messages, double& cpu_seconds, double& elapsed_seconds, const ServerCpu& server_cpu = {},
                double* server_cpu_seconds = nullptr) {
    if (!wait_for([&] { return row_reached(store, "T0", 1.5); }, 30s, 100us)) {
        state.SkipWithError("first message never arrived");
        return false;
    }
    const auto start = Clock::now();
    const double cpu_start = runtime.workers_cpu_seconds();
    const double server_start = server_cpu ? server_cpu() : 0;
    if (!wait_for([&] { return row_reached(store, "T99", messages + 0.5); }, 300s, 200us)) {
        state.SkipWithError("the feed stalled");
        return false;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    cpu_seconds += runtime.workers_cpu_seconds() - cpu_start;
    elapsed_seconds += elapsed.count();
    if (server_cpu && server_cpu_seconds) *server_cpu_seconds += server_cpu() - server_start;
    state.SetIterationTime(elapsed.count());
    return true;
}

// Rows per second, the client's CPU time per million rows and the share of a
// core the client's workers used while the flood ran.
void report_flood(benchmark::State& state, double rows_applied, double cpu_seconds, double elapsed_seconds) {
    state.counters["rows_per_second"] = benchmark::Counter(rows_applied, benchmark::Counter::kIsRate);
    state.counters["client_cpu_s_per_million_rows"] = cpu_seconds / (rows_applied / 1e6);
    state.counters["client_cores_busy"] = cpu_seconds / elapsed_seconds;
}

// Updates of 100 rows each, as fast as the peer sends them; timed from the
// first applied message to the last.
void BM_QuicFeedRowsPerSecond(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    constexpr int ROWS = 100;
    double rows_applied = 0;
    double cpu_seconds = 0;
    double elapsed_seconds = 0;
    double peer_cpu_seconds = 0;
    for (auto _ : state) {
        QuicPeerProcess peer({"-after-plan", "hold"}, "flood " + std::to_string(messages) + " 100 T\n");
        auto store = scanner::market::make_store(50);
        Runtime runtime = make_runtime(2);
        asio::co_spawn(runtime.executor(),
                       scanner::feed::run_feed(scanner::feed::QuicConnect{scanner::feed::quic_feed_settings(
                                                   peer.url(), "key", peer.ca_pem())},
                                               store),
                       asio::detached);
        const ServerCpu peer_cpu = [pid = peer.pid()] { return process_cpu_seconds(pid); };
        if (!time_flood(state, *store, runtime, messages, cpu_seconds, elapsed_seconds, peer_cpu,
                        &peer_cpu_seconds)) {
            return;
        }
        rows_applied += static_cast<double>(messages - 1) * ROWS;
    }
    report_flood(state, rows_applied, cpu_seconds, elapsed_seconds);
    // The sending side's share: when the peer needs more CPU per row than the
    // client, the peer sets the pace on a shared machine.
    state.counters["peer_cpu_s_per_million_rows"] = peer_cpu_seconds / (rows_applied / 1e6);
    state.counters["peer_cores_busy"] = peer_cpu_seconds / elapsed_seconds;
}
BENCHMARK(BM_QuicFeedRowsPerSecond)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same updates as BM_QuicFeedRowsPerSecond, byte for byte, over the
// WebSocket feed from an in-process server on loopback; timed the same way.
// range(1) 1 serves them over TLS ("wss", the test authority's certificate),
// the fair comparison for QUIC, which always encrypts.
void BM_WebSocketFeedRowsPerSecond(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    const scanner::test_support::TestCa ca;
    std::optional<scanner::bench::BlastTls> identity;
    std::optional<std::string> roots;
    if (tls) {
        const auto issued = ca.issue("127.0.0.1");
        identity = scanner::bench::BlastTls{issued.cert_pem, issued.key_pem};
        roots = ca.cert_pem();
    }
    constexpr int ROWS = 100;
    std::vector<std::string> updates;
    for (int i = 1; i <= messages; ++i) updates.push_back(flood_update("T", ROWS, i));
    double rows_applied = 0;
    double cpu_seconds = 0;
    double elapsed_seconds = 0;
    for (auto _ : state) {
        scanner::bench::WebSocketBlastServer server(
            [&updates](std::size_t index) -> const std::string& { return updates[index]; }, updates.size(),
            identity);
        auto store = scanner::market::make_store(50);
        Runtime runtime = make_runtime(2);
        asio::co_spawn(
            runtime.executor(),
            scanner::feed::run_feed(scanner::feed::WebSocketConnect{server.url(), roots, {}}, store),
            asio::detached);
        if (!time_flood(state, *store, runtime, messages, cpu_seconds, elapsed_seconds)) return;
        rows_applied += static_cast<double>(messages - 1) * ROWS;
    }
    report_flood(state, rows_applied, cpu_seconds, elapsed_seconds);
}
BENCHMARK(BM_WebSocketFeedRowsPerSecond)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->ArgNames({"messages", "tls"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Connects to the peer through the QUIC source.
asio::awaitable<std::optional<scanner::feed::QuicSource>> connect_to(const QuicPeerProcess& peer) {
    scanner::feed::QuicFeedSettings settings;
    settings.quic_url = peer.url();
    settings.api_key = "key";
    settings.trust_roots_pem = peer.ca_pem();
    auto connected = co_await scanner::feed::connect_quic(std::move(settings));
    if (!connected) co_return std::nullopt;
    co_return std::move(*connected);
}

// Connects to the peer through the QUIC source on the runtime.
std::optional<scanner::feed::QuicSource> connect_source(Runtime& runtime, const QuicPeerProcess& peer) {
    return asio::co_spawn(runtime.executor(), connect_to(peer), asio::use_future).get();
}

// The next payload from the source, taken on the runtime.
scanner::feed::NextPayload next_payload(Runtime& runtime, scanner::feed::QuicSource& source) {
    return asio::co_spawn(runtime.executor(), source.next(), asio::use_future).get();
}

// A consumer that takes one message, then none for 2 s, then the rest of a
// flood far larger than the connection window: the connection stays up
// without loss, its I/O keeps acknowledging (datagrams sent during the
// stall), and flow control holds the server back (bytes held at the stall's
// end, at most the window).
void BM_QuicStalledConsumer(benchmark::State& state) {
    const int messages = 3000;
    for (auto _ : state) {
        QuicPeerProcess peer({"-after-plan", "hold"}, "flood " + std::to_string(messages) + " 100 T\n");
        Runtime runtime = make_runtime(2);
        auto source = connect_source(runtime, peer);
        if (!source || !next_payload(runtime, *source)) {
            state.SkipWithError("no first message");
            return;
        }
        const auto before = source->counters();
        std::this_thread::sleep_for(2s);
        const auto after = source->counters();
        int received = 1;
        std::string last;
        while (received < messages) {
            auto payload = next_payload(runtime, *source);
            if (!payload) break;
            ++received;
            last = std::move(*payload);
        }
        state.counters["messages_lost"] = messages - received;
        state.counters["datagrams_received_in_stall"] =
            static_cast<double>(after.datagrams_received - before.datagrams_received);
        state.counters["datagrams_sent_in_stall"] =
            static_cast<double>(after.datagrams_sent - before.datagrams_sent);
        state.counters["held_mb_at_stall_end"] = static_cast<double>(after.held_bytes) / (1024.0 * 1024.0);
        state.counters["connections"] = static_cast<double>(peer.lines_with("accept ").size());
        state.SetLabel(last.find("\"last\":3000.5") != std::string::npos ? "all in order"
                                                                         : "messages missing");
    }
}
BENCHMARK(BM_QuicStalledConsumer)->Unit(benchmark::kSecond)->Iterations(1);

// A hostile peer opens 100 streams of 2,000,000-byte messages and writes them
// all at once, the last-numbered first: the client holds at most its
// connection window (16 MiB) plus the message in hand. Reports the most
// message bytes the connection held and the process's peak resident memory
// above its level before the connection.
void BM_QuicHostilePeer(benchmark::State& state) {
    for (auto _ : state) {
        QuicPeerProcess peer({"-after-plan", "hold"}, "hostile 100 2000000\n");
        Runtime runtime = make_runtime(2);
        const double resident_before = resident_mb();
        reset_peak_resident();
        auto source = connect_source(runtime, peer);
        if (!source) {
            state.SkipWithError("cannot connect");
            return;
        }
        int received = 0;
        while (received < 100) {
            auto payload = next_payload(runtime, *source);
            if (!payload || !payload->starts_with("#" + std::to_string(received) + " ")) break;
            ++received;
        }
        state.counters["messages"] = received;
        state.counters["peak_held_mb"] =
            static_cast<double>(source->counters().peak_held_bytes) / (1024.0 * 1024.0);
        state.counters["peak_rss_growth_mb"] = peak_resident_mb() - resident_before;
    }
}
BENCHMARK(BM_QuicHostilePeer)->Unit(benchmark::kSecond)->Iterations(1);

// From the start of an attempt (URL, TLS set-up, handshake, authentication)
// to the connected flag, against a peer already listening.
void BM_QuicTimeToConnected(benchmark::State& state) {
    QuicPeerProcess peer({"-after-plan", "hold"});
    for (auto _ : state) {
        auto store = scanner::market::make_store(50);
        auto runtime = std::make_unique<Runtime>(make_runtime(2));
        const auto start = Clock::now();
        asio::co_spawn(runtime->executor(),
                       scanner::feed::run_feed(scanner::feed::QuicConnect{scanner::feed::quic_feed_settings(
                                                   peer.url(), "key", peer.ca_pem())},
                                               store),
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
        Runtime runtime = make_runtime(2);
        asio::co_spawn(runtime.executor(),
                       scanner::feed::run_feed(scanner::feed::QuicConnect{scanner::feed::quic_feed_settings(
                                                   peer.url(), "key", peer.ca_pem())},
                                               store),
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
