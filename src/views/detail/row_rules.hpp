// The tabs' search predicate and row order, one pair of rows at a time: the
// reference the views layer's tests check the tab window against.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "market/schema.hpp"
#include "views/tabs.hpp"

namespace scanner::views::detail {

// The search predicate. `query` is the already upper-cased search text. True
// when the query is empty, occurs as bytes in `sym` (not case-converted), or
// occurs in the search form of `name` (market::search_form: the upper-case
// form of its first market::SEARCH_NAME_BYTES bytes).
bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name);

// Orders two rows under a tab's rules: less means `a` is shown before `b`.
// Float keys that are unordered (not a number) count as equivalent; there is no
// secondary key.
std::weak_ordering compare_rows(const TabSpec& rules, const market::SymbolRow& a, const market::SymbolRow& b);

}  // namespace scanner::views::detail
