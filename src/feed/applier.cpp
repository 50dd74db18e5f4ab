#include <new>
#include <utility>

#include "feed/pipeline.hpp"

namespace scanner::feed {

Applier::Applier(market::SharedStore& store) : messages_(store) {}

void Applier::apply(std::string payload) {
    try {
        messages_.apply(std::move(payload));
    } catch (const std::bad_alloc&) {
        // A message too large for the memory at hand is dropped like an
        // undecodable one; the store keeps what it had.
    }
}

}  // namespace scanner::feed
