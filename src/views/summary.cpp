#include "views/summary.hpp"

#include "views/summary_walk.hpp"

namespace scanner::views {

MarketSummary summarize_market(const market::MarketStore& store) {
    detail::SummaryWalk walk;
    for (const auto& [sym, row] : store.rows_by_symbol) walk.add(row);
    return walk.finish();
}

}  // namespace scanner::views
