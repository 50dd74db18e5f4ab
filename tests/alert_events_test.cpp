// The alerts a user sees: the store's events that pass the search, newest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market/store.hpp"
#include "support/apply_text.hpp"
#include "views/alerts.hpp"

namespace scanner::views {
namespace {

std::string row(const std::string& sym, const std::string& name, unsigned hodc) {
    return R"({"sym":")" + sym + R"(","name":")" + name + R"(","last":2,"chg":1,"vol":10,"hod":2,"hodc":)" +
           std::to_string(hodc) + R"(,"dvol":20,"tc":1,"vpm":1})";
}

// A store whose events are, oldest first: AAA, BBB, ZUR, AAA, BBB (each a new high).
market::SharedStore& store_with_events() {
    static market::SharedStore store(50);
    static bool filled = false;
    if (!filled) {
        test_support::apply_message(store, R"({"type":"snapshot","symbols":[)" + row("AAA", "Acme", 0) + "," +
                                               row("BBB", "Bolt", 0) + "," + row("ZUR", "Zürich Group", 0) +
                                               "]}");
        for (const char* update : {"AAA", "BBB", "ZUR", "AAA", "BBB"}) {
            const std::string sym = update;
            const std::string name = sym == "AAA" ? "Acme" : sym == "BBB" ? "Bolt" : "Zürich Group";
            static unsigned count = 0;
            test_support::apply_message(store,
                                        R"({"type":"update","symbols":[)" + row(sym, name, ++count) + "]}");
        }
        filled = true;
    }
    return store;
}

std::vector<std::string> shown(const std::string& search, std::size_t count) {
    market::StoreLock locked = store_with_events().lock();
    locked->view.search_text = search;
    std::vector<std::string> syms;
    for (const market::MarketEvent* event : alert_events(*locked, count)) syms.push_back(event->sym);
    locked->view.search_text.clear();
    return syms;
}

TEST(AlertEvents, NewestFirstUpToTheCount) {
    EXPECT_EQ(shown("", 10), (std::vector<std::string>{"BBB", "AAA", "ZUR", "BBB", "AAA"}));
    EXPECT_EQ(shown("", 2), (std::vector<std::string>{"BBB", "AAA"}));
    EXPECT_TRUE(shown("", 0).empty());
}

// As the tabs filter: the upper-cased text in the symbol, or in the name of
// the symbol's row.
TEST(AlertEvents, TheSearchFiltersThemAsItFiltersTheTabs) {
    EXPECT_EQ(shown("aa", 10), (std::vector<std::string>{"AAA", "AAA"}));
    EXPECT_EQ(shown("bolt", 10), (std::vector<std::string>{"BBB", "BBB"}));
    EXPECT_EQ(shown("zürich", 10), (std::vector<std::string>{"ZUR"}));
    EXPECT_TRUE(shown("nothing", 10).empty());
}

TEST(AlertEvents, NewAfterCountsOnlyThoseThatPassTheSearch) {
    market::StoreLock locked = store_with_events().lock();
    const std::uint64_t recorded = locked->events.recorded();
    EXPECT_TRUE(has_alert_after(*locked, recorded - 1));
    EXPECT_FALSE(has_alert_after(*locked, recorded));
    locked->view.search_text = "zür";
    EXPECT_FALSE(has_alert_after(*locked, recorded - 2));  // BBB, AAA
    EXPECT_TRUE(has_alert_after(*locked, recorded - 3));   // and ZUR
    locked->view.search_text.clear();
}

}  // namespace
}  // namespace scanner::views
