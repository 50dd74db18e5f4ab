// One feed text applied to a store by a MessageApplier of its own, as a feed
// applies it: what tests that build a store from real feed texts call.
#pragma once

#include <string>
#include <string_view>

#include "market/store.hpp"

namespace scanner::test_support {

inline void apply_message(market::SharedStore& store, std::string_view text) {
    market::MessageApplier(store).apply(std::string(text));
}

}  // namespace scanner::test_support
