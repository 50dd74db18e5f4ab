#include "views/summary.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <cstring>
#include <string>

#include "market/sector_head.hpp"

namespace scanner::views {
namespace {

// Adds an entry with key `key` to `top`, which holds the first SUMMARY_TOP_N entries of a
// stable largest-first order of everything offered so far. An entry goes
// before the first held one with a smaller key, so among equal keys the one
// offered first stays ahead: the same result as sorting the whole list
// stably and keeping its head, without sorting it.
// The entry is made by `make` only once it is kept, so that the common case
// reads the key alone and not the symbol text further along the row.
template <class Entry, class Key, class KeyOf, class Make>
void offer_top(std::vector<Entry>& top, Key key, KeyOf key_of, Make make) {
    if (top.size() >= SUMMARY_TOP_N && !(key_of(top.back()) < key)) return;  // the common case
    const auto place =
        std::find_if(top.begin(), top.end(), [&](const Entry& held) { return key_of(held) < key; });
    top.insert(place, make());
    if (top.size() > SUMMARY_TOP_N) top.pop_back();
}

using market::SectorHead;

// The head of a sector as three words: compared with three loads, and read
// from the row itself rather than from the sector's text.
struct HeadWords {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    std::uint8_t size = 0;  // SectorHead::size

    friend bool operator==(const HeadWords&, const HeadWords&) = default;
};
static_assert(SectorHead::BYTES == 3 * sizeof(std::uint64_t));

HeadWords words_of(const SectorHead& head) {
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
// or so sectors: a short linear scan beats hashing every row's text; a hash
// index takes over should there ever be many. A sector no longer than its
// head is told apart by its length and head alone, both held in the row, so
// the walk over the rows does not touch the sector texts.
class SectorGroups {
public:
    // `head` is the row's sector head, made now when the row has none.
    void add(const std::string& sector, const SectorHead& head, double chg) {
        SectorGroup& group = find_or_add(sector, head.filled ? head : market::sector_head_of(sector));
        group.sum += chg;
        ++group.count;
    }
    const std::vector<SectorGroup>& groups() const { return groups_; }

private:
    static constexpr std::size_t LINEAR_LIMIT = 32;

    SectorGroup& find_or_add(const std::string& sector, const SectorHead& head) {
        const HeadWords words = words_of(head);
        if (groups_.size() <= LINEAR_LIMIT) {
            for (SectorGroup& group : groups_) {
                // Length and head decide for every sector no longer than the
                // head; only a longer one is compared as text.
                if (group.head == words && (words.size != SectorHead::LONGER || group.sector == sector)) {
                    return group;
                }
            }
            if (groups_.size() == LINEAR_LIMIT) {
                for (std::size_t i = 0; i < groups_.size(); ++i) index_.emplace(groups_[i].sector, i);
            }
        } else if (const auto found = index_.find(sector); found != index_.end()) {
            return groups_[found->second];
        }
        if (groups_.size() >= LINEAR_LIMIT) index_.emplace(sector, groups_.size());
        groups_.push_back({sector, words, 0.0, 0});
        return groups_.back();
    }

    std::vector<SectorGroup> groups_;
    boost::unordered_flat_map<std::string_view, std::size_t> index_;
};

std::vector<SectorMove> top_sectors(const SectorGroups& sectors) {
    std::vector<SectorMove> moves;
    moves.reserve(sectors.groups().size());
    for (const SectorGroup& group : sectors.groups()) {
        moves.push_back({group.sector, group.sum / static_cast<double>(group.count)});
    }
    std::stable_sort(moves.begin(), moves.end(), [](const SectorMove& a, const SectorMove& b) {
        return std::abs(a.average_chg) > std::abs(b.average_chg);
    });
    if (moves.size() > SUMMARY_TOP_N) moves.resize(SUMMARY_TOP_N);
    return moves;
}

}  // namespace

MarketSummary summarize_market(const market::MarketStore& store) {
    MarketSummary summary;
    SectorGroups sectors;
    for (const auto& [sym, row] : store.rows_by_symbol) {
        const bool priced = row.last > 0.0;
        if (priced) {
            ++summary.symbol_count;
            offer_top(
                summary.dollar_leaders, row.dvol, [](const DollarLeader& leader) { return leader.dvol; },
                [&row] {
                    return DollarLeader{row.sym, row.dvol};
                });
        }
        if (row.chg) {
            if (*row.chg > 0.0) ++summary.gainers;
            if (*row.chg < 0.0) ++summary.losers;
            // The head, held with the row's numbers, tells whether there is a
            // sector without reading the sector field itself.
            const bool has_sector = row.sector_head.filled ? row.sector_head.present : row.sector.has_value();
            if (has_sector) sectors.add(*row.sector, row.sector_head, *row.chg);
        }
        if (row.hodc != 0) {
            ++summary.hod_break_count;
            offer_top(
                summary.top_hod, row.hodc, [](const HodLeader& leader) { return leader.hodc; },
                [&row] {
                    return HodLeader{row.sym, row.hodc};
                });
        }
    }
    const std::size_t moved = summary.gainers + summary.losers;
    summary.unchanged = moved > summary.symbol_count ? 0 : summary.symbol_count - moved;
    summary.top_sectors = top_sectors(sectors);
    return summary;
}

}  // namespace scanner::views
