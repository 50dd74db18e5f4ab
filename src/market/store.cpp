// Message application: decoding happens before the lock, so only moving the
// decoded rows into place happens while the UI may be waiting for it.
#include "market/store.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace scanner::market {
namespace {

using RowMap = decltype(MarketStore::rows_by_symbol);

// Moves each row in under its own copy of its symbol; a later row for the
// same symbol replaces an earlier one whole.
void insert_rows(RowMap& rows_by_symbol, std::vector<SymbolRow>& rows) {
    for (SymbolRow& row : rows) {
        std::string key = row.sym;
        rows_by_symbol.insert_or_assign(std::move(key), std::move(row));
    }
}

}  // namespace

void apply_decoded(MarketStore& store, WsMessage&& message) {
    std::visit(
        [&store](auto& payload) {
            using Kind = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Snapshot>) {
                // clear() keeps the table's buckets, so a refresh of the same
                // universe does not rehash. Growing once up front avoids repeated
                // rehashes for a larger one; reserve() is only called then,
                // because it also shrinks a table bigger than asked for.
                auto& rows_by_symbol = store.rows_by_symbol;
                rows_by_symbol.clear();
                if (payload.symbols.size() > rows_by_symbol.max_load()) {
                    rows_by_symbol.reserve(payload.symbols.size());
                }
                insert_rows(store.rows_by_symbol, payload.symbols);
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
    // The lock is released before `decoded` and its moved-from rows are freed.
    StoreLock locked = store.lock();
    apply_decoded(*locked, std::move(*decoded));
}

}  // namespace scanner::market
