// The recording loop: connect, write every payload, mark gaps, retry.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "record/record_options.hpp"
#include "record/recording_file.hpp"

namespace scanner::record {

enum class RecorderState { connecting, connected, waiting };

// What the progress line shows. Written by the loop, read on the same executor.
struct RecorderStatus {
    std::chrono::steady_clock::time_point start;  // offset zero of the recording
    std::uint64_t messages = 0;                   // payloads written
    std::uint64_t bytes = 0;                      // payload bytes written
    RecorderState state = RecorderState::connecting;
    std::string last_error;  // why the last connection ended; no secrets
};

// The one-line progress text: messages, bytes, elapsed time, connection state.
std::string progress_line(const RecorderStatus& status, std::chrono::steady_clock::time_point now);

// Records forever: connect, write a "connected" line, then one line per
// payload that is valid UTF-8 (what the program would apply), each handed to
// the system as it arrives; when the connection ends, a "disconnected" line,
// RECONNECT_PAUSE, and again. Returns only when writing fails, with the
// reason. Every line is written whole between two suspension points, so
// stopping the executor at any time leaves only whole lines in the file.
boost::asio::awaitable<std::string> record_feed(RecordOptions options, RecordingWriter& writer,
                                                RecorderStatus& status);

}  // namespace scanner::record
