// The program's real WebSocket feed client on the program's runtime, for tests.
#pragma once

#include <optional>
#include <string>

#include "feed/websocket_feed.hpp"
#include "market/store.hpp"
#include "support/test_runtime.hpp"

namespace scanner::test_support {

// The program's real WebSocket feed task keeping a store of its own, on the
// program's runtime. Link scanner_runtime and scanner_feed to use it.
class FeedTask {
public:
    FeedTask(std::string url, std::optional<std::string> roots) : store_(scanner::market::make_store(100)) {
        runtime_.spawn(scanner::feed::run_websocket_feed(std::move(url), store_, std::move(roots)));
    }
    scanner::market::SharedStore& store() { return *store_; }

private:
    scanner::market::StoreHandle store_;
    scanner::app::Runtime runtime_ = make_runtime(1);
};

}  // namespace scanner::test_support
