/*
 * Builds a seeded table of symbols and moves it on by random trades. The constructor fills rows_
 * and quotes_ in step, so one index means the same symbol in both; advance() picks random indices,
 * has trade() change each row from its quote, and copies out the results, while after_hours()
 * samples rows without changing them. They all draw from the one generator, so the number and
 * order of draws and calls decide every later value, and adding a draw anywhere shifts what
 * follows.
 */
#include "sim/universe.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

namespace scanner::sim {
namespace {

constexpr std::array<std::string_view, 11> SECTORS = {
    "Technology",
    "Healthcare",
    "Energy",
    "Financials",
    "Communication Services",
    "Consumer Discretionary",
    "Industrials",
    "Real Estate",
    "Utilities",
    "Materials",
    "Consumer Staples",
};

// Name parts: plenty of non-ASCII letters and a few wide (East Asian) names,
// because names are shown and searched as UTF-8.
constexpr std::array<std::string_view, 32> NAME_HEADS = {
    "Société", "Nestlé",  "Müller",   "Ørsted", "Zürich",  "Crédit",     "Björk",    "São Paulo",
    "Acme",    "Pacific", "Northern", "Summit", "Quantum", "Blue Ridge", "Harbor",   "Sterling",
    "Évora",   "Łódź",    "Ångström", "Café",   "Global",  "Vertex",     "Meridian", "Atlas",
    "O'Brien", "Granite", "Helios",   "Nordic", "Cascade", "Pinnacle",   "Redwood",  "Silverline",
};
constexpr std::array<std::string_view, 16> NAME_TAILS = {
    "Générale", "AG",    "Inc.",   "Corp.",  "Holdings", "Technologies", "plc", "S.A.",
    "& Co.",    "Group", "Energy", "Pharma", "Bancorp",  "Systems",      "A/S", "Therapeutics",
};
constexpr std::array<std::string_view, 6> WIDE_NAMES = {
    "トヨタ自動車", "中国石油", "삼성전자", "ソニーグループ", "腾讯控股", "Nestlé S.A. (ネスレ)",
};
// Each would recolour, clear or retitle a terminal if printed raw.
constexpr std::array<std::string_view, 4> HOSTILE_NAMES = {
    "Evil \x1b[2J\x1b[H Corp",
    "Red \x1b[31mAlert\x1b[0m Inc.",
    "Title \x1b]0;pwned\x07 Ltd",
    "C1 \xc2\x9b"
    "6n AG",
};

// Shapes the raw generator output by hand because the standard leaves the algorithms of its
// distribution classes to each library. It holds a reference, so successive Draw objects over one
// generator continue a single sequence.
class Draw {
public:
    explicit Draw(std::mt19937_64& random) : random_(random) {}
    // Uniform in [0, 1), from 53 random bits: the same on every standard library.
    double unit() { return static_cast<double>(random_() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * unit(); }
    // Spreads values evenly over ratios: between 0.1 and 10, half fall below 1. Both bounds must
    // be positive.
    double log_uniform(double low, double high) { return std::exp(uniform(std::log(low), std::log(high))); }
    // The result is below bound because unit() is below 1. A bound of 0 gives 0, which is no valid
    // index, so callers must rule out empty ranges.
    std::size_t below(std::size_t bound) {
        return static_cast<std::size_t>(unit() * static_cast<double>(bound));
    }
    bool chance(double probability) { return unit() < probability; }
    double normal() {
        // Box-Muller transform; flipping the range keeps zero away from the logarithm.
        const double u1 = 1.0 - unit();  // (0, 1]
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * unit());
    }

private:
    std::mt19937_64& random_;
};

std::string make_ticker(Draw& draw) {
    std::string ticker;
    // All five lengths are equally likely, so one-letter tickers collide often in a large universe
    // and the constructor draws again.
    const std::size_t length = 1 + draw.below(5);
    for (std::size_t i = 0; i < length; ++i) ticker += static_cast<char>('A' + draw.below(26));
    if (draw.chance(0.04)) {
        ticker += draw.chance(0.5) ? '.' : '-';
        ticker += static_cast<char>('A' + draw.below(2));
    }
    return ticker;
}

std::string make_name(Draw& draw, bool hostile_text) {
    // With hostile_text off the chance is not even drawn, so the same seed gives different
    // universes with the flag on and off.
    if (hostile_text && draw.chance(0.01))
        return std::string(HOSTILE_NAMES[draw.below(HOSTILE_NAMES.size())]);
    if (draw.chance(0.02)) return std::string(WIDE_NAMES[draw.below(WIDE_NAMES.size())]);
    std::string name(NAME_HEADS[draw.below(NAME_HEADS.size())]);
    name += ' ';
    name += NAME_TAILS[draw.below(NAME_TAILS.size())];
    return name;
}

// Prices move in cents, or in hundredths of a cent below one dollar.
double round_price(double price) {
    // 12.346 becomes 12.35, while 0.12344 becomes 0.1234. Anything positive but under 0.00005
    // becomes zero, hence the floor in trade().
    const double tick = price < 1.0 ? 10000.0 : 100.0;
    return std::round(price * tick) / tick;
}

double round_percent(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace

Universe::Universe(std::size_t symbols, std::uint64_t seed, bool hostile_text) : random_(seed) {
    // The loop below ends only when it has this many distinct tickers. One to five letters give
    // 12,356,630 without suffixes, so the clamp leaves ample room.
    symbols = std::min(symbols, MAX_UNIVERSE);
    Draw draw(random_);
    std::unordered_set<std::string> tickers;
    rows_.reserve(symbols);
    quotes_.reserve(symbols);
    while (rows_.size() < symbols) {
        std::string ticker = make_ticker(draw);
        // A duplicate uses up draws but adds no row. insert() copies the ticker, so it can still
        // be moved into the row later.
        if (!tickers.insert(ticker).second) continue;

        Quote quote;
        quote.prev_close = round_price(draw.log_uniform(0.05, 4000.0));
        quote.volatility = draw.uniform(0.0005, 0.004) * (quote.prev_close < 5.0 ? 3.0 : 1.0);
        quote.avg_volume = draw.log_uniform(5e3, 8e7);
        // The divisor is the number of trades in an average day. The lowest volume, 5,000 shares
        // over 20,000 trades, would give 0.25, so it is raised to one share.
        quote.trade_size = std::max(1.0, quote.avg_volume / draw.uniform(2e3, 2e4));

        market::SymbolRow row;
        row.sym = std::move(ticker);
        if (!draw.chance(0.03)) row.name = make_name(draw, hostile_text);
        const double open = round_price(quote.prev_close * (1.0 + 0.03 * draw.normal()));
        // An unpriced symbol is marked by a last price of 0 and has no volume, change, gap or
        // relative volume set here; its high of day is still the open.
        const bool unpriced = draw.chance(0.03);
        row.last = unpriced ? 0.0 : round_price(open * (1.0 + 0.01 * draw.normal()));
        row.hod = std::max(row.last, open);
        row.hodc = unpriced ? 0 : static_cast<std::uint32_t>(draw.below(12));
        row.vol = unpriced ? 0 : static_cast<std::int64_t>(quote.avg_volume * draw.uniform(0.01, 0.3));
        row.dvol = static_cast<double>(row.vol) * row.last;
        row.tc = static_cast<std::int64_t>(static_cast<double>(row.vol) / quote.trade_size);
        row.vpm = row.vol / minutes_open_;
        if (!unpriced) {
            row.chg = round_percent((row.last / quote.prev_close - 1.0) * 100.0);
            row.gap = round_percent((open / quote.prev_close - 1.0) * 100.0);
            // Compares volume with what 30 of the day's 390 minutes would bring: for an average of
            // 3,900,000 that is 300,000, so 600,000 shares give 2.0. The 30 must match the initial
            // minutes_open_.
            row.rvol = round_percent(static_cast<double>(row.vol) / (quote.avg_volume * 30.0 / 390.0));
        }
        if (!draw.chance(0.1)) {
            row.share_float = static_cast<std::int64_t>(draw.log_uniform(1e6, 1.5e10));
            row.mcap = std::round(static_cast<double>(*row.share_float) * quote.prev_close);
        }
        if (!draw.chance(0.05)) row.sector = std::string(SECTORS[draw.below(SECTORS.size())]);

        rows_.push_back(std::move(row));
        quotes_.push_back(quote);
    }
}

void Universe::trade(std::size_t index) {
    Draw draw(random_);
    market::SymbolRow& row = rows_[index];
    const Quote& quote = quotes_[index];
    // Returns before drawing anything, yet advance() still reports the unchanged row and counts
    // the trade.
    if (row.last <= 0.0) return;  // unpriced symbols stay unpriced

    // A slight upward drift makes new highs of day common enough to watch.
    const double move = quote.volatility * (draw.normal() + 0.05);
    // The exponential keeps the price positive. A move under half a tick rounds away: 10.00 times
    // 1.0004 stays 10.00, though volume still grows.
    row.last = std::max(round_price(row.last * std::exp(move)), 0.0001);
    // Matching the high is not a new high; only a price above it counts.
    if (row.last > row.hod) {
        row.hod = row.last;
        ++row.hodc;
    }
    // Rounding up gives at least one share, so volume grows on every trade.
    const auto shares = static_cast<std::int64_t>(std::ceil(quote.trade_size * draw.log_uniform(0.1, 10.0)));
    row.vol += shares;
    // Each trade adds at its own price, so after the first trades this is no longer volume times
    // the last price.
    row.dvol += static_cast<double>(shares) * row.last;
    row.tc += 1;
    row.vpm = row.vol / minutes_open_;
    row.chg = round_percent((row.last / quote.prev_close - 1.0) * 100.0);
    row.rvol = round_percent(static_cast<double>(row.vol) /
                             (quote.avg_volume * static_cast<double>(minutes_open_) / 390.0));
}

std::vector<market::SymbolRow> Universe::advance(std::size_t count) {
    std::vector<market::SymbolRow> changed;
    // There is no index to pick in an empty universe, and its trade count stays at zero.
    if (rows_.empty()) return changed;
    changed.reserve(count);
    Draw draw(random_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = draw.below(rows_.size());
        trade(index);
        // Copied right after the trade, so a symbol picked twice appears once in each state.
        changed.push_back(rows_[index]);
    }
    // One simulated trading minute passes every 20,000 trades, up to a full day.
    trades_ += count;
    // 50,000 trades give minute 32, and 7,200,000 reach the cap. The step comes after the loop, so
    // a whole batch uses the old minute, and rows that do not trade keep rates worked out from an
    // earlier one.
    minutes_open_ = std::min<std::int64_t>(390, 30 + static_cast<std::int64_t>(trades_ / 20'000));
    return changed;
}

std::vector<market::AhRow> Universe::after_hours(std::size_t count) {
    Draw draw(random_);
    std::vector<market::AhRow> list;
    // The index only limits the number of tries; each row is picked at random. Asking for 20
    // collects up to 80 candidates to choose the best from, and a universe with no priced symbols
    // ends with an empty list.
    for (std::size_t i = 0; i < rows_.size() && list.size() < count * 4; ++i) {
        const market::SymbolRow& row = rows_[draw.below(rows_.size())];
        if (row.last <= 0.0) continue;
        market::AhRow ah;
        ah.sym = row.sym;
        ah.name = row.name;
        ah.prev = row.last;
        // About 85 in 100 moves are gains, so among 80 candidates some 68 rise and the cut to 20
        // normally drops the falls; a small universe may keep some.
        ah.chg = round_percent(draw.log_uniform(0.5, 60.0) * (draw.chance(0.85) ? 1.0 : -1.0));
        ah.last = round_price(row.last * (1.0 + ah.chg / 100.0));
        ah.vol = static_cast<std::int64_t>(draw.log_uniform(1e3, 2e6));
        ah.dvol = static_cast<double>(ah.vol) * ah.last;
        list.push_back(std::move(ah));
    }
    // Equal changes stay in the order drawn.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.chg > b.chg; });
    if (list.size() > count) list.resize(count);
    return list;
}

}  // namespace scanner::sim
