#include "views/summary.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <cstring>

namespace scanner::views {
namespace {

// Adds `entry` to `top`, which holds the first SUMMARY_TOP_N entries of a
// stable largest-first order of everything offered so far. An entry goes
// before the first held one with a smaller key, so among equal keys the one
// offered first stays ahead: the same result as sorting the whole list
// stably and keeping its head, without sorting it.
template <class Entry, class KeyOf>
void offer_top(std::vector<Entry>& top, const Entry& entry, KeyOf key_of) {
    const auto key = key_of(entry);
    if (top.size() >= SUMMARY_TOP_N && !(key_of(top.back()) < key)) return;  // the common case
    const auto place =
        std::find_if(top.begin(), top.end(), [&](const Entry& held) { return key_of(held) < key; });
    top.insert(place, entry);
    if (top.size() > SUMMARY_TOP_N) top.pop_back();
}

// The chg values of one sector, summed in the order met.
struct SectorGroup {
    std::string_view sector;
    std::uint64_t head = 0;  // the sector's first eight bytes, zero-padded: a quick mismatch test
    double sum = 0.0;
    std::size_t count = 0;
};

std::uint64_t head_of(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), std::min(text.size(), sizeof head));
    return head;
}

// Sector texts to their groups, in the order first met. A market has a dozen
// or so sectors: a short linear scan beats hashing every row's text; a hash
// index takes over should there ever be many.
class SectorGroups {
public:
    void add(std::string_view sector, double chg) {
        SectorGroup& group = find_or_add(sector);
        group.sum += chg;
        ++group.count;
    }
    const std::vector<SectorGroup>& groups() const { return groups_; }

private:
    static constexpr std::size_t LINEAR_LIMIT = 32;

    SectorGroup& find_or_add(std::string_view sector) {
        const std::uint64_t head = head_of(sector);
        if (groups_.size() <= LINEAR_LIMIT) {
            for (SectorGroup& group : groups_) {
                if (group.head == head && group.sector == sector) return group;
            }
            if (groups_.size() == LINEAR_LIMIT) {
                for (std::size_t i = 0; i < groups_.size(); ++i) index_.emplace(groups_[i].sector, i);
            }
        } else if (const auto found = index_.find(sector); found != index_.end()) {
            return groups_[found->second];
        }
        if (groups_.size() >= LINEAR_LIMIT) index_.emplace(sector, groups_.size());
        groups_.push_back({sector, head, 0.0, 0});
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
            offer_top(summary.dollar_leaders, DollarLeader{row.sym, row.dvol},
                      [](const DollarLeader& leader) { return leader.dvol; });
        }
        if (row.chg) {
            if (*row.chg > 0.0) ++summary.gainers;
            if (*row.chg < 0.0) ++summary.losers;
            if (row.sector) sectors.add(*row.sector, *row.chg);
        }
        if (row.hodc != 0) {
            ++summary.hod_break_count;
            offer_top(summary.top_hod, HodLeader{row.sym, row.hodc},
                      [](const HodLeader& leader) { return leader.hodc; });
        }
    }
    const std::size_t moved = summary.gainers + summary.losers;
    summary.unchanged = moved > summary.symbol_count ? 0 : summary.symbol_count - moved;
    summary.top_sectors = top_sectors(sectors);
    return summary;
}

}  // namespace scanner::views
