// The feed's CPU per row against a floor: the same paced feed read either by
// the program's WebSocket feed task (run_feed into a store, on the
// program's runtime) or by the least a client can do (one thread, a blocking
// Beast read loop, simdjson On-Demand into plain rows kept in a hash table).
//
//   feed_floor feed|floor URL SECONDS ROWS_PER_SECOND
//
// Waits for the snapshot (the first message), then measures the process's CPU
// time (every thread) over SECONDS and prints it per row, counting the rows
// the paced feed sends in that time (scanner-sim --rate). Run both modes
// against scanner-sim, alternating, and compare medians.
#include <simdjson.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "market/store.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measured {
    double cpu = 0.0;
    double wall = 0.0;
    std::size_t messages = 0;  // read by the floor only
};

// The program's feed task on the program's runtime.
Measured run_feed_task(const std::string& url, double seconds) {
    auto runtime = scanner::runtime::Runtime::create();
    if (!runtime) std::exit(2);
    auto store = scanner::market::make_store(100);
    runtime->spawn(scanner::feed::run_feed(scanner::feed::WebSocketConnect{url, std::nullopt, {}}, store));
    while (store->lock()->rows_by_symbol.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu = cpu_seconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Measured measured{cpu_seconds() - cpu, std::chrono::duration<double>(Clock::now() - start).count(), 0};
    runtime->shutdown();
    return measured;
}

// The plain row the floor keeps: the numbers and texts of a feed row.
struct PlainRow {
    double last = 0, dvol = 0, chg = 0, gap = 0, rvol = 0, hod = 0, mcap = 0;
    std::int64_t vol = 0, tc = 0, vpm = 0, share_float = 0, hodc = 0;
    std::string name, sector;
};

double number_or_zero(simdjson::ondemand::value value) {
    double number = 0;
    if (value.get_double().get(number)) return 0;
    return number;
}

std::int64_t integer_or_zero(simdjson::ondemand::value value) {
    std::int64_t number = 0;
    if (value.get_int64().get(number)) return 0;
    return number;
}

void text_or_empty(simdjson::ondemand::value value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return out.clear();
    out.assign(text);
}

// Applies one message's rows to `rows`; anything malformed ends the message.
void apply_floor(simdjson::ondemand::parser& parser, simdjson::padded_string_view text,
                 std::unordered_map<std::string, PlainRow>& rows) {
    simdjson::ondemand::document document;
    if (parser.iterate(text).get(document)) return;
    simdjson::ondemand::array symbols;
    if (document["symbols"].get_array().get(symbols)) return;
    for (auto element : symbols) {
        simdjson::ondemand::object object;
        if (element.get_object().get(object)) return;
        PlainRow row;
        std::string sym;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return;
            simdjson::ondemand::value value;
            if (field.value().get(value)) return;
            if (key == "sym")
                text_or_empty(value, sym);
            else if (key == "last")
                row.last = number_or_zero(value);
            else if (key == "dvol")
                row.dvol = number_or_zero(value);
            else if (key == "chg")
                row.chg = number_or_zero(value);
            else if (key == "gap")
                row.gap = number_or_zero(value);
            else if (key == "rvol")
                row.rvol = number_or_zero(value);
            else if (key == "hod")
                row.hod = number_or_zero(value);
            else if (key == "mcap")
                row.mcap = number_or_zero(value);
            else if (key == "vol")
                row.vol = integer_or_zero(value);
            else if (key == "tc")
                row.tc = integer_or_zero(value);
            else if (key == "vpm")
                row.vpm = integer_or_zero(value);
            else if (key == "float")
                row.share_float = integer_or_zero(value);
            else if (key == "hodc")
                row.hodc = integer_or_zero(value);
            else if (key == "name")
                text_or_empty(value, row.name);
            else if (key == "sector")
                text_or_empty(value, row.sector);
        }
        rows.insert_or_assign(std::move(sym), std::move(row));
    }
}

// The floor: a blocking Beast read loop on this thread.
Measured run_floor(const std::string& url, double seconds) {
    // ws://HOST:PORT/PATH?QUERY
    const std::string_view rest = std::string_view(url).substr(5);
    const std::size_t slash = rest.find('/');
    const std::string authority(rest.substr(0, slash));
    const std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const std::size_t colon = authority.rfind(':');
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve(authority.substr(0, colon), authority.substr(colon + 1)));
    ws.read_message_max(scanner::feed::WS_MESSAGE_MAX);  // a 100,000-row snapshot is about 22 MB
    ws.handshake(authority, target);
    beast::flat_buffer buffer;
    simdjson::ondemand::parser parser;
    std::unordered_map<std::string, PlainRow> rows;
    std::string text;
    const auto read_one = [&] {
        const std::size_t size = ws.read(buffer);
        text.reserve(size + simdjson::SIMDJSON_PADDING);
        text.assign(static_cast<const char*>(buffer.cdata().data()), size);
        buffer.clear();
        apply_floor(parser, simdjson::padded_string_view(text.data(), text.size(), text.capacity()), rows);
    };
    read_one();  // the snapshot
    const double cpu = cpu_seconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::size_t messages = 0;
    while (Clock::now() < end) {
        read_one();
        ++messages;
    }
    return {cpu_seconds() - cpu, std::chrono::duration<double>(Clock::now() - start).count(), messages};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: feed_floor feed|floor URL SECONDS ROWS_PER_SECOND\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string url = argv[2];
    const double seconds = std::atof(argv[3]);
    const double rate = std::atof(argv[4]);
    const Measured measured = mode == "floor" ? run_floor(url, seconds) : run_feed_task(url, seconds);
    const double rows = rate * measured.wall;
    std::printf("mode=%s cpu_s=%.3f wall_s=%.3f rows=%.0f cpu_us_per_row=%.4f messages=%zu\n", mode.c_str(),
                measured.cpu, measured.wall, rows, measured.cpu / rows * 1e6, measured.messages);
    return 0;
}
