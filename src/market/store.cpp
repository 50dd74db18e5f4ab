// Message application: decoding happens before the lock, so only moving the
// decoded rows into place happens while the UI may be waiting for it.
#include "market/store.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "market/search_name.hpp"
#include "market/sector_head.hpp"

namespace scanner::market {
namespace {

// Moves each row in under its own copy of its symbol; a later row for the
// same symbol replaces an earlier one whole.
void insert_rows(RowTable& rows_by_symbol, std::vector<SymbolRow>& rows) {
    for (SymbolRow& row : rows) {
        std::string key = row.sym;
        rows_by_symbol.insert_or_assign(std::move(key), std::move(row));
    }
}

}  // namespace

void stage_snapshot(RowTable& table, std::vector<SymbolRow>&& rows) {
    // clear() keeps the table's buckets. Growing once up front avoids repeated
    // rehashes for a larger universe; reserve() is only called then, because it
    // also shrinks a table bigger than asked for.
    table.clear();
    if (rows.size() > table.max_load()) table.reserve(rows.size());
    insert_rows(table, rows);
}

void commit_snapshot(MarketStore& store, RowTable& table) { store.rows_by_symbol.swap(table); }

void apply_decoded(MarketStore& store, WsMessage&& message) {
    std::visit(
        [&store](auto& payload) {
            using Kind = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Snapshot>) {
                stage_snapshot(store.rows_by_symbol, std::move(payload.symbols));
            } else if constexpr (std::is_same_v<Kind, Update>) {
                insert_rows(store.rows_by_symbol, payload.symbols);
            } else if constexpr (std::is_same_v<Kind, AfterHoursGainers>) {
                store.after_hours = std::move(payload.symbols);
            }
        },
        message);
}

void apply_message(SharedStore& store, std::string_view text) {
    DecodeResult decoded = decode_message(text);
    if (!decoded || std::holds_alternative<Ping>(*decoded)) return;
    // Names are folded for the search and sector heads copied here, before
    // the lock, once per row received, so that no frame has to do it.
    fold_search_names(*decoded);
    fill_sector_heads(*decoded);
    if (auto* snapshot = std::get_if<Snapshot>(&*decoded)) {
        // One staging table per applying thread: the feed task applies its
        // messages one after another, and nothing else ever sees this table.
        thread_local RowTable staging;
        stage_snapshot(staging, std::move(snapshot->symbols));
        commit_snapshot(*store.lock(), staging);
        staging.clear();
        return;
    }
    // The lock is released before `decoded` and its moved-from rows are freed.
    StoreLock locked = store.lock();
    apply_decoded(*locked, std::move(*decoded));
}

}  // namespace scanner::market
