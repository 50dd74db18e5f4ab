// The market summary's per-row work, for the views layer's own walks over the
// rows: summarize_market feeds it every row, and the tab window's walk feeds it
// the same rows on its way, so that a frame passes over the rows once. Inline
// because it runs once per row on each frame.
#pragma once

#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/schema.hpp"
#include "market/sector_head.hpp"
#include "views/summary.hpp"

namespace scanner::views::detail {

// Adds an entry with key `key` to `top`, which holds the first SUMMARY_TOP_N
// entries of a stable largest-first order of everything offered so far. An
// entry goes before the first held one with a smaller key, so among equal keys
// the one offered first stays ahead: the same result as sorting the whole list
// stably and keeping its head, without sorting it. The entry is made by `make`
// only once it is kept, so that the common case reads the key alone and not
// the symbol text further along the row.
template <class Entry, class Key, class KeyOf, class Make>
void offer_top(std::vector<Entry>& top, Key key, KeyOf key_of, Make make) {
    if (top.size() >= SUMMARY_TOP_N && !(key_of(top.back()) < key)) return;  // the common case
    const auto place =
        std::find_if(top.begin(), top.end(), [&](const Entry& held) { return key_of(held) < key; });
    top.insert(place, make());
    if (top.size() > SUMMARY_TOP_N) top.pop_back();
}

// The head of a sector as three words and its length: compared with a few
// loads, read straight from the row rather than from the sector's text.
struct HeadWords {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    std::uint8_t size = 0;  // market::SectorHead::size

    friend bool operator==(const HeadWords&, const HeadWords&) = default;
};
static_assert(market::SectorHead::BYTES == 3 * sizeof(std::uint64_t));

inline HeadWords words_of(const market::SectorHead& head) {
    HeadWords words;
    std::memcpy(&words.first, head.bytes.data(), 8);
    std::memcpy(&words.second, head.bytes.data() + 8, 8);
    std::memcpy(&words.third, head.bytes.data() + 16, 8);
    words.size = head.size;
    return words;
}

// The chg values of one sector, summed in the order met.
struct SectorGroup {
    std::string_view sector;
    HeadWords head{};  // the sector's first bytes, zero-padded
    double sum = 0.0;
    std::size_t count = 0;
};

// Sector texts to their groups, in the order first met. A market has a dozen
// or so sectors: they are found through a small open-addressed table keyed by
// a hash of the head, without touching the sector texts; a hash index on the
// texts takes over should there ever be many. A sector no longer than its head
// is told apart by its length and head alone, both held in the row.
class SectorGroups {
public:
    SectorGroups() { slots_.fill(EMPTY); }

    void add(const std::string& sector, const HeadWords& head, double chg) {
        SectorGroup& group = find_or_add(sector, head);
        group.sum += chg;
        ++group.count;
    }
    const std::vector<SectorGroup>& groups() const { return groups_; }

private:
    static constexpr std::size_t SLOT_COUNT = 64;
    static constexpr std::size_t SMALL_LIMIT = SLOT_COUNT / 2;  // keeps probe runs short
    static constexpr std::uint8_t EMPTY = 0xff;

    static std::size_t slot_of(const HeadWords& head) {
        const std::uint64_t mixed = (head.first * 0x9e3779b97f4a7c15u) ^ (head.second * 0xc2b2ae3d27d4eb4fu) ^
                                    (head.third * 0x165667b19e3779f9u) ^ head.size;
        return static_cast<std::size_t>((mixed * 0xff51afd7ed558ccdu) >> 58);  // 64 slots
    }

    bool same_sector(const SectorGroup& group, const std::string& sector, const HeadWords& head) const {
        // Length and head decide for every sector no longer than the head;
        // only a longer one is compared as text.
        return group.head == head && (head.size != market::SectorHead::LONGER || group.sector == sector);
    }

    SectorGroup& find_or_add(const std::string& sector, const HeadWords& head) {
        if (groups_.size() <= SMALL_LIMIT) {
            std::size_t slot = slot_of(head);
            for (; slots_[slot] != EMPTY; slot = (slot + 1) % SLOT_COUNT) {
                SectorGroup& group = groups_[slots_[slot]];
                if (same_sector(group, sector, head)) return group;
            }
            if (groups_.size() < SMALL_LIMIT) {
                slots_[slot] = static_cast<std::uint8_t>(groups_.size());
                groups_.push_back({sector, head, 0.0, 0});
                return groups_.back();
            }
            for (std::size_t i = 0; i < groups_.size(); ++i) index_.emplace(groups_[i].sector, i);
        } else if (const auto found = index_.find(sector); found != index_.end()) {
            return groups_[found->second];
        }
        index_.emplace(sector, groups_.size());
        groups_.push_back({sector, head, 0.0, 0});
        return groups_.back();
    }

    std::array<std::uint8_t, SLOT_COUNT> slots_{};
    std::vector<SectorGroup> groups_;
    boost::unordered_flat_map<std::string_view, std::size_t> index_;
};

// The summary of the rows offered so far, in the order offered.
class SummaryWalk {
public:
    void add(const market::SymbolRow& row) {
        if (row.last > 0.0) {
            ++summary_.symbol_count;
            offer_top(
                summary_.dollar_leaders, row.dvol, [](const DollarLeader& leader) { return leader.dvol; },
                [&row] {
                    return DollarLeader{row.sym, row.dvol};
                });
        }
        if (row.chg) {
            if (*row.chg > 0.0) ++summary_.gainers;
            if (*row.chg < 0.0) ++summary_.losers;
            add_to_sector(row, *row.chg);
        }
        if (row.hodc != 0) {
            ++summary_.hod_break_count;
            offer_top(
                summary_.top_hod, row.hodc, [](const HodLeader& leader) { return leader.hodc; },
                [&row] {
                    return HodLeader{row.sym, row.hodc};
                });
        }
    }

    MarketSummary finish() {
        const std::size_t moved = summary_.gainers + summary_.losers;
        summary_.unchanged = moved > summary_.symbol_count ? 0 : summary_.symbol_count - moved;
        summary_.top_sectors = top_sectors();
        return std::move(summary_);
    }

private:
    void add_to_sector(const market::SymbolRow& row, double chg) {
        const market::SectorHead& head = row.sector_head;
        // The head, held with the row's numbers, tells whether there is a
        // sector without reading the sector field itself. A row put into a
        // store by other means than message application has none: make it.
        if (head.filled) {
            if (head.present) sectors_.add(*row.sector, words_of(head), chg);
        } else if (row.sector) {
            sectors_.add(*row.sector, words_of(market::sector_head_of(*row.sector)), chg);
        }
    }

    std::vector<SectorMove> top_sectors() const {
        std::vector<SectorMove> moves;
        moves.reserve(sectors_.groups().size());
        for (const SectorGroup& group : sectors_.groups()) {
            moves.push_back({group.sector, group.sum / static_cast<double>(group.count)});
        }
        std::stable_sort(moves.begin(), moves.end(), [](const SectorMove& a, const SectorMove& b) {
            return std::abs(a.average_chg) > std::abs(b.average_chg);
        });
        if (moves.size() > SUMMARY_TOP_N) moves.resize(SUMMARY_TOP_N);
        return moves;
    }

    MarketSummary summary_;
    SectorGroups sectors_;
};

}  // namespace scanner::views::detail
