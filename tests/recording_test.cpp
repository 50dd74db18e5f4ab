// The recording format: lines written and parsed back, files read plain and
// compressed with their bad lines numbered, and the simulator's recording of
// its synthetic feed.
#include "record/recording.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "market/decoder.hpp"
#include "record/recording_file.hpp"
#include "sim/feed_json.hpp"
#include "sim/sim_options.hpp"
#include "sim/sim_recording.hpp"
#include "sim/universe.hpp"
#include "support/scratch_dir.hpp"

namespace {

using scanner::record::ConnectionEvent;
using scanner::record::RecordedEvent;
using scanner::record::RecordedPayload;
using scanner::record::RecordingLine;
using scanner::record::RecordingReader;
using scanner::record::RecordingWriter;
using scanner::test_support::ScratchDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a reader can open it as soon as this returns. Binary mode keeps the bytes as given, cut
// lines and missing line feeds included.
void write_plain(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns void because the ASSERT macros expand to a plain return. A failure here is recorded and
// ends this helper, but the calling test runs on and then fails on what it reads.
void write_gzip(const std::string& path, const std::string& bytes) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // gzwrite returns the number of uncompressed bytes it took, so the result is compared with the
    // size of the input and not with the size of the file.
    ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    // Closing writes out what zlib still buffers and the gzip trailer. Without it the file would
    // be a stream cut short, which is a case of its own further down.
    ASSERT_EQ(gzclose(file), Z_OK);
}

// Every entry of a file: (line number, the line or its error).
std::vector<RecordingReader::Entry> read_all(const std::string& path) {
    auto reader = RecordingReader::open(path);
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal macros.
    // The error text is asked for only when opening failed.
    EXPECT_TRUE(reader) << (reader ? "" : reader.error());
    std::vector<RecordingReader::Entry> entries;
    // A failed open gives an empty list, so the size checks in the calling tests stop them before
    // they index into it.
    if (!reader) return entries;
    while (auto entry = reader->next()) entries.push_back(std::move(*entry));
    return entries;
}

TEST(RecordingFormat, PayloadLinesCarryAnyTextExactlyOnOneLine) {
    // The texts cover what a line format can break on: quotes and backslashes that need a second
    // level of escaping, raw line ends and control characters, UTF-8 sequences of two, three and
    // four bytes, an empty payload, and text that is not JSON. The payload is carried as a string
    // and is not parsed.
    const std::vector<std::string> texts = {
        R"({"type":"ping"})",
        R"({"type":"update","symbols":[{"sym":"A\"B","name":"back\\slash"}]})",
        "line\nfeed\rand\ttab\x01\x1b[31m",
        "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x93\x88",
        "",
        "not json at all",
    };
    for (const std::string& text : texts) {
        const std::string line = scanner::record::format_payload_line(1234, text);
        ASSERT_TRUE(line.ends_with("\n"));
        // The first line feed must also be the last character. A raw one from the third text would
        // split the record in two for a reader that goes line by line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only: " << line;
        // The parser takes a line without its line feed, so the last character is cut off first.
        // The view points into `line`, which outlives the call.
        const auto parsed =
            scanner::record::parse_recording_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, RecordingLine(RecordedPayload{1234, text}));
    }
}

TEST(RecordingFormat, EventLinesReadBack) {
    // The written form is pinned byte for byte, member order and line feed included, while the
    // parser below accepts looser spellings.
    EXPECT_EQ(scanner::record::format_event_line(0, ConnectionEvent::connected),
              "{\"t\":0,\"event\":\"connected\"}\n");
    EXPECT_EQ(scanner::record::format_event_line(5031, ConnectionEvent::disconnected),
              "{\"t\":5031,\"event\":\"disconnected\"}\n");
    EXPECT_EQ(scanner::record::parse_recording_line(R"({"t":7,"event":"disconnected"})"),
              RecordingLine(RecordedEvent{7, ConnectionEvent::disconnected}));
    // Members in any order, whitespace allowed: it is JSON.
    EXPECT_EQ(scanner::record::parse_recording_line(R"( { "payload" : "x" , "t" : 9 } )"),
              RecordingLine(RecordedPayload{9, "x"}));
}

TEST(RecordingFormat, BadLinesAreRejectedWithAReason) {
    struct Case {
        std::string line;
        std::string reason;
    };
    // The offset must be a non-negative whole number: -1, 1.5 and the string "1" all give the same
    // reason as a missing "t". A payload must be a string, so an object there counts as no payload
    // at all. An array is valid JSON but still not an object.
    const std::vector<Case> cases = {
        {"", "empty line"},
        {R"({"t":12,"payload":"{\"type\":\"upd)", "not a JSON object (malformed or truncated line)"},
        {"garbage", "not a JSON object (malformed or truncated line)"},
        {R"(["t",1])", "not a JSON object (malformed or truncated line)"},
        {R"({"payload":"x"})", "no \"t\" offset in milliseconds"},
        {R"({"t":-1,"payload":"x"})", "no \"t\" offset in milliseconds"},
        {R"({"t":1.5,"payload":"x"})", "no \"t\" offset in milliseconds"},
        {R"({"t":"1","payload":"x"})", "no \"t\" offset in milliseconds"},
        {R"({"t":1,"payload":{"type":"ping"}})", "neither \"payload\" nor \"event\""},
        {R"({"t":1})", "neither \"payload\" nor \"event\""},
        {R"({"t":1,"event":"paused"})", "unknown event"},
    };
    for (const Case& c : cases) {
        const auto parsed = scanner::record::parse_recording_line(c.line);
        // Fatal, so that error() is not asked of a line that parsed after all.
        ASSERT_FALSE(parsed) << c.line;
        EXPECT_EQ(parsed.error(), c.reason) << c.line;
    }
}

// A recording with bad lines among good ones, and a last line cut short.
std::string damaged_recording() {
    return scanner::record::format_event_line(0, ConnectionEvent::connected) +
           scanner::record::format_payload_line(10, "first") +   // line 2
           "{\"t\":20,\"payload\":\"sec\n" +                     // line 3: cut mid-line
           scanner::record::format_payload_line(30, "third") +   // line 4
           "\n" +                                                // line 5: empty
           scanner::record::format_payload_line(40, "fourth") +  // line 6
           "{\"t\":50,\"payload\":\"fif";                        // line 7: the file ends mid-line
}

TEST(RecordingReader, NumbersBadLinesAndGoesOnInPlainAndGzipFiles) {
    ScratchDir dir("recording-test");
    write_plain(dir.file("plain.jsonl"), damaged_recording());
    write_gzip(dir.file("packed.jsonl.gz"), damaged_recording());
    // The same bytes are stored both ways, so every check below must hold whether or not the
    // reader has to decompress.
    for (const std::string name : {"plain.jsonl", "packed.jsonl.gz"}) {
        SCOPED_TRACE(name);
        const auto entries = read_all(dir.file(name));
        ASSERT_EQ(entries.size(), 7u);
        // Numbers count from 1 and include bad and empty lines, so they match what an editor shows
        // for the file.
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].line_number, i + 1);
        EXPECT_EQ(entries[0].line, RecordingLine(RecordedEvent{0, ConnectionEvent::connected}));
        EXPECT_EQ(entries[1].line, RecordingLine(RecordedPayload{10, "first"}));
        EXPECT_FALSE(entries[2].line);
        EXPECT_EQ(entries[3].line, RecordingLine(RecordedPayload{30, "third"}));
        ASSERT_FALSE(entries[4].line);
        EXPECT_EQ(entries[4].line.error(), "empty line");
        EXPECT_EQ(entries[5].line, RecordingLine(RecordedPayload{40, "fourth"}));
        ASSERT_FALSE(entries[6].line);
        EXPECT_TRUE(entries[6].line.error().starts_with("truncated line (no line end)"))
            << entries[6].line.error();
    }
}

TEST(RecordingReader, AcceptsALastLineWithoutLineFeedAndRewinds) {
    ScratchDir dir("recording-test");
    std::string text =
        scanner::record::format_payload_line(1, "a") + scanner::record::format_payload_line(2, "b");
    text.pop_back();
    write_plain(dir.file("r.jsonl"), text);
    auto reader = RecordingReader::open(dir.file("r.jsonl"));
    ASSERT_TRUE(reader);
    // The second pass starts after the end was reached and must give the same entries, with line
    // number 2 again: rewinding has to clear the end state and the line count as well as the
    // position.
    for (int pass = 0; pass < 2; ++pass) {
        auto first = reader->next();
        auto second = reader->next();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->line, RecordingLine(RecordedPayload{1, "a"}));
        EXPECT_EQ(second->line, RecordingLine(RecordedPayload{2, "b"}));
        EXPECT_EQ(second->line_number, 2u);
        EXPECT_FALSE(reader->next());
        reader->rewind();
    }
}

TEST(RecordingReader, ReportsACompressedStreamCutShortAfterItsWholeLines) {
    ScratchDir dir("recording-test");
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += scanner::record::format_payload_line(i, "payload " + std::to_string(i));
    write_gzip(dir.file("full.gz"), text);
    std::ifstream in(dir.file("full.gz"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two thirds of the packed bytes end inside the compressed data, so the end of the stream and
    // its trailer are gone while many whole lines can still be unpacked.
    write_plain(dir.file("cut.gz"), packed.substr(0, packed.size() * 2 / 3));

    const auto entries = read_all(dir.file("cut.gz"));
    ASSERT_GE(entries.size(), 2u);
    std::size_t good = 0;
    // Counts the good entries at the front. The index serves as the expected offset and payload
    // number too, so a skipped or repeated line shows up at once.
    while (good < entries.size() && entries[good].line) {
        EXPECT_EQ(entries[good].line, RecordingLine(RecordedPayload{static_cast<std::int64_t>(good),
                                                                    "payload " + std::to_string(good)}));
        ++good;
    }
    EXPECT_GT(good, 100u);
    EXPECT_LT(good, 2000u);
    // Once an entry is bad, no good one may follow it: nothing after the cut can be passed off as
    // recorded data.
    for (std::size_t i = good; i < entries.size(); ++i)
        EXPECT_FALSE(entries[i].line) << entries[i].line_number;
}

TEST(RecordingReader, RefusesAMissingFile) {
    const auto reader = RecordingReader::open("/nonexistent/recording.jsonl");
    ASSERT_FALSE(reader);
    // The error has to name the path, so that a user can see which file could not be opened.
    EXPECT_NE(reader.error().find("/nonexistent/recording.jsonl"), std::string::npos);
}

TEST(RecordingWriter, WritesWholeLinesPlainOrCompressedByName) {
    ScratchDir dir("recording-test");
    for (const std::string name : {"out.jsonl", "out.jsonl.gz"}) {
        // Flushing after each line changes when bytes reach the file, not what it holds, so both
        // settings are read back with the same expectations.
        for (const bool every_line_out : {false, true}) {
            SCOPED_TRACE(name + (every_line_out ? " flushed per line" : ""));
            {
                auto writer = RecordingWriter::create(dir.file(name), every_line_out);
                ASSERT_TRUE(writer);
                for (int i = 0; i < 100; ++i) {
                    // The payload grows with i, from an empty text at 0 to 99 characters, so each
                    // line has a length of its own and a mixed-up one cannot pass.
                    ASSERT_TRUE(writer->write(scanner::record::format_payload_line(i, std::string(i, 'x'))));
                }
                ASSERT_TRUE(writer->close());
            }
            const auto entries = read_all(dir.file(name));
            ASSERT_EQ(entries.size(), 100u);
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(entries[i].line, RecordingLine(RecordedPayload{i, std::string(i, 'x')}));
            }
            std::ifstream in(dir.file(name), std::ios::binary);
            // The reader accepts both kinds of file, so reading back does not show which was
            // written. The gzip signature 1f 8b must be there exactly when the name ends in ".gz";
            // the zeroed array keeps a short read from matching.
            unsigned char magic[2] = {};
            in.read(reinterpret_cast<char*>(magic), 2);
            EXPECT_EQ(magic[0] == 0x1f && magic[1] == 0x8b, name.ends_with(".gz"));
        }
    }
}

// ---- The simulator's recording of its synthetic feed -----------------------------------

TEST(SimRecording, HoldsTheSeededFeedAtItsScheduledOffsets) {
    ScratchDir dir("recording-test");
    scanner::sim::SimOptions options;
    options.symbols = 200;
    options.seed = 5;
    options.rate = 1000;  // 50-row updates every 50 ms
    options.batch = 50;
    options.ah_every = 0.5;
    options.record_seconds = 1.0;
    options.record_file = dir.file("sim.jsonl.gz");
    const auto written = scanner::sim::write_synthetic_recording(options);
    ASSERT_TRUE(written) << written.error();

    const auto entries = read_all(options.record_file);
    ASSERT_EQ(entries.size(), *written);
    // A second universe with the same symbol count and seed repeats the recorder's feed, provided
    // its methods are called in the same order with the same arguments.
    scanner::sim::Universe universe(200, 5);
    std::vector<RecordedPayload> payloads;
    for (const auto& entry : entries) {
        ASSERT_TRUE(entry.line) << entry.line_number << ": " << entry.line.error();
        // std::get throws if the line holds a connection event, so the test also requires a
        // recording made of payloads alone.
        payloads.push_back(std::get<RecordedPayload>(*entry.line));
    }
    // The snapshot at 0, then in each 50 ms step the after-hours list when due
    // (at 0 and 500 ms), then the update; 21 steps from 0 to 1000 ms.
    std::vector<RecordedPayload> expected{{0, scanner::sim::encode_snapshot(universe.rows())}};
    // 1000 rows a second in batches of 50 make 20 updates a second, one each 50 ms. With both ends
    // included that gives 21 updates, after-hours lists at 0, 500 and 1000 ms, and the snapshot:
    // 25 entries.
    for (int step = 0; step <= 20; ++step) {
        const std::int64_t at = step * 50;
        // The list is taken before advance() moves the universe, so at a shared offset it shows
        // the state before that step's update.
        if (at % 500 == 0)
            expected.push_back({at, scanner::sim::encode_after_hours(universe.after_hours(20))});
        expected.push_back({at, scanner::sim::encode_update(universe.advance(50))});
    }
    ASSERT_EQ(payloads.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(payloads[i].offset_ms, expected[i].offset_ms) << i;
        EXPECT_EQ(payloads[i].text, expected[i].text) << i;
    }
}

TEST(SampleRecording, IsWholeAndDecodesFromItsSnapshotOn) {
    // SCANNER_SOURCE_DIR must be a string literal, as it is joined to the path at compile time.
    const auto entries = read_all(SCANNER_SOURCE_DIR "/samples/market-session.jsonl.gz");
    ASSERT_GT(entries.size(), 100u);
    std::int64_t previous = 0;
    std::size_t after_hours_lists = 0;
    for (const auto& entry : entries) {
        ASSERT_TRUE(entry.line) << entry.line_number << ": " << entry.line.error();
        const auto* payload = std::get_if<RecordedPayload>(&*entry.line);
        ASSERT_NE(payload, nullptr) << entry.line_number;
        // Equal offsets are allowed, since several messages may share one moment, but time may not
        // run backwards.
        EXPECT_GE(payload->offset_ms, previous) << entry.line_number;
        previous = payload->offset_ms;
        const auto message = scanner::market::decode_message(payload->text);
        ASSERT_TRUE(message) << entry.line_number;
        if (entry.line_number == 1) {
            ASSERT_TRUE(std::holds_alternative<scanner::market::Snapshot>(*message));
            EXPECT_EQ(std::get<scanner::market::Snapshot>(*message).symbols.size(), 2000u);
        }
        // The bool adds 0 or 1, which counts the lists.
        after_hours_lists += std::holds_alternative<scanner::market::AfterHoursGainers>(*message);
    }
    EXPECT_GE(previous, 55'000);  // about a minute
    EXPECT_GE(after_hours_lists, 4u);
}

}  // namespace
