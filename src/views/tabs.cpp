#include "views/tabs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "text/saturating.hpp"
#include "views/detail/row_rules.hpp"
#include "views/detail/summary_walk.hpp"
#include "views/order.hpp"

namespace scanner::views {
namespace {

using market::AhRow;
using market::MarketStore;
using market::RowNumbers;
using market::SideNumbers;
using market::SymbolRow;
using text::saturating_add;

// The numbers passed along with an after-hours row, which has none of its own.
constexpr RowNumbers NO_NUMBERS{};
constexpr market::SideNumbers NO_SIDE_NUMBERS{};

constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

// The search of one list build: the query is upper-cased once; each row is
// compared through the search form of its name, made when it was applied.
class SearchMatcher {
public:
    explicit SearchMatcher(std::string_view search_text)
        : query_(market::to_upper_case(search_text)), query_bytes_(market::byte_set_of(query_)) {}

    // Whether there is a search at all.
    bool active() const { return !query_.empty(); }

    // Inlined into the walk: with no search a row costs one test, and most
    // rows lack some byte of the query: they are turned away by the row's own
    // byte set, without reading sym or the name's text.
    template <class Row>
    bool operator()(const Row& row) {
        if (query_.empty()) return true;
        const std::uint64_t held = row.search_name.byte_set;
        if (held != 0 && (held & query_bytes_) != query_bytes_) return false;
        return matches_text(row);
    }

private:
    template <class Row>
    [[gnu::noinline]] bool matches_text(const Row& row) {
        if (row.sym.find(query_) != std::string::npos) return true;
        if (!row.name) return false;
        std::string_view folded = row.search_name.text;
        // A row put into a store by other means than a MessageApplier (a test's
        // hand-built row) has no search form yet: make it now.
        if (folded.empty() && !row.name->empty()) folded = upper_.convert(market::searched_part(*row.name));
        return folded.find(query_) != std::string_view::npos;
    }

    std::string query_;
    std::uint64_t query_bytes_;
    market::UpperCaser upper_;
};

// Most rows a tab's list holds: max_rows for the symbol tabs, no limit for
// the after-hours list.
std::size_t list_limit(const MarketStore& store, const TabSpec& rules) {
    return rules.source == RowSource::Symbols ? store.max_rows : UNLIMITED;
}

// A summary walk that takes no rows: for the walks that only list a tab.
struct NoSummary {
    void add_rows(std::size_t, std::size_t) {}
};

template <class Summary>
constexpr bool takes_rows = !std::is_same_v<std::remove_cvref_t<Summary>, NoSummary>;

// Rows a walk hands to the summary at a time, then lists: few enough that
// their numbers are still in the first-level cache for the second pass.
constexpr std::size_t WALK_BLOCK_ROWS = 128;

// Which rows of its source a tab's list holds, before ordering: the tab's
// rule and a last price above zero for a symbol row, then the search for
// every row. The one filter of the row count, the window and the frame walk.
class RowFilter {
public:
    RowFilter(const MarketStore& store, const TabSpec& rules)
        : rule_(rules.rule), matches_(store.view.search_text) {}

    // Whether there is a search at all.
    bool searching() const { return matches_.active(); }

    // The tests on a symbol row's numbers alone, the cheap ones, computed
    // without a branch: whether a row passes them is a coin toss.
    bool passes_numbers(const RowNumbers& numbers) const {
        return keeps(rule_, numbers) & (numbers.last > 0.0);
    }

    bool operator()(const SymbolRow& row, const RowNumbers& numbers) {
        return passes_numbers(numbers) && matches_(row);
    }
    bool operator()(const AhRow& row) { return matches_(row); }

private:
    RowRule rule_;
    SearchMatcher matches_;
};

// Calls `action` with the row type of the tab's source, as a
// std::type_identity value.
template <class Action>
decltype(auto) with_row_type(const TabSpec& rules, Action&& action) {
    if (rules.source == RowSource::AfterHours) return action(std::type_identity<AhRow>{});
    return action(std::type_identity<SymbolRow>{});
}

// A symbol key: its first eight bytes as one unsigned number (zero-padded)
// decide most comparisons; equal prefixes fall back to the whole texts. The
// order is that of the texts' unsigned bytes, a proper prefix first.
struct SymKey {
    std::uint64_t prefix;
    const std::string* sym;

    friend bool operator<(const SymKey& a, const SymKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return *a.sym < *b.sym;
    }
};

template <class Row>
SymKey sym_key(const Row& row) {
    // The first bytes read as one big-endian number: the first byte most significant.
    std::uint64_t word = 0;
    std::memcpy(&word, row.sym.data(), std::min<std::size_t>(row.sym.size(), sizeof word));
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    return {word, &row.sym};
}

// The key of a list kept in the order met: every two keys are equivalent.
struct ReceivedKey {
    friend bool operator<(ReceivedKey, ReceivedKey) { return false; }
};

// A float key from a row's side numbers (market::SideNumbers), which a walk
// then fetches ahead as well.
struct SideKey {
    double value;
    friend bool operator<(SideKey a, SideKey b) { return a.value < b.value; }
};

// An after-hours row's place in its list, which holds its rows in the order
// received: ascending is that order.
struct PlaceKey {
    const AhRow* row;
    friend bool operator<(PlaceKey a, PlaceKey b) { return std::less<const AhRow*>{}(a.row, b.row); }
};

// A float key: the field, 0.0 when absent (as the numbers hold it).
double float_key(double value, bool by_magnitude) { return by_magnitude ? std::abs(value) : value; }

// Calls `action` with the function that gives an after-hours row's sort key.
template <class Action>
decltype(auto) with_after_hours_key(const RowOrder& order, Action&& action) {
    const bool magnitude = order.by_magnitude;
    switch (order.key) {
        case SortKey::Sym:
            return action(
                [](const AhRow& row, const RowNumbers&, const SideNumbers&) { return sym_key(row); });
        case SortKey::Last:
            return action([](const AhRow& row, const RowNumbers&, const SideNumbers&) { return row.last; });
        case SortKey::Chg:
            return action([magnitude](const AhRow& row, const RowNumbers&, const SideNumbers&) {
                return float_key(row.chg, magnitude);
            });
        case SortKey::Prev:
            return action([](const AhRow& row, const RowNumbers&, const SideNumbers&) { return row.prev; });
        case SortKey::Vol:
            return action([](const AhRow& row, const RowNumbers&, const SideNumbers&) { return row.vol; });
        case SortKey::Dvol:
            return action([](const AhRow& row, const RowNumbers&, const SideNumbers&) { return row.dvol; });
        default:
            break;
    }
    return action([](const AhRow& row, const RowNumbers&, const SideNumbers&) { return PlaceKey{&row}; });
}

// Calls `action` with the function that gives a row's sort key, from the
// row and its numbers, under an order: the one place that knows which field
// each SortKey reads.
template <class Row, class Action>
decltype(auto) with_sort_key(const RowOrder& order, Action&& action) {
    if constexpr (std::is_same_v<Row, AhRow>) {
        return with_after_hours_key(order, std::forward<Action>(action));
    } else {
        const bool magnitude = order.by_magnitude;
        switch (order.key) {
            case SortKey::Vol:
                return action(
                    [](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.vol; });
            case SortKey::Chg:
                return action([magnitude](const SymbolRow&, const RowNumbers& n, const SideNumbers&) {
                    return float_key(n.chg, magnitude);
                });
            case SortKey::Gap:
                return action([magnitude](const SymbolRow&, const RowNumbers& n, const SideNumbers&) {
                    return float_key(n.gap, magnitude);
                });
            case SortKey::Tc:
                return action([](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.tc; });
            case SortKey::Hodc:
                return action(
                    [](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.hodc; });
            case SortKey::Vpm:
                return action(
                    [](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.vpm; });
            case SortKey::Sym:
                // A lambda, not the function itself, so that the key is
                // inlined into the walk (a call through its address was not).
                return action(
                    [](const SymbolRow& row, const RowNumbers&, const SideNumbers&) { return sym_key(row); });
            case SortKey::Last:
                return action(
                    [](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.last; });
            case SortKey::Dvol:
                return action(
                    [](const SymbolRow&, const RowNumbers& n, const SideNumbers&) { return n.dvol; });
            case SortKey::Rvol:
                return action([magnitude](const SymbolRow&, const RowNumbers&, const SideNumbers& side) {
                    return SideKey{float_key(side.rvol, magnitude)};
                });
            case SortKey::Hod:
                return action([magnitude](const SymbolRow&, const RowNumbers&, const SideNumbers& side) {
                    return SideKey{float_key(side.hod, magnitude)};
                });
            case SortKey::Received:
            case SortKey::Prev:
                break;
        }
        return action([](const SymbolRow&, const RowNumbers&, const SideNumbers&) { return ReceivedKey{}; });
    }
}

template <class Ordered>
std::weak_ordering natural(const Ordered& a, const Ordered& b) {
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// One row offered to a StableTop: its key, its position in the walk and the row.
template <class Row, class Key>
struct Ranked {
    Key key;
    std::size_t met;
    const Row* row;
};

// The first `limit` rows of the stable order, by key, of every row offered in
// the order met. With the position met as the last key the order is total, so
// keeping the best `limit` in a heap gives exactly the head of a stable sort of
// the whole list. Once the heap is full, a later row displaces the worst kept
// one only with a strictly better key: most rows cost one comparison.
template <class Row, class Key>
class StableTop {
public:
    StableTop(std::size_t limit, bool ascending, std::size_t expected)
        : limit_(limit), ascending_(ascending) {
        kept_.reserve(std::min(limit, expected));
    }

    // Offers `row` when `listed`, else nothing, with no branch on `listed`
    // but the one taken when the row goes into the top. Inlined into the
    // walk: the common case, a full heap and a key no better than the worst
    // kept one, is one comparison and no call.
    void offer(bool listed, const Row& row, const Key& key) {
        offered_ += listed;
        const bool better = kept_.size() < limit_ || (limit_ != 0 && before(key, kept_.front().key));
        if (listed & better) keep(row, key, offered_ - 1);
    }

    std::size_t offered() const { return offered_; }

    // The kept rows, best first.
    const std::vector<Ranked<Row, Key>>& sorted() {
        std::sort_heap(kept_.begin(), kept_.end(), order());
        return kept_;
    }

private:
    [[gnu::noinline]] void keep(const Row& row, const Key& key, std::size_t met) {
        if (kept_.size() < limit_) {
            kept_.push_back({key, met, &row});
            std::push_heap(kept_.begin(), kept_.end(), order());
            return;
        }
        std::pop_heap(kept_.begin(), kept_.end(), order());
        kept_.back() = {key, met, &row};
        std::push_heap(kept_.begin(), kept_.end(), order());
    }

    bool before(const Key& a, const Key& b) const { return ascending_ ? a < b : b < a; }

    auto order() const {
        return [this](const Ranked<Row, Key>& a, const Ranked<Row, Key>& b) {
            if (before(a.key, b.key)) return true;
            if (before(b.key, a.key)) return false;
            return a.met < b.met;
        };
    }

    std::size_t limit_;
    bool ascending_;
    std::size_t offered_ = 0;
    std::vector<Ranked<Row, Key>> kept_;
};

// The window [first, first + count) of a list of `total` rows, `first` kept
// within the list.
template <class Row>
RowWindow<Row> window_shape(std::size_t total, std::size_t scroll) {
    RowWindow<Row> window;
    window.total = total;
    window.first = total == 0 ? 0 : std::min(scroll, total - 1);
    return window;
}

// The rows a symbol walk reads.
struct SymbolRows {
    std::span<const SymbolRow> rows;
    std::span<const RowNumbers> numbers;
    std::span<const SideNumbers> side;
};

// Fetches what row `i` + PREFETCH_ROWS_AHEAD will read: its numbers when no
// summary pass has fetched them already, its symbol when the key reads the
// row itself, far apart from the next. Always inlined: GCC counts a prefetch
// as no effect, so a call to this function that is not inlined early is
// dropped whole as a call to a function without effects.
template <class Key, bool fetch_numbers>
[[gnu::always_inline]] inline void fetch_ahead(std::span<const SymbolRow> rows,
                                               std::span<const RowNumbers> numbers,
                                               std::span<const SideNumbers> side, std::size_t i) {
    if constexpr (fetch_numbers) detail::prefetch_numbers(numbers, i);
    if constexpr (std::is_same_v<Key, SymKey>) {
        if (i + detail::PREFETCH_ROWS_AHEAD < rows.size())
            __builtin_prefetch(&rows[i + detail::PREFETCH_ROWS_AHEAD].sym);
    } else if constexpr (std::is_same_v<Key, SideKey>) {
        if (i + detail::PREFETCH_ROWS_AHEAD < side.size())
            __builtin_prefetch(&side[i + detail::PREFETCH_ROWS_AHEAD]);
    }
}

// Offers the rows [first, last) to `top` when there is no search: a row
// costs no branch that depends on its data but the one that is rarely taken
// (it goes into the top).
template <bool fetch_numbers, class Key, class KeyOf>
void offer_block(const SymbolRows& walk, const RowFilter& filter, KeyOf& key_of,
                 StableTop<SymbolRow, Key>& top, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        fetch_ahead<Key, fetch_numbers>(walk.rows, walk.numbers, walk.side, i);
        const RowNumbers& numbers = walk.numbers[i];
        top.offer(filter.passes_numbers(numbers), walk.rows[i], key_of(walk.rows[i], numbers, walk.side[i]));
    }
}

// Offers the rows [first, last) to `top` under a search: most rows fail it,
// so only the rows that pass are keyed.
template <bool fetch_numbers, class Key, class KeyOf>
void offer_searched_block(const SymbolRows& walk, RowFilter& filter, KeyOf& key_of,
                          StableTop<SymbolRow, Key>& top, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        fetch_ahead<Key, fetch_numbers>(walk.rows, walk.numbers, walk.side, i);
        const RowNumbers& numbers = walk.numbers[i];
        if (filter(walk.rows[i], numbers))
            top.offer(true, walk.rows[i], key_of(walk.rows[i], numbers, walk.side[i]));
    }
}

// Offers every row of a symbol tab's list to `top`, in the store's walk
// order, a block at a time, and adds every symbol row to `summary` on the
// way.
template <class Key, class KeyOf, class Summary>
void offer_symbol_rows(const MarketStore& store, RowFilter& filter, KeyOf key_of,
                       StableTop<SymbolRow, Key>& top, Summary& summary) {
    // The summary's pass fetches the block's numbers ahead; without one, the
    // listing's pass does.
    constexpr bool fetch_numbers = !takes_rows<Summary>;
    const SymbolRows walk{store.rows_by_symbol.rows(), store.rows_by_symbol.numbers(),
                          store.rows_by_symbol.side_numbers()};
    for (std::size_t first = 0; first < walk.rows.size(); first += WALK_BLOCK_ROWS) {
        const std::size_t last = std::min(first + WALK_BLOCK_ROWS, walk.rows.size());
        summary.add_rows(first, last);
        if (filter.searching())
            offer_searched_block<fetch_numbers>(walk, filter, key_of, top, first, last);
        else
            offer_block<fetch_numbers>(walk, filter, key_of, top, first, last);
    }
}

template <class Row, class Summary = NoSummary>
RowWindow<Row> window_of(const MarketStore& store, const TabSpec& rules, const RowOrder& order,
                         std::size_t scroll, std::size_t count, Summary&& summary = {}) {
    const std::size_t limit = list_limit(store, rules);
    // The window ends at most at scroll + count, so only that many rows of the
    // ordered list are ever needed.
    const std::size_t needed = std::min(saturating_add(scroll, count), limit);
    const std::size_t expected =
        std::is_same_v<Row, SymbolRow> ? store.rows_by_symbol.size() : store.after_hours.size();
    return with_sort_key<Row>(order, [&](auto key_of) -> RowWindow<Row> {
        using Key = decltype(key_of(std::declval<const Row&>(), NO_NUMBERS, NO_SIDE_NUMBERS));
        StableTop<Row, Key> top(needed, order.ascending, expected);
        RowFilter filter(store, rules);
        if constexpr (std::is_same_v<Row, SymbolRow>) {
            offer_symbol_rows(store, filter, key_of, top, summary);
        } else {
            summary.add_rows(0, store.rows_by_symbol.size());
            for (const AhRow& row : store.after_hours)
                top.offer(filter(row), row, key_of(row, NO_NUMBERS, NO_SIDE_NUMBERS));
        }
        auto window = window_shape<Row>(std::min(top.offered(), limit), scroll);
        const auto& ranked = top.sorted();
        const std::size_t end = std::min(saturating_add(window.first, count), window.total);
        window.rows.reserve(end - window.first);
        for (std::size_t i = window.first; i < end; ++i) window.rows.push_back(ranked[i].row);
        return window;
    });
}

template <class Row>
std::vector<Row> copies_of(const RowWindow<Row>& window) {
    std::vector<Row> copies;
    copies.reserve(window.rows.size());
    for (const Row* row : window.rows) copies.push_back(*row);
    return copies;
}

}  // namespace

const TabSpec& tab_spec(std::size_t tab) { return TAB_SPECS.at(tab); }

namespace detail {

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name) {
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    return name && market::search_form(*name).find(query) != std::string::npos;
}

std::weak_ordering compare_rows(const TabSpec& rules, const SymbolRow& a, const SymbolRow& b) {
    const RowNumbers numbers_a = market::numbers_of(a);
    const RowNumbers numbers_b = market::numbers_of(b);
    const SideNumbers side_a = market::side_numbers_of(a);
    const SideNumbers side_b = market::side_numbers_of(b);
    const RowOrder own = row_order(rules, {});
    const std::weak_ordering order = with_sort_key<SymbolRow>(own, [&](auto key_of) {
        return natural(key_of(a, numbers_a, side_a), key_of(b, numbers_b, side_b));
    });
    return rules.ascending ? order : 0 <=> order;
}

}  // namespace detail

TabWindow tab_window(const MarketStore& store, std::size_t scroll, std::size_t count) {
    const TabSpec& rules = tab_spec(store.view.tab);
    const RowOrder order = current_order(store);
    return with_row_type(rules, [&]<class Row>(std::type_identity<Row>) -> TabWindow {
        return window_of<Row>(store, rules, order, scroll, count);
    });
}

FrameLists frame_lists(const MarketStore& store, std::size_t scroll, std::size_t count) {
    const TabSpec& rules = tab_spec(store.view.tab);
    const RowOrder order = current_order(store);
    detail::SummaryWalk summary(store.rows_by_symbol);
    TabWindow window = with_row_type(rules, [&]<class Row>(std::type_identity<Row>) -> TabWindow {
        return window_of<Row>(store, rules, order, scroll, count, summary);
    });
    return {summary.finish(), std::move(window)};
}

std::size_t tab_row_count(const MarketStore& store) {
    const TabSpec& rules = tab_spec(store.view.tab);
    RowFilter filter(store, rules);
    std::size_t count = 0;
    if (rules.source == RowSource::AfterHours) {
        for (const AhRow& row : store.after_hours) count += filter(row);
    } else {
        const std::span<const SymbolRow> rows = store.rows_by_symbol.rows();
        const std::span<const RowNumbers> numbers = store.rows_by_symbol.numbers();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            detail::prefetch_numbers(numbers, i);
            count += filter(rows[i], numbers[i]);
        }
    }
    // Ordering does not change how many rows there are: count, then cut.
    return std::min(count, list_limit(store, rules));
}

std::vector<SymbolRow> tab_rows(const MarketStore& store) {
    const TabSpec& rules = tab_spec(store.view.tab);
    if (rules.source != RowSource::Symbols) return {};
    return copies_of(window_of<SymbolRow>(store, rules, current_order(store), 0, UNLIMITED));
}

std::vector<AhRow> after_hours_rows(const MarketStore& store) {
    // Whichever tab is current: in the order received, as the list's own.
    const TabSpec& rules = TAB_SPECS[AFTER_HOURS_TAB];
    return copies_of(window_of<AhRow>(store, rules, row_order(rules, {}), 0, UNLIMITED));
}

}  // namespace scanner::views
