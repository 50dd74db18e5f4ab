// Message application: decoding happens before the lock, so only moving the
// decoded rows into place happens while the UI may be waiting for it.
#include "market/store.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "market/search_name.hpp"

namespace scanner::market {
namespace {

// Hands memory freed by a large message back to the system. glibc serves
// large blocks from mmap only below a threshold it raises after each large
// free, and keeps freed heap memory in its arenas; without this, resident
// memory would stay at its peak after one huge message. ThreadSanitizer
// replaces malloc with its own allocator, and glibc's trim then walks arenas
// that were never set up (a crash), so that build skips it.
void return_free_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

}  // namespace

void stage_snapshot(RowTable& table, std::vector<SymbolRow>&& rows) {
    // clear() keeps the table's memory. Growing once up front avoids repeated
    // growth for a larger universe. A table more than four times too large
    // for the new universe is let go, so a shrunk universe gives its memory
    // back; within that range the memory is reused as it is.
    table.clear();
    if (rows.size() > table.capacity() || rows.size() < table.capacity() / 4) {
        RowTable().swap(table);
        table.reserve(rows.size());
    }
    table.insert_or_assign_all(rows);
}

void commit_snapshot(MarketStore& store, RowTable& table) { store.rows_by_symbol.swap(table); }

void apply_decoded(MarketStore& store, WsMessage&& message, std::chrono::system_clock::time_point received) {
    std::visit(
        [&store, received](auto& payload) {
            using Kind = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Snapshot>) {
                stage_snapshot(store.rows_by_symbol, std::move(payload.symbols));
            } else if constexpr (std::is_same_v<Kind, Update>) {
                const EventCapture events{&store.events, received};
                store.rows_by_symbol.insert_or_assign_all(payload.symbols, &events);
            } else if constexpr (std::is_same_v<Kind, AfterHoursGainers>) {
                store.after_hours = std::move(payload.symbols);
            }
        },
        message);
}

void MessageApplier::note_applied(MarketStore& store, SteadyTime now) const {
    store.market_updated = now;
    store.feed.messages = received_.messages;
    store.feed.bytes = received_.bytes;
}

void apply_decoded(MarketStore& store, WsMessage&& message) {
    apply_decoded(store, std::move(message), std::chrono::system_clock::now());
}

void MessageApplier::apply(std::string text) {
    try {
        apply_unguarded(std::move(text));
    } catch (const std::bad_alloc&) {
        // A message too large for the memory at hand is dropped like an
        // undecodable one; the store keeps what it had.
    }
}

void MessageApplier::apply_unguarded(std::string text) {
    const auto received = std::chrono::system_clock::now();
    const bool large = text.size() > DECODER_RETAINED_CAPACITY;
    ++received_.messages;
    received_.bytes += text.size();
    {
        DecodeResult decoded = decoder_.decode_consuming(std::move(text));
        if (!decoded || std::holds_alternative<Ping>(*decoded)) {
            if (large) return_free_memory();
            return;
        }
        // Names are folded for the search here, before the lock, once per row
        // received, so that no frame has to do it.
        fold_search_names(*decoded, upper_);
        auto* snapshot = std::get_if<Snapshot>(&*decoded);
        auto* update = std::get_if<Update>(&*decoded);
        if (snapshot || (update && update->symbols.size() >= STAGED_UPDATE_MIN_ROWS)) {
            if (snapshot) {
                stage_snapshot(staging_, std::move(snapshot->symbols));
            } else {
                // The store's rows as they are (this applier is their only
                // writer), with the update's rows moved over them.
                staging_ = store_->rows_for_writer();
                const EventCapture events{&staged_events_, received};
                staging_.insert_or_assign_all(update->symbols, &events);
            }
            const std::size_t staged_capacity = staging_.capacity();
            {
                const SteadyTime now = std::chrono::steady_clock::now();
                StoreLock locked = store_->lock();
                commit_snapshot(*locked, staging_);
                locked->events.record_all(staged_events_);
                note_applied(*locked, now);
            }
            staged_events_.clear();
            // staging_ now holds the replaced rows, freed here outside the lock.
            if (staging_.capacity() > staged_capacity) {
                RowTable().swap(staging_);
            } else {
                staging_.clear();
            }
            decoded = Ping{};
            return_free_memory();
            return;
        }
        {
            const SteadyTime now = std::chrono::steady_clock::now();
            StoreLock locked = store_->lock();
            apply_decoded(*locked, std::move(*decoded), received);
            note_applied(*locked, now);
        }
        // After the lock: the update's rows (those not moved into the table)
        // keep their memory, and the next message is decoded into it.
        if (auto* applied = std::get_if<Update>(&*decoded)) decoder_.recycle(std::move(applied->symbols));
    }
    if (large) return_free_memory();
}

}  // namespace scanner::market
