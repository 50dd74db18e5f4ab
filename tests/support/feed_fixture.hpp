// A market store kept by a feed task on the program's own runtime: what the
// tests of the feed clients, the feed pipeline and the feed tools set up.
// Link scanner_runtime, and scanner_feed for websocket_feed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "feed/connect.hpp"
#include "feed/pipeline.hpp"
#include "market/store.hpp"
#include "support/test_runtime.hpp"
#include "support/wait.hpp"

namespace scanner::test_support {

// The pause between connection attempts in feed tests: short, so that a test
// sees several attempts. The program's own pause is checked end to end.
inline constexpr std::chrono::milliseconds TEST_PAUSE{300};

// A feed update with one row for `sym` at price `last` and only the members a
// row needs. For a symbol of a few letters it stays under 125 bytes, so that
// it also fits in a WebSocket ping, pong or close reason.
inline std::string update_text(std::string_view sym, double last = 1.5) {
    return R"({"type":"update","symbols":[{"sym":")" + std::string(sym) + R"(","last":)" +
           std::to_string(last) + R"(,"vol":1,"hod":2,"hodc":1,"dvol":1,"tc":1,"vpm":1}]})";
}

// A store and a runtime (make_runtime) for the tasks that keep it. Tasks are
// started with spawn(); they end when the fixture goes, before the store does.
class FeedFixture {
public:
    explicit FeedFixture(std::size_t workers = 2)
        : store_(market::make_store(100)), runtime_(make_runtime(workers)) {}

    // Starts `task` on the runtime: a feed task given store_handle(), usually.
    void spawn(boost::asio::awaitable<void> task) { runtime_.spawn(std::move(task)); }

    market::SharedStore& store() { return *store_; }
    const market::StoreHandle& store_handle() const { return store_; }
    runtime::Runtime& runtime() { return runtime_; }

    // The store as it stands, each read under its lock.
    bool connected() { return store_->lock()->connected; }
    bool has_row(const std::string& sym) { return store_->lock()->rows_by_symbol.contains(sym); }
    std::size_t row_count() { return store_->lock()->rows_by_symbol.size(); }
    double last_of(const std::string& sym) { return store_->lock()->rows_by_symbol.at(sym).last; }

    // Waits (as wait_until) until `condition` holds for the store, checked
    // under its lock; true when it held.
    bool wait_for(const std::function<bool(const market::MarketStore&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return wait_until([&] { return condition(*store_->lock()); }, limit);
    }

private:
    market::StoreHandle store_;
    runtime::Runtime runtime_;  // declared after the store: its tasks end first
};

// The program's WebSocket feed task on `url`, keeping a fixture's store.
inline FeedFixture websocket_feed(std::string url, std::optional<std::string> trust_roots_pem = std::nullopt,
                                  std::chrono::steady_clock::duration pause = TEST_PAUSE,
                                  feed::WsTimeouts timeouts = {}) {
    FeedFixture fixture;
    fixture.spawn(feed::run_feed(feed::WebSocketConnect{std::move(url), std::move(trust_roots_pem), timeouts},
                                 fixture.store_handle(), pause));
    return fixture;
}

}  // namespace scanner::test_support
