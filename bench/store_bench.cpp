// How long the store's lock is held to apply a message, timed on a store of
// its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "market/store.hpp"
#include "support/market_fixture.hpp"

namespace {

using namespace scanner;

// Two decoded generations of the same universe: same symbols, other values.
const std::vector<market::SymbolRow>& generation(int which) {
    static const std::vector<market::SymbolRow> first = fixture::make_symbol_rows(10'000, 1);
    static const std::vector<market::SymbolRow> second = fixture::make_symbol_rows(10'000, 2);
    return which % 2 == 0 ? first : second;
}

// A 10,000-row snapshot applied to a store already holding the same 10,000
// symbols: what a MessageApplier does under the lock (the staged table takes the
// place of the store's). Staging before and emptying after run untimed, as they
// run outside the lock. The tables' capacities must not change: no growth.
void BM_LockedSnapshot10kOnto10k(benchmark::State& state) {
    market::MarketStore store;
    market::RowTable staging;
    market::stage_snapshot(staging, std::vector<market::SymbolRow>(generation(0)));
    market::commit_snapshot(store, staging);
    market::stage_snapshot(staging, std::vector<market::SymbolRow>(generation(1)));
    market::commit_snapshot(store, staging);
    const std::size_t capacity = store.rows_by_symbol.capacity();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        market::stage_snapshot(staging, std::vector<market::SymbolRow>(generation(round++)));
        state.ResumeTiming();
        market::commit_snapshot(store, staging);
        state.PauseTiming();
        staging.clear();
        state.ResumeTiming();
    }
    if (store.rows_by_symbol.size() != 10'000) state.SkipWithError("wrong row count");
    if (store.rows_by_symbol.capacity() != capacity || staging.capacity() != capacity) {
        state.SkipWithError("a table grew");
    }
    state.counters["capacity_before"] = static_cast<double>(capacity);
    state.counters["capacity_after"] = static_cast<double>(store.rows_by_symbol.capacity());
}

// The same snapshot applied in one go, as a store without staging would hold
// the lock for it: the cost the staging keeps out of the lock.
void BM_SnapshotInOneGo10kOnto10k(benchmark::State& state) {
    market::MarketStore store;
    market::apply_decoded(store, market::Snapshot{generation(0)});
    int round = 1;
    for (auto _ : state) {
        state.PauseTiming();
        market::WsMessage message = market::Snapshot{generation(round++)};
        state.ResumeTiming();
        market::apply_decoded(store, std::move(message));
        state.PauseTiming();
        message = market::Ping{};  // frees the moved-from rows outside the timing
        state.ResumeTiming();
    }
}

// 100 rows of the same universe replacing rows of a 10,000-row store.
void BM_LockedUpdate100Onto10k(benchmark::State& state) {
    market::MarketStore store;
    market::apply_decoded(store, market::Snapshot{generation(0)});
    const std::vector<market::SymbolRow> rows(generation(1).begin(), generation(1).begin() + 100);
    for (auto _ : state) {
        state.PauseTiming();
        market::WsMessage message = market::Update{rows};
        state.ResumeTiming();
        market::apply_decoded(store, std::move(message));
    }
}

// The same with every row a new high of day: 100 market events recorded per
// update, the most an update of 100 rows gives.
void BM_LockedUpdate100Onto10kAllEvents(benchmark::State& state) {
    market::MarketStore store;
    market::apply_decoded(store, market::Snapshot{generation(0)});
    std::vector<market::SymbolRow> rows(generation(0).begin(), generation(0).begin() + 100);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& row : rows) ++row.hodc;
        market::WsMessage message = market::Update{rows};
        state.ResumeTiming();
        market::apply_decoded(store, std::move(message));
    }
    if (store.events.recorded() != state.iterations() * rows.size())
        state.SkipWithError("events not recorded");
}

// The same with every row's chg and last moved a little, as price ticks move
// them: every row compared, almost none crossing a level.
void BM_LockedUpdate100Onto10kTicks(benchmark::State& state) {
    market::MarketStore store;
    market::apply_decoded(store, market::Snapshot{generation(0)});
    std::vector<market::SymbolRow> rows(generation(0).begin(), generation(0).begin() + 100);
    double step = 0.001;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& row : rows) {
            row.last += step;
            *row.chg += step;
        }
        step = -step;
        market::WsMessage message = market::Update{rows};
        state.ResumeTiming();
        market::apply_decoded(store, std::move(message));
    }
    state.counters["events_per_update"] =
        static_cast<double>(store.events.recorded()) / static_cast<double>(state.iterations());
}

// 100 rows scattered over a 100,000-row store replacing their rows, with the
// caches emptied (untimed) before each update, as between the feed's messages
// the UI's frames and the decoder run over other memory.
void BM_LockedUpdate100Onto100kCold(benchmark::State& state) {
    static const std::vector<market::SymbolRow> universe = fixture::make_symbol_rows(100'000, 1);
    market::MarketStore store;
    market::apply_decoded(store, market::Snapshot{universe});
    std::vector<std::vector<market::SymbolRow>> updates(64);
    for (std::size_t u = 0; u < updates.size(); ++u) {
        for (std::size_t i = 0; i < 100; ++i)
            updates[u].push_back(universe[(u * 7919 + i * 997) % universe.size()]);
    }
    std::vector<char> evict(64 * 1024 * 1024);
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        market::WsMessage message = market::Update{updates[round++ % updates.size()]};
        for (std::size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<char>(evict[i] + 1);
        benchmark::DoNotOptimize(evict.data());
        state.ResumeTiming();
        market::apply_decoded(store, std::move(message));
    }
}

// The whole of a feed's MessageApplier for the same snapshot text, decode
// included, for comparison with the locked part alone.
void BM_ApplyMessageSnapshot10k(benchmark::State& state) {
    const market::StoreHandle store = market::make_store(100);
    const std::string texts[2] = {fixture::message_json("snapshot", generation(0)),
                                  fixture::message_json("snapshot", generation(1))};
    market::MessageApplier applier(*store);
    applier.apply(texts[0]);
    int round = 1;
    for (auto _ : state) applier.apply(texts[round++ % 2]);
    if (store->lock()->rows_by_symbol.size() != 10'000) state.SkipWithError("wrong row count");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts[0].size()));
}

// A feed's steady state at 100,000 symbols: 100-row update texts, scattered
// over the universe, each copied into a payload string of its own with room
// for decoding in place, as the WebSocket source does, and applied by one
// MessageApplier: decode, name folding, the lock, the rows.
void BM_ApplyUpdate100Onto100k(benchmark::State& state) {
    static const std::vector<market::SymbolRow> universe = fixture::make_symbol_rows(100'000, 1);
    const market::StoreHandle store = market::make_store(100);
    market::MessageApplier applier(*store);
    applier.apply(fixture::message_json("snapshot", universe));
    std::vector<std::string> texts;
    for (std::size_t u = 0; u < 64; ++u) {
        std::vector<market::SymbolRow> rows;
        for (std::size_t i = 0; i < 100; ++i) {
            market::SymbolRow row = universe[(u * 7919 + i * 997) % universe.size()];
            row.last += 0.01 * static_cast<double>(u + 1);
            rows.push_back(std::move(row));
        }
        texts.push_back(fixture::message_json("update", rows));
    }
    std::size_t round = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = texts[round++ % texts.size()];
        std::string payload;
        payload.reserve(text.size() + market::DECODE_PADDING);
        payload.append(text);
        applier.apply(std::move(payload));
        bytes += static_cast<std::int64_t>(text.size());
    }
    if (store->lock()->rows_by_symbol.size() != universe.size()) state.SkipWithError("wrong row count");
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}

BENCHMARK(BM_LockedSnapshot10kOnto10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotInOneGo10kOnto10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedUpdate100Onto10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedUpdate100Onto10kAllEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedUpdate100Onto10kTicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedUpdate100Onto100kCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyMessageSnapshot10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyUpdate100Onto100k)->Unit(benchmark::kMicrosecond);

}  // namespace
