#include "views/tabs.hpp"

#include <unicase.h>
#include <unistr.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace scanner::views {
namespace {

using market::AhRow;
using market::MarketStore;
using market::SymbolRow;

// The full upper-case mapping of a whole text by the library: one call, one
// result in `out`.
void map_whole_text(std::string_view text, std::string& out) {
    std::size_t length = 0;
    auto* mapped = u8_toupper(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr,
                              nullptr, nullptr, &length);
    if (mapped == nullptr) throw std::bad_alloc();
    out.assign(reinterpret_cast<const char*>(mapped), length);
    std::free(mapped);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases texts into one reused buffer. Without a language the full
// upper-case mapping has no context rules (those belong to Lithuanian, Turkish
// and Azeri), so a text maps character by character: ASCII directly, every
// other character once through the library and then from a memo. Searching
// thousands of names thus costs a table look-up per character, not a library
// call per name. Texts that are not valid UTF-8 go to the library whole.
class UpperCaser {
public:
    // The upper-case form of `text`, valid until the next call.
    std::string_view convert(std::string_view text) {
        buffer_.clear();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                buffer_ += ascii_upper(text[i]);
                ++i;
                continue;
            }
            ucs4_t code_point = 0;
            const int length = u8_mbtoucr(&code_point, bytes + i, text.size() - i);
            if (length < 0) {
                map_whole_text(text, buffer_);  // not valid UTF-8
                break;
            }
            buffer_ += mapped(code_point, text.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        }
        return buffer_;
    }

private:
    const std::string& mapped(ucs4_t code_point, std::string_view encoded) {
        const auto [entry, inserted] = memo_.try_emplace(code_point);
        if (inserted) map_whole_text(encoded, entry->second);
        return entry->second;
    }

    std::string buffer_;
    boost::unordered_flat_map<ucs4_t, std::string> memo_;
};

// The search of one list build: the query computed once, names upper-cased
// only when the symbol alone does not match.
class SearchMatcher {
public:
    explicit SearchMatcher(std::string_view search_text) : query_(to_upper_case(search_text)) {}

    bool operator()(std::string_view sym, const std::optional<std::string>& name) {
        if (query_.empty() || sym.find(query_) != std::string_view::npos) return true;
        return name && upper_.convert(*name).find(query_) != std::string_view::npos;
    }

private:
    std::string query_;
    UpperCaser upper_;
};

const TabSpec& current_spec(const MarketStore& store) {
    return TAB_SPECS.at(store.view.tab);  // tab 8 has no rules: a caller's error
}

template <class Ordered>
std::weak_ordering natural(const Ordered& a, const Ordered& b) {
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

double float_key(const std::optional<double>& field, bool by_magnitude) {
    const double value = field.value_or(0.0);
    return by_magnitude ? std::abs(value) : value;
}

template <class Row>
std::vector<Row> copies_of(const std::vector<const Row*>& rows) {
    std::vector<Row> copies;
    copies.reserve(rows.size());
    for (const Row* row : rows) copies.push_back(*row);
    return copies;
}

// A row's sort key and its position in the walk, sorted side by side so that
// ordering touches neither the rows nor their strings.
template <class Key>
struct KeyedRow {
    Key key;
    std::uint32_t met;  // index in the list of kept rows, in the order met
};

// The first `limit` rows of the stable order of `rows` under the key: with the
// position met as the last key the order is total, so a partial sort of the
// head gives exactly what a stable sort of the whole list would.
template <class KeyOf>
void order_by_key(std::vector<const SymbolRow*>& rows, std::size_t limit, bool ascending, KeyOf key_of) {
    using Key = decltype(key_of(*rows.front()));
    std::vector<KeyedRow<Key>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keyed.push_back({key_of(*rows[i]), static_cast<std::uint32_t>(i)});
    const auto before = [ascending](const KeyedRow<Key>& a, const KeyedRow<Key>& b) {
        if (ascending ? a.key < b.key : b.key < a.key) return true;
        if (ascending ? b.key < a.key : a.key < b.key) return false;
        return a.met < b.met;
    };
    const std::size_t kept = std::min(limit, rows.size());
    if (kept < rows.size()) {
        std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(kept), keyed.end(),
                          before);
    } else {
        std::sort(keyed.begin(), keyed.end(), before);
    }
    std::vector<const SymbolRow*> ordered(kept);
    for (std::size_t i = 0; i < kept; ++i) ordered[i] = rows[keyed[i].met];
    rows.swap(ordered);
}

// A symbol key: its first eight bytes as one unsigned number (zero-padded)
// decide most comparisons; equal prefixes fall back to the whole texts.
struct SymKey {
    std::uint64_t prefix;
    const std::string* sym;

    friend bool operator<(const SymKey& a, const SymKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return *a.sym < *b.sym;
    }
};

SymKey sym_key(const SymbolRow& row) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = i < row.sym.size() ? static_cast<unsigned char>(row.sym[i]) : 0u;
        prefix = (prefix << 8) | byte;
    }
    return {prefix, &row.sym};
}

// Sorts `rows` (in the order met) stably under the tab's rules and keeps the
// first `limit`.
void order_and_cut(const TabSpec& rules, std::vector<const SymbolRow*>& rows, std::size_t limit) {
    if (rows.empty() || limit == 0) {
        rows.clear();
        return;
    }
    const auto by_float = [&](std::optional<double> SymbolRow::*field) {
        const bool unordered = std::any_of(rows.begin(), rows.end(), [&](const SymbolRow* row) {
            return std::isnan(float_key(row->*field, false));
        });
        if (unordered) {
            // A key that is not a number is equivalent to every other key: no
            // total order exists, so sort the whole list stably as it stands.
            std::stable_sort(rows.begin(), rows.end(), [&rules](const SymbolRow* a, const SymbolRow* b) {
                return compare_rows(rules, *a, *b) < 0;
            });
            if (rows.size() > limit) rows.resize(limit);
            return;
        }
        order_by_key(rows, limit, rules.ascending,
                     [&](const SymbolRow& row) { return float_key(row.*field, rules.by_magnitude); });
    };
    switch (rules.sort_key) {
        case SortKey::Vol:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.vol; });
            break;
        case SortKey::Chg:
            by_float(&SymbolRow::chg);
            break;
        case SortKey::Gap:
            by_float(&SymbolRow::gap);
            break;
        case SortKey::Tc:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.tc; });
            break;
        case SortKey::Hodc:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.hodc; });
            break;
        case SortKey::Vpm:
            order_by_key(rows, limit, rules.ascending, [](const SymbolRow& r) { return r.vpm; });
            break;
        case SortKey::Sym:
            order_by_key(rows, limit, rules.ascending, sym_key);
            break;
    }
}

}  // namespace

std::string to_upper_case(std::string_view text) {
    UpperCaser upper;
    return std::string(upper.convert(text));
}

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name) {
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    return name && to_upper_case(*name).find(query) != std::string::npos;
}

std::weak_ordering compare_rows(const TabSpec& rules, const SymbolRow& a, const SymbolRow& b) {
    std::weak_ordering order = std::weak_ordering::equivalent;
    switch (rules.sort_key) {
        case SortKey::Vol:
            order = natural(a.vol, b.vol);
            break;
        case SortKey::Chg:
            order = natural(float_key(a.chg, rules.by_magnitude), float_key(b.chg, rules.by_magnitude));
            break;
        case SortKey::Gap:
            order = natural(float_key(a.gap, rules.by_magnitude), float_key(b.gap, rules.by_magnitude));
            break;
        case SortKey::Tc:
            order = natural(a.tc, b.tc);
            break;
        case SortKey::Hodc:
            order = natural(a.hodc, b.hodc);
            break;
        case SortKey::Vpm:
            order = natural(a.vpm, b.vpm);
            break;
        // std::string compares its bytes as unsigned char, a proper prefix first.
        case SortKey::Sym:
            order = natural(a.sym, b.sym);
            break;
    }
    return rules.ascending ? order : 0 <=> order;
}

std::vector<const SymbolRow*> select_tab_rows(const MarketStore& store) {
    const TabSpec& rules = current_spec(store);
    SearchMatcher matches(store.view.search_text);
    std::vector<const SymbolRow*> rows;
    for (const auto& [sym, row] : store.rows_by_symbol) {
        // Cheapest tests first; the search may upper-case the name.
        if (rules.keep(row) && row.last > 0.0 && matches(row.sym, row.name)) rows.push_back(&row);
    }
    order_and_cut(rules, rows, store.max_rows);
    return rows;
}

std::vector<SymbolRow> tab_rows(const MarketStore& store) { return copies_of(select_tab_rows(store)); }

std::vector<const AhRow*> select_after_hours_rows(const MarketStore& store) {
    SearchMatcher matches(store.view.search_text);
    std::vector<const AhRow*> rows;
    for (const AhRow& row : store.after_hours) {
        if (matches(row.sym, row.name)) rows.push_back(&row);
    }
    return rows;
}

std::vector<AhRow> after_hours_rows(const MarketStore& store) {
    return copies_of(select_after_hours_rows(store));
}

std::size_t tab_row_count(const MarketStore& store) {
    SearchMatcher matches(store.view.search_text);
    std::size_t count = 0;
    if (store.view.tab == AFTER_HOURS_TAB) {
        for (const AhRow& row : store.after_hours) count += matches(row.sym, row.name) ? 1 : 0;
        return count;
    }
    // Sorting does not change how many rows there are: count, then cut.
    const TabSpec& rules = current_spec(store);
    for (const auto& [sym, row] : store.rows_by_symbol) {
        if (rules.keep(row) && row.last > 0.0 && matches(row.sym, row.name)) ++count;
    }
    return std::min(count, store.max_rows);
}

}  // namespace scanner::views
