#include "market/row_table.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "market/detail/reused_text.hpp"

namespace scanner::market {

// A missing chg or gap becomes 0 here. The sector group is left to the caller, because joining one
// changes the table's counts.
RowNumbers numbers_of(const SymbolRow& row) {
    return {
        .last = row.last,
        .dvol = row.dvol,
        .chg = row.chg.value_or(0.0),
        .gap = row.gap.value_or(0.0),
        .vol = row.vol,
        .tc = row.tc,
        .vpm = row.vpm,
        .hodc = row.hodc,
    };
}

SideNumbers side_numbers_of(const SymbolRow& row) { return {.rvol = row.rvol.value_or(0.0), .hod = row.hod}; }

// The pointer leads into rows_, so adding a new symbol may invalidate it.
const SymbolRow* RowTable::find(std::string_view sym) const {
    const std::uint32_t position = position_of(probe_for(sym));
    return position == NO_POSITION ? nullptr : &rows_[position];
}

const SymbolRow& RowTable::at(std::string_view sym) const {
    const SymbolRow* row = find(sym);
    if (row == nullptr) throw std::out_of_range("no row for this symbol");
    return *row;
}

void RowTable::insert_or_assign(SymbolRow row) {
    const SymbolProbe probe = probe_for(row.sym);
    if (const std::uint32_t held = position_of(probe); held != NO_POSITION) {
        assign_at(held, row);
        return;
    }
    index_.insert(IndexEntry{probe.hash, static_cast<std::uint32_t>(rows_.size())});
    RowNumbers numbers = numbers_of(row);
    numbers.sector_group = join_sector_group(row);
    side_numbers_.push_back(side_numbers_of(row));
    rows_.push_back(std::move(row));
    numbers_.push_back(numbers);
}

void RowTable::assign_at(std::uint32_t position, const SymbolRow& row) {
    RowNumbers numbers = numbers_of(row);
    // Joining before leaving keeps a group that the row stays in.
    numbers.sector_group = join_sector_group(row);
    leave_sector_group(numbers_[position].sector_group);
    // Copied into the memory the held row's strings have, while `row` keeps
    // its own for its caller to reuse: once both have grown to the texts the
    // feed sends, an update neither allocates nor frees (and never under the
    // store's lock).
    SymbolRow& held = rows_[position];
    held = row;
    if (held.name) release_excess(*held.name);
    if (held.sector) release_excess(*held.sector);
    release_excess(held.search_name.text);
    numbers_[position] = numbers;
    side_numbers_[position] = side_numbers_of(row);
}

void RowTable::insert_or_assign_all(std::span<SymbolRow> rows, const EventCapture* events) {
    // In chunks small enough for the fetched rows to stay in the cache.
    constexpr std::size_t CHUNK = 128;
    std::array<std::uint32_t, CHUNK> positions;
    for (std::size_t start = 0; start < rows.size(); start += CHUNK) {
        const std::span<SymbolRow> chunk = rows.subspan(start, std::min(CHUNK, rows.size() - start));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            positions[i] = position_of(probe_for(chunk[i].sym));
            if (positions[i] == NO_POSITION) continue;
            __builtin_prefetch(&numbers_[positions[i]], 1);
            __builtin_prefetch(&side_numbers_[positions[i]], 1);
            const char* held = reinterpret_cast<const char*>(&rows_[positions[i]]);
            for (std::size_t offset = 0; offset < sizeof(SymbolRow); offset += 64)
                __builtin_prefetch(held + offset, 1);
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // A symbol new to the table may come twice in one chunk:
            // insert_or_assign adds the first and replaces it with the second.
            if (positions[i] == NO_POSITION) {
                insert_or_assign(std::move(chunk[i]));
            } else {
                if (events != nullptr) {
                    // From the held row's numbers, not the row: they are what
                    // the walks read, and the row's rvol is a line of its own.
                    // A row whose three values are unchanged is passed over here.
                    const std::uint32_t held = positions[i];
                    const EventBasis before{numbers_[held].hodc, numbers_[held].chg,
                                            side_numbers_[held].rvol};
                    const EventBasis after = event_basis(chunk[i]);
                    if (after.hodc != before.hodc || after.chg != before.chg || after.rvol != before.rvol)
                        record_events(before, chunk[i], *events);
                }
                assign_at(positions[i], chunk[i]);
            }
        }
    }
}

std::uint32_t RowTable::join_sector_group(const SymbolRow& row) {
    if (!row.chg || !row.sector) return NO_SECTOR_GROUP;
    const auto found = sector_groups_.find(std::string_view(*row.sector));
    if (found != sector_groups_.end()) {
        ++sectors_[found->second].rows;
        return found->second;
    }
    std::uint32_t group = 0;
    if (free_groups_.empty()) {
        group = static_cast<std::uint32_t>(sectors_.size());
        sectors_.emplace_back();
    } else {
        group = free_groups_.back();
        free_groups_.pop_back();
    }
    // The group keeps its own copy of the text, by which leave_sector_group finds the map entry to
    // erase.
    sectors_[group] = {*row.sector, 1};
    sector_groups_.emplace(*row.sector, group);
    return group;
}

void RowTable::leave_sector_group(std::uint32_t group) {
    if (group == NO_SECTOR_GROUP || --sectors_[group].rows != 0) return;
    sector_groups_.erase(sectors_[group].text);
    // Swapping frees the memory, and must follow the erase that needs the text.
    std::string().swap(sectors_[group].text);
    free_groups_.push_back(group);
}

void RowTable::clear() noexcept {
    rows_.clear();
    numbers_.clear();
    side_numbers_.clear();
    index_.clear();
    sectors_.clear();
    sector_groups_.clear();
    free_groups_.clear();
}

void RowTable::reserve(std::size_t count) {
    rows_.reserve(count);
    numbers_.reserve(count);
    side_numbers_.reserve(count);
    index_.reserve(count);
}

void RowTable::swap(RowTable& other) noexcept {
    rows_.swap(other.rows_);
    numbers_.swap(other.numbers_);
    side_numbers_.swap(other.side_numbers_);
    index_.swap(other.index_);
    sectors_.swap(other.sectors_);
    sector_groups_.swap(other.sector_groups_);
    free_groups_.swap(other.free_groups_);
}

// Row order and group numbers, which depend on past writes, are ignored. Symbols are unique, so
// with equal sizes one direction is enough.
bool operator==(const RowTable& a, const RowTable& b) {
    if (a.size() != b.size()) return false;
    for (const SymbolRow& row : a.rows_) {
        const SymbolRow* other = b.find(row.sym);
        if (other == nullptr || !(*other == row)) return false;
    }
    return true;
}

}  // namespace scanner::market
