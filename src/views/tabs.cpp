#include "views/tabs.hpp"

#include <unicase.h>

#include <algorithm>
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

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Upper-cases texts into one reused buffer, so that searching thousands of
// names allocates only when a longer name than any before comes along.
class UpperCaser {
public:
    // The upper-case form of `text`, valid until the next call.
    std::string_view convert(std::string_view text) {
        if (is_ascii(text)) {
            // The full mapping of ASCII letters is the ASCII one.
            buffer_.resize(std::max(buffer_.size(), text.size()));
            std::transform(text.begin(), text.end(), buffer_.begin(), [](char c) {
                return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            });
            return {buffer_.data(), text.size()};
        }
        std::size_t length = buffer_.size();
        auto* out = u8_toupper(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr,
                               nullptr, reinterpret_cast<std::uint8_t*>(buffer_.data()), &length);
        if (out == nullptr) throw std::bad_alloc();
        if (reinterpret_cast<char*>(out) != buffer_.data()) {
            // The result did not fit: keep it in the (grown) buffer.
            buffer_.resize(std::max(buffer_.size(), length));
            std::memcpy(buffer_.data(), out, length);
            std::free(out);
        }
        return {buffer_.data(), length};
    }

private:
    std::string buffer_ = std::string(64, '\0');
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

}  // namespace

std::string to_upper_case(std::string_view text) {
    UpperCaser upper;
    return std::string(upper.convert(text));
}

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name) {
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    return name && to_upper_case(*name).find(query) != std::string::npos;
}

std::weak_ordering compare_rows(const TabSpec& spec, const SymbolRow& a, const SymbolRow& b) {
    std::weak_ordering order = std::weak_ordering::equivalent;
    switch (spec.sort_key) {
        case SortKey::Vol:
            order = natural(a.vol, b.vol);
            break;
        case SortKey::Chg:
            order = natural(float_key(a.chg, spec.by_magnitude), float_key(b.chg, spec.by_magnitude));
            break;
        case SortKey::Gap:
            order = natural(float_key(a.gap, spec.by_magnitude), float_key(b.gap, spec.by_magnitude));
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
    return spec.ascending ? order : 0 <=> order;
}

std::vector<const SymbolRow*> select_tab_rows(const MarketStore& store) {
    const TabSpec& spec = current_spec(store);
    SearchMatcher matches(store.view.search_text);
    std::vector<const SymbolRow*> rows;
    for (const auto& [sym, row] : store.rows_by_symbol) {
        // Cheapest tests first; the search may upper-case the name.
        if (spec.keep(row) && row.last > 0.0 && matches(row.sym, row.name)) rows.push_back(&row);
    }
    if (rows.size() >= 2) {
        std::stable_sort(rows.begin(), rows.end(), [&spec](const SymbolRow* a, const SymbolRow* b) {
            return compare_rows(spec, *a, *b) < 0;
        });
    }
    if (rows.size() > store.max_rows) rows.resize(store.max_rows);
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
    const TabSpec& spec = current_spec(store);
    for (const auto& [sym, row] : store.rows_by_symbol) {
        if (spec.keep(row) && row.last > 0.0 && matches(row.sym, row.name)) ++count;
    }
    return std::min(count, store.max_rows);
}

}  // namespace scanner::views
