/*
 * Runs the synthetic feed against its own schedule instead of a clock and stores the messages as
 * payload lines. The opening messages get offset 0, and later ones get the time at which they fall
 * due. The first failed write ends the run with its error.
 */
#include "sim/sim_recording.hpp"

#include <chrono>

#include "record/recording.hpp"
#include "record/recording_file.hpp"
#include "sim/synthetic_feed.hpp"

namespace scanner::sim {

std::expected<std::size_t, std::string> write_synthetic_recording(const SimOptions& options) {
    auto writer = record::RecordingWriter::create(options.record_file);
    if (!writer) return std::unexpected(writer.error());
    const auto end = std::chrono::duration_cast<SyntheticFeed::Duration>(
        std::chrono::duration<double>(options.record_seconds));

    SyntheticFeed feed(options);
    std::size_t written = 0;
    const auto write_payload = [&](SyntheticFeed::Duration at,
                                   const std::string& text) -> std::expected<void, std::string> {
        // Cuts off fractions: 12.9 ms is stored as 12.
        const auto offset_ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        ++written;
        return writer->write(record::format_payload_line(offset_ms, text));
    };
    for (const std::string& text : feed.opening()) {
        if (auto result = write_payload({}, text); !result) return std::unexpected(result.error());
    }
    // A message due exactly at the end is still included.
    for (SyntheticFeed::Duration due = feed.next_due(); due <= end; due = feed.next_due()) {
        for (const Outgoing& item : feed.take_due(due)) {
            if (item.kind != Outgoing::Kind::text) continue;
            if (auto result = write_payload(due, item.text); !result) return std::unexpected(result.error());
        }
    }
    // Closed explicitly so that a failure here is returned and not reported as a finished
    // recording.
    if (auto closed = writer->close(); !closed) return std::unexpected(closed.error());
    return written;
}

}  // namespace scanner::sim
