// The store's symbol rows: the latest row of each symbol, found by its symbol,
// laid out for walks over every row.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/events.hpp"
#include "market/schema.hpp"

namespace scanner::market {

// The sector group of a row that counts toward none (no chg or no sector).
inline constexpr std::uint32_t NO_SECTOR_GROUP = std::numeric_limits<std::uint32_t>::max();

// The numbers of one row that walks over every row read (the header's summary,
// the tabs' filters and sort keys), in one cache line, so that a walk streams
// 64 bytes a row instead of the whole row.
struct alignas(64) RowNumbers {
    double last = 0.0;
    double dvol = 0.0;
    double chg = 0.0;  // 0.0 when the row has none
    double gap = 0.0;  // 0.0 when the row has none
    std::int64_t vol = 0;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;
    std::uint32_t hodc = 0;
    // The row's sector as a small number (RowTable::sector_text gives it back)
    // when the row has both a sector and a chg, else NO_SECTOR_GROUP: the
    // header averages chg by sector over exactly those rows.
    std::uint32_t sector_group = NO_SECTOR_GROUP;
};
static_assert(sizeof(RowNumbers) == 64);

// The numbers of `row`, its sector group left at NO_SECTOR_GROUP.
RowNumbers numbers_of(const SymbolRow& row);

// The numbers of one row that RowNumbers has no room for and only an order
// the user chose reads (by the table's RVol or HOD column), kept in an array
// of their own beside the numbers, so that such a walk streams 16 bytes a
// row too instead of reading the whole row.
struct SideNumbers {
    double rvol = 0.0;  // 0.0 when the row has none
    double hod = 0.0;
};

// The side numbers of `row`.
SideNumbers side_numbers_of(const SymbolRow& row);

// Symbol text to the latest whole row received for it. Rows sit in one array
// in the order their symbols first came (a later row for a symbol takes the
// earlier one's place), with their numbers in a second array beside them (and
// the few numbers those have no room for in a third) and an index by symbol. Sectors are numbered by their
// text, so grouping rows by sector compares numbers; a number no row uses any more is given to the next new
// sector, so hostile feeds cannot grow the sector list past the rows.
class RowTable {
public:
    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }

    // Every row, and every row's numbers at the same index.
    std::span<const SymbolRow> rows() const noexcept { return rows_; }
    std::span<const RowNumbers> numbers() const noexcept { return numbers_; }
    std::span<const SideNumbers> side_numbers() const noexcept { return side_numbers_; }
    auto begin() const noexcept { return rows_.begin(); }
    auto end() const noexcept { return rows_.end(); }

    // The row of `sym`, or nullptr.
    const SymbolRow* find(std::string_view sym) const;
    bool contains(std::string_view sym) const { return find(sym) != nullptr; }
    // The row of `sym`; throws std::out_of_range when there is none.
    const SymbolRow& at(std::string_view sym) const;

    // Puts `row` in under its sym, replacing a row held for that sym whole.
    void insert_or_assign(SymbolRow row);
    // Puts every row in, in order, as insert_or_assign one at a time would.
    // A row whose symbol is held is copied over the held row, keeping the
    // memory of both; a row new to the table is moved in. The rows held are
    // looked up and fetched into the cache for the whole batch first, so that
    // their cache misses overlap instead of coming one after another. With
    // `events`, each row that replaces a held one is first compared with it
    // and its market events are recorded (market/events.hpp).
    void insert_or_assign_all(std::span<SymbolRow> rows, const EventCapture* events = nullptr);

    // Removes every row, keeping the memory for as many.
    void clear() noexcept;
    // Makes room for `count` rows without growing.
    void reserve(std::size_t count);
    // Rows held without growing.
    std::size_t capacity() const noexcept { return rows_.capacity(); }

    // The text of a sector group (RowNumbers::sector_group), and one more than
    // the largest group number in use, for arrays indexed by it.
    std::string_view sector_text(std::uint32_t group) const { return sectors_[group].text; }
    std::size_t sector_group_bound() const noexcept { return sectors_.size(); }

    void swap(RowTable& other) noexcept;

    // The same symbols with equal rows, in any order.
    friend bool operator==(const RowTable& a, const RowTable& b);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <class Value>
    using TextMap = boost::unordered_flat_map<std::string, Value, TextHash, std::equal_to<>>;

    // The index by symbol holds no text: an entry is the symbol's hash and
    // its row's position, eight bytes, and a lookup compares the symbol with
    // the row's own. So the index of a whole market stays small enough for
    // the cache (a fifth of a table of strings), and an update's lookup reads
    // the held row it is about to write anyway.
    struct IndexEntry {
        std::uint32_t hash;
        std::uint32_t position;
    };
    // What a lookup holds: the symbol, its hash and the rows to compare with.
    struct SymbolProbe {
        std::string_view sym;
        std::uint32_t hash;
        const SymbolRow* rows;
    };
    struct IndexHash {
        using is_transparent = void;
        std::size_t operator()(IndexEntry entry) const noexcept { return entry.hash; }
        std::size_t operator()(const SymbolProbe& probe) const noexcept { return probe.hash; }
    };
    struct IndexEqual {
        using is_transparent = void;
        // Two entries are one symbol exactly when they name one row.
        bool operator()(IndexEntry a, IndexEntry b) const noexcept { return a.position == b.position; }
        bool operator()(const SymbolProbe& probe, IndexEntry entry) const noexcept {
            return probe.hash == entry.hash && probe.rows[entry.position].sym == probe.sym;
        }
        bool operator()(IndexEntry entry, const SymbolProbe& probe) const noexcept {
            return (*this)(probe, entry);
        }
    };
    using SymbolIndex = boost::unordered_flat_set<IndexEntry, IndexHash, IndexEqual>;

    SymbolProbe probe_for(std::string_view sym) const noexcept {
        return {sym, static_cast<std::uint32_t>(std::hash<std::string_view>{}(sym)), rows_.data()};
    }
    // The position of the row of `probe`'s symbol, or NO_POSITION.
    static constexpr std::uint32_t NO_POSITION = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t position_of(const SymbolProbe& probe) const {
        const auto found = index_.find(probe);
        return found == index_.end() ? NO_POSITION : found->position;
    }

    struct Sector {
        std::string text;
        std::size_t rows = 0;  // rows in the group; 0 for a free number
    };

    void assign_at(std::uint32_t position, const SymbolRow& row);
    std::uint32_t join_sector_group(const SymbolRow& row);
    void leave_sector_group(std::uint32_t group);

    std::vector<SymbolRow> rows_;
    std::vector<RowNumbers> numbers_;
    std::vector<SideNumbers> side_numbers_;
    SymbolIndex index_;  // sym to its index in rows_
    std::vector<Sector> sectors_;
    TextMap<std::uint32_t> sector_groups_;  // sector text to its group
    std::vector<std::uint32_t> free_groups_;
};

}  // namespace scanner::market
