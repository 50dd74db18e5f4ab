// The one shared record of market data and view state, behind the program's only lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/decoder.hpp"
#include "market/events.hpp"
#include "market/row_table.hpp"
#include "market/search_name.hpp"
#include "market/view_choices.hpp"

namespace scanner::market {

// What the user looks at; only key handling changes it.
struct ViewState {
    std::size_t tab = 0;            // index 0 to 8 of the current scanner tab
    std::size_t scroll = 0;         // index of the first table row shown
    std::string search_text;        // the search text, in force in both modes
    bool search_mode = false;       // true while keys are typed into search_text
    bool help_shown = false;        // true while the key help covers the table
    bool connection_shown = false;  // true while the connection box covers the table
    ViewChoices choices;            // what the user asked for beyond the tabs' own view
};

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Where the feed task stands.
enum class FeedPhase : std::uint8_t {
    Idle,        // no attempt made yet
    Connecting,  // an attempt is under way
    Connected,   // a connection is up
    Waiting,     // an attempt failed or a connection ended; the next follows the pause
};

// The feed's own account of its connection, for the user who asks for it.
// The feed's sink writes it at each of its transitions, under the same lock
// hold as the connected flag; the message counts come with each message
// applied.
struct FeedStatus {
    std::string transport;  // "WebSocket" or "QUIC", set once at start-up
    std::string endpoint;   // where the feed connects, the API key's value masked
    FeedPhase phase = FeedPhase::Idle;
    std::uint64_t attempts = 0;                   // connection attempts started so far
    SteadyTime phase_since{};                     // when the current phase began
    WallTime connected_at{};                      // the wall-clock time the current connection came up
    std::chrono::steady_clock::duration pause{};  // the pause a Waiting phase lasts
    // Why the last attempt failed or the last connection ended, in plain
    // words; empty until something has.
    std::string last_failure;
    std::uint64_t messages = 0;  // messages received on the current (or last) connection
    std::uint64_t bytes = 0;     // their bytes
};

// The record the lock guards. Readers that show rows in an order sort them
// themselves: the map keeps none.
struct MarketStore {
    // Symbol text to the latest whole row received for it.
    RowTable rows_by_symbol;
    // The last after-hours list, in received order.
    std::vector<AhRow> after_hours;
    // True exactly while a feed connection is up; written only by the feed client.
    bool connected = false;
    // Most rows the eight symbol tabs show.
    std::size_t max_rows = 0;
    ViewState view;
    // When the last snapshot, update or after-hours list was applied; a ping
    // says only that the server is alive, not that the prices are fresh.
    std::optional<SteadyTime> market_updated;
    FeedStatus feed;
    // The newest market events, found by message application in updates.
    EventRing events;
};

// Exclusive access to the store's fields for as long as it lives.
class StoreLock {
public:
    StoreLock(std::mutex& mutex, MarketStore& store) : guard_(mutex), store_(&store) {}
    MarketStore& operator*() const { return *store_; }
    MarketStore* operator->() const { return store_; }

private:
    std::unique_lock<std::mutex> guard_;
    MarketStore* store_;
};

// The store shared between the UI loop and the feed task. Every access goes
// through lock(); nobody holds it while waiting for the network, a timer or the
// terminal.
class SharedStore {
public:
    explicit SharedStore(std::size_t max_rows) { store_.max_rows = max_rows; }
    SharedStore(const SharedStore&) = delete;
    SharedStore& operator=(const SharedStore&) = delete;

    StoreLock lock() { return StoreLock(mutex_, store_); }

    // The symbol rows as they stand, for their one writer (the MessageApplier)
    // to read without the lock: nothing else writes them, and everyone else
    // only reads them, under the lock. Anyone but that writer uses lock().
    const auto& rows_for_writer() const { return store_.rows_by_symbol; }

private:
    std::mutex mutex_;
    MarketStore store_;
};

using StoreHandle = std::shared_ptr<SharedStore>;

inline StoreHandle make_store(std::size_t max_rows) { return std::make_shared<SharedStore>(max_rows); }

// Sets the connection flag under the lock: the feed clients' only direct write.
inline void set_connected(SharedStore& store, bool connected) { store.lock()->connected = connected; }

// Updates with at least this many rows are staged beside the store and swapped
// in; smaller ones are moved in under the lock, which costs less in all.
inline constexpr std::size_t STAGED_UPDATE_MIN_ROWS = 10'000;

// Applies feed texts to one store; the only writer of its rows. It decodes
// each text outside the lock, then applies the whole message under it: a
// snapshot replaces every symbol row, an update inserts or replaces whole rows,
// an after-hours list replaces the last one; the same hold sets
// market_updated and the feed status's message counts. An update also
// records the market events of the rows it replaces (market/events.hpp),
// found where each replaced row is looked up anyway. Undecodable texts
// (invalid UTF-8 included) and pings change nothing and lock nothing: they
// are counted, and their count shows with the next message applied. The
// caller cannot tell success from failure. Every row's search form of its name
// (market/search_name.hpp) is made after decoding, before the lock.
//
// A snapshot's rows are moved into a staging table before the lock is taken;
// under the lock the two tables only trade places, and the previous rows are
// freed after it is released. An update of STAGED_UPDATE_MIN_ROWS rows or
// more is staged the same way, on a copy of the store's rows: moving a huge
// update in under the lock would hold the UI for as long as that takes (half
// a second for 250,000 rows).
//
// What it keeps between texts is bounded: its decoder's parser (see
// DECODER_RETAINED_CAPACITY), and the table a snapshot replaced, emptied, for
// the next snapshot, only while that table is no larger than the store's own
// (a refresh of the same universe then neither allocates nor rehashes).
// After a text larger than DECODER_RETAINED_CAPACITY or a snapshot, it hands
// the memory freed back to the system (malloc_trim with glibc, whose arenas
// otherwise keep it).
//
// Not thread-safe: one applier per feed, used by one thread at a time.
class MessageApplier {
public:
    explicit MessageApplier(SharedStore& store) : store_(&store) {}

    // Applies one text; the text's memory is released as soon as it is parsed.
    // Texts that do not decode (invalid UTF-8 included) change nothing. An
    // allocation failure costs only this text: the store keeps what it had.
    void apply(std::string text);

    // Starts counting messages afresh, for a new connection.
    void restart_count() { received_ = {}; }

    // The emptied table kept for the next snapshot (for checking its bound).
    const RowTable& staging() const { return staging_; }
    const Decoder& decoder() const { return decoder_; }

private:
    // Messages and bytes received since restart_count().
    struct Received {
        std::uint64_t messages = 0;
        std::uint64_t bytes = 0;
    };

    // apply() without its guard against an allocation failure.
    void apply_unguarded(std::string text);

    // What every message applied writes besides its rows.
    void note_applied(MarketStore& store, SteadyTime now) const;

    SharedStore* store_;
    Decoder decoder_;
    UpperCaser upper_;
    RowTable staging_;
    Received received_;
    EventRing staged_events_;  // a staged update's events, until they join the store's
};

// A snapshot's work before the lock: empties `table` (keeping its capacity
// unless that is too small or over four times too large for the rows) and
// moves every row in under a copy of its symbol, a later row for a symbol
// replacing an earlier one.
void stage_snapshot(RowTable& table, std::vector<SymbolRow>&& rows);

// A snapshot's work under the lock: the staged table becomes the store's rows,
// and `table` receives the previous ones, to be emptied once the lock is gone.
void commit_snapshot(MarketStore& store, RowTable& table);

// Applies one decoded message to the store in one go, with the same result as
// MessageApplier::apply (a Ping changes nothing). The caller holds the store's lock,
// or owns a MarketStore no one else can reach (tests). An update's market
// events are stamped with `received` (now when not given); a snapshot and an
// after-hours list record none.
void apply_decoded(MarketStore& store, WsMessage&& message, std::chrono::system_clock::time_point received);
void apply_decoded(MarketStore& store, WsMessage&& message);

}  // namespace scanner::market
