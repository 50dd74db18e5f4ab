/*
 * Reads recordings through zlib and writes them through zlib or a plain file descriptor. In the
 * reader, fill() appends chunks to one buffer and next() cuts lines out of it and parses them; an
 * unusable line becomes an entry with an error, and reading continues behind it. In the writer,
 * create() opens one of the two handles, write() chooses its path by which one is set, and close()
 * releases it and may be called again.
 */
#include "record/recording_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace scanner::record {
namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;

gzFile as_gz(void* file) { return static_cast<gzFile>(file); }

std::string too_long_text() { return "line longer than " + std::to_string(MAX_RECORDING_LINE) + " bytes"; }

std::string system_error_text() { return std::strerror(errno); }

// For Z_ERRNO the reason is in errno, so this has to run before another call can change it.
std::string gz_error_text(gzFile file) {
    int code = Z_OK;
    const char* text = gzerror(file, &code);
    if (code == Z_ERRNO) return system_error_text();
    return text != nullptr && *text != '\0' ? text : "read error";
}

}  // namespace

void RecordingReader::GzCloser::operator()(void* file) const { gzclose_r(as_gz(file)); }

std::expected<RecordingReader, std::string> RecordingReader::open(const std::string& path) {
    // gzopen reads a file without the gzip header as plain text.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::unexpected(path + ": " + (errno != 0 ? system_error_text() : "cannot open"));
    // zlib accepts a new buffer size only before the first read.
    gzbuffer(file, READ_CHUNK);
    return RecordingReader(file);
}

bool RecordingReader::fill() {
    if (at_end_) return false;
    // Moves the unread tail to the front, which invalidates earlier positions and views. With 10
    // of 15 bytes consumed, 5 remain and new data starts at index 5.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + READ_CHUNK);
    const int count = gzread(as_gz(file_.get()), buffer_.data() + old_size, READ_CHUNK);
    // Zero is the end of the file and a negative count an error. Both stop further reads; the
    // error text waits until next() has dealt with the bytes still buffered.
    if (count <= 0) {
        buffer_.resize(old_size);
        if (count < 0) read_error_ = gz_error_text(as_gz(file_.get()));
        at_end_ = true;
        return false;
    }
    buffer_.resize(old_size + static_cast<std::size_t>(count));
    return true;
}

std::optional<RecordingReader::Entry> RecordingReader::next() {
    bool too_long = false;
    std::size_t searched = consumed_;  // buffer_ holds no line feed between consumed_ and here
    for (;;) {
        // Starting at searched keeps a line that spans many chunks from being scanned again from
        // its beginning after each one.
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos) {
            ++line_number_;
            const std::string_view line(buffer_.data() + consumed_, end - consumed_);
            consumed_ = end + 1;
            if (too_long) return Entry{line_number_, std::unexpected(too_long_text())};
            return Entry{line_number_, parse_recording_line(line)};
        }
        if (buffer_.size() - consumed_ > MAX_RECORDING_LINE) {
            // Drop what was read of the overlong line; keep looking for its end.
            too_long = true;
            // Marking everything as consumed lets the next fill() empty the buffer, so an overlong
            // line does not pile up in memory.
            consumed_ = buffer_.size();
        }
        // Taken before fill() because that call shifts the buffer: with 300 unread bytes, the
        // search resumes at index 300.
        const std::size_t kept = buffer_.size() - consumed_;  // where the unsearched bytes start after fill()
        if (!fill()) break;
        searched = kept;
    }
    // The end of the file: a last line without its line feed, or a read error.
    if (consumed_ < buffer_.size() || too_long) {
        ++line_number_;
        const std::string_view line(buffer_.data() + consumed_, buffer_.size() - consumed_);
        consumed_ = buffer_.size();
        if (too_long) return Entry{line_number_, std::unexpected(too_long_text())};
        // A last line that parses is accepted without its line feed; only a failing one is called
        // truncated.
        auto parsed = parse_recording_line(line);
        if (!parsed) parsed = std::unexpected("truncated line (no line end): " + parsed.error());
        return Entry{line_number_, std::move(parsed)};
    }
    if (read_error_) {
        // Numbered as the line that could not be reached. Clearing the error makes the following
        // call return nothing, which ends a caller's loop.
        Entry entry{line_number_ + 1, std::unexpected("cannot read further: " + *read_error_)};
        read_error_.reset();
        return entry;
    }
    return std::nullopt;
}

void RecordingReader::rewind() {
    gzrewind(as_gz(file_.get()));
    buffer_.clear();
    consumed_ = 0;
    line_number_ = 0;
    // fill() reads nothing while this is set, so a second pass depends on clearing it.
    at_end_ = false;
    read_error_.reset();
}

std::expected<RecordingWriter, std::string> RecordingWriter::create(const std::string& path,
                                                                    bool every_line_out) {
    RecordingWriter writer;
    writer.path_ = path;
    writer.every_line_out_ = every_line_out;
    if (path.ends_with(".gz")) {
        writer.gz_ = gzopen(path.c_str(), "wb9");
        if (writer.gz_ == nullptr) return std::unexpected(path + ": " + system_error_text());
        return writer;
    }
    writer.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (writer.fd_ < 0) return std::unexpected(path + ": " + system_error_text());
    return writer;
}

std::expected<void, std::string> RecordingWriter::write(std::string_view line) {
    if (gz_ != nullptr) {
        // gzwrite returns 0 on failure but also for zero bytes, so an empty line has to skip the
        // call.
        if (!line.empty() && gzwrite(as_gz(gz_), line.data(), static_cast<unsigned>(line.size())) <= 0) {
            return std::unexpected(path_ + ": " + gz_error_text(as_gz(gz_)));
        }
        // A sync flush ends on a byte boundary, so everything up to here can be decompressed even
        // if the trailer is never written.
        if (every_line_out_ && gzflush(as_gz(gz_), Z_SYNC_FLUSH) != Z_OK) {
            return std::unexpected(path_ + ": " + gz_error_text(as_gz(gz_)));
        }
        return {};
    }
    // A regular file takes the whole line in one write; the loop is for the
    // rare short write (a full disk reports its error on the next call).
    while (!line.empty()) {
        const ssize_t written = ::write(fd_, line.data(), line.size());
        if (written < 0) {
            // The signal came before any byte was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return std::unexpected(path_ + ": " + system_error_text());
        }
        // If 60 of 100 bytes were taken, the next round writes the remaining 40.
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> RecordingWriter::close() {
    std::expected<void, std::string> result;
    if (gz_ != nullptr) {
        // The handle is cleared first because gzclose_w frees it even when it reports an error; a
        // second close must not touch it.
        if (gzclose_w(as_gz(std::exchange(gz_, nullptr))) != Z_OK) {
            result = std::unexpected(path_ + ": cannot finish the compressed file");
        }
    }
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
        result = std::unexpected(path_ + ": " + system_error_text());
    return result;
}

// The source is left without a handle, so its destructor closes nothing.
RecordingWriter::RecordingWriter(RecordingWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      gz_(std::exchange(other.gz_, nullptr)),
      every_line_out_(other.every_line_out_),
      path_(std::move(other.path_)) {}

RecordingWriter& RecordingWriter::operator=(RecordingWriter&& other) noexcept {
    // Without this test, assigning a writer to itself would close its own file.
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        gz_ = std::exchange(other.gz_, nullptr);
        every_line_out_ = other.every_line_out_;
        path_ = std::move(other.path_);
    }
    return *this;
}

// The result is dropped here, so a caller who needs to know that the file was finished has to call
// close() itself.
RecordingWriter::~RecordingWriter() { (void)close(); }

}  // namespace scanner::record
