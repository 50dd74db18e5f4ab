// The program's own runtime (src/runtime/runtime.hpp) for tests that run tasks
// as the program does; a feed test gets it with its store from FeedFixture
// (support/feed_fixture.hpp). Link scanner_runtime to use it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "runtime/runtime.hpp"

namespace scanner::test_support {

// A runtime with `workers` worker threads (two by default, so that work really
// runs in parallel even where the program would start one). Throws when it
// cannot be built, which fails the test.
inline runtime::Runtime make_runtime(std::size_t workers = 2) {
    auto runtime = runtime::Runtime::create(workers);
    if (!runtime) throw std::runtime_error(runtime.error().message + ": " + runtime.error().cause);
    return std::move(*runtime);
}

}  // namespace scanner::test_support
