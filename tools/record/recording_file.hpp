// Reading and writing recording files (see recording.hpp for the format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "record/recording.hpp"

namespace scanner::record {

// Reads a recording line by line, plain or gzip-compressed (told apart by
// content). Memory stays bounded by the longest accepted line.
class RecordingReader {
public:
    // Opens path; the error says why it cannot be read.
    static std::expected<RecordingReader, std::string> open(const std::string& path);

    // One line of the file: its number (from 1) and what it holds, or why it
    // is unusable (malformed, truncated, too long). A caller reports the bad
    // ones and goes on.
    struct Entry {
        std::size_t line_number = 0;
        std::expected<RecordingLine, std::string> line;
    };

    // The next line, or nothing at the end of the file. A read error (a
    // damaged compressed stream) gives one last entry saying so.
    std::optional<Entry> next();

    // Back to the first line.
    void rewind();

private:
    struct GzCloser {
        void operator()(void* file) const;
    };
    explicit RecordingReader(void* file) : file_(file) {}

    // Fills buffer_ from the file; false at the end or on an error.
    bool fill();

    std::unique_ptr<void, GzCloser> file_;
    std::string buffer_;        // read but not yet consumed
    std::size_t consumed_ = 0;  // bytes of buffer_ already handed out
    std::size_t line_number_ = 0;
    bool at_end_ = false;
    std::optional<std::string> read_error_;
};

// Writes a recording: plain text, or gzip when the path ends in ".gz".
class RecordingWriter {
public:
    // Replaces path. With every_line_out, each line reaches the system before
    // write() returns: a plain file gets each line in one write call, a
    // compressed one a sync flush after each line (at some cost in size).
    static std::expected<RecordingWriter, std::string> create(const std::string& path,
                                                              bool every_line_out = false);

    // Appends one line (line feed included). A plain file always gets the
    // whole line at once, so a process stopped between two calls leaves only
    // whole lines.
    std::expected<void, std::string> write(std::string_view line);

    // Finishes the file (the gzip trailer, for a compressed one).
    std::expected<void, std::string> close();

    RecordingWriter(RecordingWriter&&) noexcept;
    RecordingWriter& operator=(RecordingWriter&&) noexcept;
    ~RecordingWriter();

private:
    RecordingWriter() = default;
    int fd_ = -1;                  // plain file
    void* gz_ = nullptr;           // compressed file
    bool every_line_out_ = false;  // sync-flush the compressed stream after each line
    std::string path_;
};

}  // namespace scanner::record
