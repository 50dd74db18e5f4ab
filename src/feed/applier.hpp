// The one writer of a feed's rows: payloads in, store changes out, one at a
// time on a strand of its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <string>

#include "market/store.hpp"

namespace scanner::feed {

// Owns the feed's decoder and snapshot staging table (through
// market::MessageApplier) and applies every payload on its strand, so payloads
// reach the store one at a time whichever worker runs them, and the memory it
// keeps between payloads does not grow with the number of workers.
class Applier {
public:
    // `executor` is any executor of the runtime; the applier makes its own strand on it.
    Applier(market::SharedStore& store, const boost::asio::any_io_executor& executor);

    // The strand every apply runs on.
    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

    // Applies one payload. One apply at a time: on strand(), or on any thread
    // while none runs there (the pipeline joins each apply it hands to the
    // strand before the next payload). Payloads that do not decode
    // (invalid UTF-8 included) change nothing. An allocation failure costs
    // only this payload.
    void apply(std::string payload);

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    market::MessageApplier messages_;
};

// Applies `payload`; spawn it on applier.strand(). It leaves the spawning
// thread at once and applies from the strand's queue.
boost::asio::awaitable<void> apply_on_strand(Applier& applier, std::string payload);

}  // namespace scanner::feed
