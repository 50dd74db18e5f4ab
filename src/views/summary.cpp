#include "views/summary.hpp"

#include "views/summary_walk.hpp"

namespace scanner::views {

MarketSummary summarize_market(const market::MarketStore& store) {
    detail::SummaryWalk walk(store.rows_by_symbol);
    const market::RowTable& table = store.rows_by_symbol;
    for (std::size_t i = 0; i < table.size(); ++i) walk.add(table.numbers()[i], table.rows()[i]);
    return walk.finish();
}

}  // namespace scanner::views
