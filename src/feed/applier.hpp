// The one writer of a feed's rows: payloads in, store changes out.
#pragma once

#include <string>

#include "market/store.hpp"

namespace scanner::feed {

// Owns the feed's decoder and snapshot staging table (through
// market::MessageApplier), which it keeps between payloads.
class Applier {
public:
    explicit Applier(market::SharedStore& store);

    // Applies one payload; one apply at a time (the pipeline applies on its
    // strand). Payloads that do not decode (invalid UTF-8 included) change
    // nothing. An allocation failure costs only this payload.
    void apply(std::string payload);

    // Counts messages afresh, for a new connection (market::FeedStatus).
    void restart_count() { messages_.restart_count(); }

private:
    market::MessageApplier messages_;
};

}  // namespace scanner::feed
