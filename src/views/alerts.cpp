#include "views/alerts.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "market/search_name.hpp"

namespace scanner::views {
namespace {

// The search of one call: the query upper-cased once, each event matched by
// its symbol, then by the search form of its row's name.
class EventSearch {
public:
    explicit EventSearch(const market::MarketStore& store)
        : rows_(&store.rows_by_symbol), query_(market::to_upper_case(store.view.search_text)) {}

    bool operator()(const market::MarketEvent& event) {
        if (query_.empty() || event.sym.find(query_) != std::string::npos) return true;
        const market::SymbolRow* row = rows_->find(event.sym);
        if (row == nullptr || !row->name) return false;
        std::string_view folded = row->search_name.text;
        // A row put into a store by other means than a MessageApplier has no
        // search form yet: make it now.
        if (folded.empty() && !row->name->empty()) folded = upper_.convert(market::searched_part(*row->name));
        return folded.find(query_) != std::string_view::npos;
    }

private:
    const market::RowTable* rows_;
    std::string query_;
    market::UpperCaser upper_;
};

}  // namespace

std::vector<const market::MarketEvent*> alert_events(const market::MarketStore& store, std::size_t count) {
    std::vector<const market::MarketEvent*> events;
    if (count == 0) return events;
    events.reserve(std::min(count, store.events.size()));
    EventSearch passes(store);
    for (std::size_t age = 0; age < store.events.size() && events.size() < count; ++age) {
        const market::MarketEvent& event = store.events.newest(age);
        if (passes(event)) events.push_back(&event);
    }
    return events;
}

bool has_alert_after(const market::MarketStore& store, std::uint64_t seen) {
    const std::uint64_t recorded = store.events.recorded();
    if (recorded <= seen) return false;
    const std::size_t fresh = static_cast<std::size_t>(
        std::min<std::uint64_t>(recorded - seen, static_cast<std::uint64_t>(store.events.size())));
    EventSearch passes(store);
    for (std::size_t age = 0; age < fresh; ++age) {
        if (passes(store.events.newest(age))) return true;
    }
    return false;
}

}  // namespace scanner::views
