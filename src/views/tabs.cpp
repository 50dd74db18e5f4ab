#include "views/tabs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "views/summary_walk.hpp"

namespace scanner::views {
namespace {

using market::AhRow;
using market::MarketStore;
using market::RowNumbers;
using market::SymbolRow;

// The numbers passed along with an after-hours row, which has none of its own.
constexpr RowNumbers NO_NUMBERS{};

constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

std::size_t saturating_add(std::size_t a, std::size_t b) { return b > UNLIMITED - a ? UNLIMITED : a + b; }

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
        // A row put into a store by other means than apply_message (a test's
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

// A tab's predicate, called once per row: the known predicates are told
// apart once per walk and inlined, instead of an indirect call per row.
class KeepRule {
public:
    explicit KeepRule(bool (*keep)(const RowNumbers&)) : keep_(keep) {
        using namespace tab_predicates;
        if (keep == every_row)
            kind_ = Kind::Every;
        else if (keep == rising)
            kind_ = Kind::Rising;
        else if (keep == falling)
            kind_ = Kind::Falling;
        else if (keep == new_high)
            kind_ = Kind::NewHigh;
    }

    bool operator()(const RowNumbers& numbers) const {
        switch (kind_) {
            case Kind::Every:
                return true;
            case Kind::Rising:
                return tab_predicates::rising(numbers);
            case Kind::Falling:
                return tab_predicates::falling(numbers);
            case Kind::NewHigh:
                return tab_predicates::new_high(numbers);
            case Kind::Other:
                break;
        }
        return keep_(numbers);
    }

private:
    enum class Kind : std::uint8_t { Every, Rising, Falling, NewHigh, Other };
    bool (*keep_)(const RowNumbers&);
    Kind kind_ = Kind::Other;
};

// Calls `visit` with every row of the tab's list before ordering and the
// row's numbers (NO_NUMBERS for an after-hours row), in the store's walk
// order: the filter loop of the row count, the after-hours list and the
// whole-list sort (offer_symbol_rows is the same filter, for a frame's walk).
// The cheap tests come first, on the numbers alone; the search last.
template <class Row, class Visit>
void for_each_listed(const MarketStore& store, const TabSpec& rules, Visit&& visit) {
    SearchMatcher matches(store.view.search_text);
    if constexpr (std::is_same_v<Row, SymbolRow>) {
        const KeepRule keep(rules.keep);
        const std::span<const SymbolRow> rows = store.rows_by_symbol.rows();
        const std::span<const RowNumbers> numbers = store.rows_by_symbol.numbers();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            detail::prefetch_numbers(numbers, i);
            if (keep(numbers[i]) && numbers[i].last > 0.0 && matches(rows[i])) visit(rows[i], numbers[i]);
        }
    } else {
        for (const AhRow& row : store.after_hours) {
            if (matches(row)) visit(row, NO_NUMBERS);
        }
    }
}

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

SymKey sym_key(const SymbolRow& row, const RowNumbers&) {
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

// A float key: the field, 0.0 when absent (as the numbers hold it).
double float_key(double value, bool by_magnitude) { return by_magnitude ? std::abs(value) : value; }

// Calls `action` with the function that gives a row's sort key, from the
// row and its numbers, under the tab's rules: the one place that knows which
// field each SortKey reads. After-hours rows are always kept in the order
// received.
template <class Row, class Action>
decltype(auto) with_sort_key(const TabSpec& rules, Action&& action) {
    if constexpr (std::is_same_v<Row, AhRow>) {
        return action([](const AhRow&, const RowNumbers&) { return ReceivedKey{}; });
    } else {
        const bool magnitude = rules.by_magnitude;
        switch (rules.sort_key) {
            case SortKey::Vol:
                return action([](const SymbolRow&, const RowNumbers& n) { return n.vol; });
            case SortKey::Chg:
                return action([magnitude](const SymbolRow&, const RowNumbers& n) {
                    return float_key(n.chg, magnitude);
                });
            case SortKey::Gap:
                return action([magnitude](const SymbolRow&, const RowNumbers& n) {
                    return float_key(n.gap, magnitude);
                });
            case SortKey::Tc:
                return action([](const SymbolRow&, const RowNumbers& n) { return n.tc; });
            case SortKey::Hodc:
                return action([](const SymbolRow&, const RowNumbers& n) { return n.hodc; });
            case SortKey::Vpm:
                return action([](const SymbolRow&, const RowNumbers& n) { return n.vpm; });
            case SortKey::Sym:
                return action(sym_key);
            case SortKey::Received:
                break;
        }
        return action([](const SymbolRow&, const RowNumbers&) { return ReceivedKey{}; });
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

    // Inlined into the walk: the common case, a full heap and a key no
    // better than the worst kept one, is one comparison and no call.
    void offer(const Row& row, const Key& key) {
        const std::size_t met = offered_++;
        if (kept_.size() == limit_ && (limit_ == 0 || !before(key, kept_.front().key))) return;
        keep(row, key, met);
    }

    // offer(row, key) when `listed`, else nothing; with no branch on
    // `listed` but the one taken when the row goes into the top.
    void offer_if(bool listed, const Row& row, const Key& key) {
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

// A key that is not a number is equivalent to every other key: no total order
// exists, so the list is sorted whole and stably as compare_rows says, as the
// list was always defined. The feed's JSON cannot carry such a key.
RowWindow<SymbolRow> window_by_stable_sort(const MarketStore& store, const TabSpec& rules, std::size_t scroll,
                                           std::size_t count) {
    std::vector<const SymbolRow*> rows;
    for_each_listed<SymbolRow>(store, rules,
                               [&rows](const SymbolRow& row, const RowNumbers&) { rows.push_back(&row); });
    std::stable_sort(rows.begin(), rows.end(), [&rules](const SymbolRow* a, const SymbolRow* b) {
        return compare_rows(rules, *a, *b) < 0;
    });
    auto window = window_shape<SymbolRow>(std::min(rows.size(), list_limit(store, rules)), scroll);
    const std::size_t end = std::min(saturating_add(window.first, count), window.total);
    window.rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(window.first),
                       rows.begin() + static_cast<std::ptrdiff_t>(end));
    return window;
}

// Offers every row of a symbol tab's list to `top`, in the store's walk
// order, as for_each_listed would visit them, and sets `unordered` when a
// listed row's key is not a number. Every symbol row is also added to
// `summary`. Without a search, a row costs no branch that depends on its
// data but the one that is rarely taken (it goes into the top): whether a
// row is listed (a gainer's chg above zero, say) is a coin toss, so it is
// computed and counted, not branched on. With a search, most rows are not
// listed, and only those that are get a key.
template <class Key, class KeyOf, class Summary>
void offer_symbol_rows(const MarketStore& store, const TabSpec& rules, KeyOf key_of,
                       StableTop<SymbolRow, Key>& top, bool& unordered, Summary& summary) {
    SearchMatcher matches(store.view.search_text);
    const KeepRule keep(rules.keep);
    const std::span<const SymbolRow> rows = store.rows_by_symbol.rows();
    const std::span<const RowNumbers> numbers = store.rows_by_symbol.numbers();
    for (std::size_t first = 0; first < rows.size(); first += WALK_BLOCK_ROWS) {
        const std::size_t last = std::min(first + WALK_BLOCK_ROWS, rows.size());
        // The summary's pass fetches the block's numbers ahead; without one,
        // the listing's pass does.
        summary.add_rows(first, last);
        for (std::size_t i = first; i < last; ++i) {
            if constexpr (!takes_rows<Summary>) detail::prefetch_numbers(numbers, i);
            // The symbol key reads the row itself, far apart from the next.
            if constexpr (std::is_same_v<Key, SymKey>) {
                if (i + detail::PREFETCH_ROWS_AHEAD < rows.size())
                    __builtin_prefetch(&rows[i + detail::PREFETCH_ROWS_AHEAD].sym);
            }
            const bool kept = keep(numbers[i]);
            const bool priced = numbers[i].last > 0.0;
            const bool listed = kept & priced;
            if (matches.active()) {
                // Most rows fail the search: only the rows that pass it are keyed.
                if (!listed || !matches(rows[i])) continue;
                const Key key = key_of(rows[i], numbers[i]);
                if constexpr (std::is_floating_point_v<Key>) unordered = unordered || std::isnan(key);
                top.offer(rows[i], key);
                continue;
            }
            const Key key = key_of(rows[i], numbers[i]);
            if constexpr (std::is_floating_point_v<Key>) unordered |= listed & std::isnan(key);
            top.offer_if(listed, rows[i], key);
        }
    }
}

template <class Row, class Summary = NoSummary>
RowWindow<Row> window_of(const MarketStore& store, const TabSpec& rules, std::size_t scroll,
                         std::size_t count, Summary&& summary = {}) {
    const std::size_t limit = list_limit(store, rules);
    // The window ends at most at scroll + count, so only that many rows of the
    // ordered list are ever needed.
    const std::size_t needed = std::min(saturating_add(scroll, count), limit);
    const std::size_t expected =
        std::is_same_v<Row, SymbolRow> ? store.rows_by_symbol.size() : store.after_hours.size();
    return with_sort_key<Row>(rules, [&](auto key_of) -> RowWindow<Row> {
        using Key = decltype(key_of(std::declval<const Row&>(), NO_NUMBERS));
        StableTop<Row, Key> top(needed, rules.ascending, expected);
        bool unordered = false;
        if constexpr (std::is_same_v<Row, SymbolRow>) {
            offer_symbol_rows(store, rules, key_of, top, unordered, summary);
        } else {
            summary.add_rows(0, store.rows_by_symbol.size());
            for_each_listed<Row>(store, rules, [&](const Row& row, const RowNumbers& numbers) {
                top.offer(row, key_of(row, numbers));
            });
        }
        if constexpr (std::is_same_v<Row, SymbolRow>) {
            if (unordered) return window_by_stable_sort(store, rules, scroll, count);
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

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name) {
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    return name && market::search_form(*name).find(query) != std::string::npos;
}

std::weak_ordering compare_rows(const TabSpec& rules, const SymbolRow& a, const SymbolRow& b) {
    const RowNumbers numbers_a = market::numbers_of(a);
    const RowNumbers numbers_b = market::numbers_of(b);
    const std::weak_ordering order = with_sort_key<SymbolRow>(
        rules, [&](auto key_of) { return natural(key_of(a, numbers_a), key_of(b, numbers_b)); });
    return rules.ascending ? order : 0 <=> order;
}

TabWindow tab_window(const MarketStore& store, std::size_t scroll, std::size_t count) {
    const TabSpec& rules = tab_spec(store.view.tab);
    return with_row_type(rules, [&]<class Row>(std::type_identity<Row>) -> TabWindow {
        return window_of<Row>(store, rules, scroll, count);
    });
}

FrameLists frame_lists(const MarketStore& store, std::size_t scroll, std::size_t count) {
    const TabSpec& rules = tab_spec(store.view.tab);
    detail::SummaryWalk summary(store.rows_by_symbol);
    TabWindow window = with_row_type(rules, [&]<class Row>(std::type_identity<Row>) -> TabWindow {
        return window_of<Row>(store, rules, scroll, count, summary);
    });
    return {summary.finish(), std::move(window)};
}

std::size_t tab_row_count(const MarketStore& store) {
    const TabSpec& rules = tab_spec(store.view.tab);
    std::size_t count = 0;
    with_row_type(rules, [&]<class Row>(std::type_identity<Row>) {
        for_each_listed<Row>(store, rules, [&count](const Row&, const RowNumbers&) { ++count; });
    });
    // Ordering does not change how many rows there are: count, then cut.
    return std::min(count, list_limit(store, rules));
}

std::vector<SymbolRow> tab_rows(const MarketStore& store) {
    const TabSpec& rules = tab_spec(store.view.tab);
    if (rules.source != RowSource::Symbols) return {};
    return copies_of(window_of<SymbolRow>(store, rules, 0, UNLIMITED));
}

std::vector<AhRow> after_hours_rows(const MarketStore& store) {
    return copies_of(window_of<AhRow>(store, TAB_SPECS[AFTER_HOURS_TAB], 0, UNLIMITED));
}

}  // namespace scanner::views
