/*
 * Summarises the market in a single pass over all symbol rows.
 */
#include "views/summary.hpp"

#include "views/detail/summary_walk.hpp"

namespace scanner::views {

MarketSummary summarize_market(const market::MarketStore& store) {
    detail::SummaryWalk walk(store.rows_by_symbol);
    walk.add_rows(0, store.rows_by_symbol.size());
    // Must come last: finish() moves the result out of the walk.
    return walk.finish();
}

}  // namespace scanner::views
