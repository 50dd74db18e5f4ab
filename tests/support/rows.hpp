// Market rows for tests, built from the few fields a test sets and held as
// message application holds them: the search form of the name is folded by
// the program's own code (market::fold_search_names). Link scanner_market.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "market/schema.hpp"
#include "market/search_name.hpp"

namespace scanner::test_support {

// Whether a built row carries the search form of its name.
enum class SearchForm {
    Folded,    // as message application leaves every row
    Unfilled,  // empty, as in a row put into a store by other means
};

// The fields of a symbol row a test sets, in the feed's member order; the
// others stay zero or absent. Every member has a default, so a designated
// initializer names only those it sets.
struct SymbolFields {
    std::string sym{};
    std::optional<std::string> name{};
    double last = 0.0;
    std::optional<double> chg{};
    std::int64_t vol = 0;
    std::optional<double> rvol{};
    std::optional<std::int64_t> share_float{};
    std::optional<double> gap{};
    double hod = 0.0;
    std::uint32_t hodc = 0;
    double dvol = 0.0;
    std::optional<double> mcap{};
    std::optional<std::string> sector{};
    std::int64_t tc = 0;
    std::int64_t vpm = 0;
    SearchForm search = SearchForm::Folded;
};

// The fields of an after-hours row a test sets, in the feed's member order.
struct AhFields {
    std::string sym{};
    std::optional<std::string> name{};
    double last = 0.0;
    double prev = 0.0;
    double chg = 0.0;
    std::int64_t vol = 0;
    double dvol = 0.0;
    SearchForm search = SearchForm::Folded;
};

// The rows with their search forms filled as message application fills them.
inline std::vector<market::SymbolRow> folded(std::vector<market::SymbolRow> rows) {
    market::WsMessage message = market::Update{std::move(rows)};
    market::fold_search_names(message);
    return std::move(std::get<market::Update>(message).symbols);
}

inline std::vector<market::AhRow> folded(std::vector<market::AhRow> rows) {
    market::WsMessage message = market::AfterHoursGainers{std::move(rows)};
    market::fold_search_names(message);
    return std::move(std::get<market::AfterHoursGainers>(message).symbols);
}

// One symbol row with `fields`. A field changed afterwards leaves the search
// form as it was: give the name here.
inline market::SymbolRow symbol_row(SymbolFields fields) {
    market::SymbolRow row;
    row.sym = std::move(fields.sym);
    row.name = std::move(fields.name);
    row.last = fields.last;
    row.chg = fields.chg;
    row.vol = fields.vol;
    row.rvol = fields.rvol;
    row.share_float = fields.share_float;
    row.gap = fields.gap;
    row.hod = fields.hod;
    row.hodc = fields.hodc;
    row.dvol = fields.dvol;
    row.mcap = fields.mcap;
    row.sector = std::move(fields.sector);
    row.tc = fields.tc;
    row.vpm = fields.vpm;
    if (fields.search == SearchForm::Unfilled) return row;
    std::vector<market::SymbolRow> one;
    one.push_back(std::move(row));
    return std::move(folded(std::move(one)).front());
}

// One after-hours row with `fields`; as symbol_row.
inline market::AhRow ah_row(AhFields fields) {
    market::AhRow row;
    row.sym = std::move(fields.sym);
    row.name = std::move(fields.name);
    row.last = fields.last;
    row.prev = fields.prev;
    row.chg = fields.chg;
    row.vol = fields.vol;
    row.dvol = fields.dvol;
    if (fields.search == SearchForm::Unfilled) return row;
    std::vector<market::AhRow> one;
    one.push_back(std::move(row));
    return std::move(folded(std::move(one)).front());
}

}  // namespace scanner::test_support
