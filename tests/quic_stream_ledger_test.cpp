/*
 * Feeds stream events (opened, received, reset) by hand to a ledger that turns one-message streams
 * back into a single ordered sequence of messages. Messages leave through has_message and
 * take_message, while take_requests hands over the outstanding work: byte credit, streams to stop
 * or free, and room for more streams. A message passes through three separate steps: its body
 * becomes whole, it is taken, and consumed reports its size, which is when its bytes turn into
 * credit. Time enters only as the argument of take_requests, so the tests never wait.
 */
#include "feed/detail/quic_stream_ledger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::feed {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a stream's content: a four-byte big-endian length, then the text. The length is a
// separate argument so that a case can announce a size the body does not have; 500 becomes the
// bytes 0, 0, 1, 244.
std::string framed(std::string_view text, std::uint32_t length) {
    std::string out;
    out += static_cast<char>((length >> 24) & 0xff);
    out += static_cast<char>((length >> 16) & 0xff);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
    out += text;
    return out;
}
std::string framed(std::string_view text) { return framed(text, static_cast<std::uint32_t>(text.size())); }

// The span only views the string. A temporary passed here lives until the end of the full
// expression, so the ledger must have copied what it keeps by the time received returns.
std::span<const std::byte> bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// Stream numbers of the server's unidirectional streams, in order.
constexpr std::int64_t S0 = 3, S1 = 7, S2 = 11, S3 = 15;

// Delivers a stream's bytes the way the library does: opened, then the data.
void deliver(UniStreamLedger& ledger, std::int64_t stream, const std::string& data, bool fin = true) {
    ledger.opened(stream);
    ledger.received(stream, bytes(data), fin);
}

// Stops at the first stream whose turn has come but whose message is not whole, even if later ones
// are ready. Taking a message does not give its bytes back; that needs consumed.
std::vector<std::string> take_all(UniStreamLedger& ledger) {
    std::vector<std::string> messages;
    while (ledger.has_message()) messages.push_back(ledger.take_message());
    return messages;
}

// Later streams arrive complete first and must wait; one whole message on S0 then makes all three
// available.
TEST(UniStreamLedger, HandsOutMessagesInStreamNumberOrderWhateverOrderTheyCameIn) {
    UniStreamLedger ledger;
    deliver(ledger, S2, framed("third"));
    deliver(ledger, S1, framed("second"));
    EXPECT_FALSE(ledger.has_message()) << "the first stream has not come yet";
    const std::string first = framed("first");
    ledger.opened(S0);
    // Six bytes are the four-byte prefix and "fi", so the length is known while three body bytes
    // are still to come.
    ledger.received(S0, bytes(first.substr(0, 6)), false);
    EXPECT_FALSE(ledger.has_message()) << "the first message is not whole yet";
    ledger.received(S0, bytes(first.substr(6)), true);
    EXPECT_EQ(take_all(ledger), (std::vector<std::string>{"first", "second", "third"}));
    // Three streams are done, so the turn has moved on to the fourth, which has not been opened.
    EXPECT_EQ(ledger.current_stream(), S3);
}

TEST(UniStreamLedger, AStreamResetBeforeItsDataStillTakesItsTurn) {
    UniStreamLedger ledger;
    deliver(ledger, S1, framed("after"));
    // S0 was never opened here, so the ledger has to accept a reset for a stream it has not heard
    // of and still move the turn on to S1.
    ledger.reset(S0);  // no object: the library never saw its data
    EXPECT_EQ(take_all(ledger), std::vector<std::string>{"after"});
    const UniStreamRequests requests = ledger.take_requests(Clock::now());
    // The library raised the limit for the reset stream itself; the client
    // raises it once for the other.
    EXPECT_EQ(requests.more_streams, 1u);
    EXPECT_EQ(requests.free_streams, std::vector<std::int64_t>{S1});
}

struct StreamFaultCase {
    const char* name;
    std::string data;     // what the stream carries
    bool fin;             // whether the server finished it
    bool reset_after;     // whether the server reset it after the data
    bool yields;          // whether it yields a message
    std::string message;  // that message
};

class UniStreamLedgerFaults : public ::testing::TestWithParam<StreamFaultCase> {};

// Whatever goes wrong on one stream costs its message only: the next stream's
// message still comes, in order.
TEST_P(UniStreamLedgerFaults, CostOnlyTheirOwnMessage) {
    const auto& c = GetParam();
    UniStreamLedger ledger;
    // S0 fails or succeeds before S1 is delivered, so "next" can come out only if the ledger has
    // moved past S0 in every case.
    deliver(ledger, S0, c.data, c.fin);
    if (c.reset_after) ledger.reset(S0);
    deliver(ledger, S1, framed("next"));
    std::vector<std::string> expected;
    if (c.yields) expected.push_back(c.message);
    expected.push_back("next");
    EXPECT_EQ(take_all(ledger), expected);
    // Only body sizes are reported, with 0 for the empty message. Held bytes then reach zero only
    // if the failed streams left nothing behind.
    for (const auto& message : expected) ledger.consumed(message.size());
    EXPECT_EQ(ledger.held_bytes(), 0u);
}

// The limit applies to the announced length: 2,000,000 passes, while 2,000,001 is refused although
// only 1,000 bytes follow. A message counts as whole once its announced length has arrived, so
// neither a missing end nor a later reset takes it away, and a second message on the same stream
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniStreamLedgerFaults,
    ::testing::Values(
        StreamFaultCase{"WholeMessage", framed("hello"), true, false, true, "hello"},
        StreamFaultCase{"ZeroLength", framed(""), true, false, true, ""},
        StreamFaultCase{"AtTheLimit", framed(std::string(2'000'000, ' ')), true, false, true,
                        std::string(2'000'000, ' ')},
        StreamFaultCase{"OverTheLimit", framed(std::string(1000, 'x'), 2'000'001), true, false, false, ""},
        StreamFaultCase{"EndsInsideThePrefix", std::string(2, '\0'), true, false, false, ""},
        StreamFaultCase{"EndsBeforeTheWholeBody", framed("short", 500), true, false, false, ""},
        StreamFaultCase{"ResetBeforeTheWholeBody", framed("reset", 500), false, true, false, ""},
        StreamFaultCase{"ResetAfterTheWholeMessage", framed("kept"), false, true, true, "kept"},
        StreamFaultCase{"TwoMessagesOnOneStream", framed("one") + framed("two"), true, false, true, "one"},
        StreamFaultCase{"MessageWithoutTheEnd", framed("open"), false, false, true, "open"}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds up both sides of the flow control account. The sends carry 19, 5, 11 and 8 bytes, 43 in
// all. Only the bodies "waiting" and "last", 7 + 4 = 11 bytes, may stay held; prefixes, trailing
// bytes and the bodies of failed streams have to come back without a consumer.
TEST(UniStreamLedger, GivesBackEveryDeliveredByteExactlyOnce) {
    UniStreamLedger ledger;
    std::uint64_t delivered = 0;
    auto send = [&](std::int64_t stream, const std::string& data, bool fin) {
        ledger.opened(stream);
        ledger.received(stream, bytes(data), fin);
        delivered += data.size();
    };
    send(S1, framed("waiting") + "trailing", true);
    send(S2, framed("x", 3'000'000), true);
    // Seven of 100 announced bytes arrive before the reset, so these bytes belong to no message
    // and must still be credited.
    send(S0, framed("partial", 100), false);
    ledger.reset(S0);
    send(S3, framed("last"), true);

    std::uint64_t credited = ledger.take_requests(Clock::now()).connection_credit;
    const auto messages = take_all(ledger);
    EXPECT_EQ(messages, (std::vector<std::string>{"waiting", "last"}));
    // Finished messages stay held until the consumer is done with them.
    EXPECT_EQ(ledger.held_bytes(), std::string("waiting").size() + std::string("last").size());
    for (const auto& message : messages) ledger.consumed(message.size());
    credited += ledger.take_requests(Clock::now()).connection_credit;
    // A smaller sum would mean the connection window shrinks for good, a larger one that some
    // bytes were credited twice.
    EXPECT_EQ(credited, delivered);
    EXPECT_EQ(ledger.held_bytes(), 0u);
}

TEST(UniStreamLedger, HoldsWaitingStreamsUntilTheirMessagesAreConsumed) {
    UniStreamLedger ledger;
    // 1,004 bytes on the wire with 5,000 announced, so neither stream completes. Two of them hold
    // 2,000 body bytes and return 2 x 4 prefix bytes.
    const std::string waiting = framed(std::string(1000, 'w'), 5000);
    deliver(ledger, S1, waiting, false);
    deliver(ledger, S2, waiting, false);
    EXPECT_EQ(ledger.held_bytes(), 2000u);
    EXPECT_EQ(ledger.take_requests(Clock::now()).connection_credit, 8u) << "only the prefixes come back";
    EXPECT_EQ(ledger.peak_held_bytes(), 2000u);
}

TEST(UniStreamLedger, OnlyTheStreamWhoseTurnItIsGetsAWholeMessageWindow) {
    const QuicTransportLimits limits;
    // Streams start with the waiting window, so the credit that lifts one to the full window is
    // the difference, not the full window itself.
    const std::uint64_t widening = limits.stream_window_current - limits.stream_window_waiting;
    UniStreamLedger ledger(limits);
    // Opened ahead of its turn, S1 must get no extra credit until S0 is done.
    ledger.opened(S1);
    ledger.opened(S0);
    using Credit = std::vector<std::pair<std::int64_t, std::uint64_t>>;
    EXPECT_EQ(ledger.take_requests(Clock::now()).stream_credit, (Credit{{S0, widening}}));
    ledger.received(S0, bytes(framed("a")), true);
    // The turn passes as soon as S0's message is whole, without anyone taking it. S0 is missing
    // from the list because each call hands out only what is new.
    EXPECT_EQ(ledger.take_requests(Clock::now()).stream_credit, (Credit{{S1, widening}}));
    // A stream whose turn came before its first frame is widened once it opens.
    ledger.received(S1, bytes(framed("b")), true);
    // The turn is now at S2, which is not open yet, so there is no stream to credit.
    EXPECT_EQ(ledger.take_requests(Clock::now()).stream_credit, Credit{});
    ledger.opened(S2);
    EXPECT_EQ(ledger.take_requests(Clock::now()).stream_credit, (Credit{{S2, widening}}));
}

TEST(UniStreamLedger, FreesEndedStreamsAtOnceAndStoppedOnesOnResetOrAfterTheGrace) {
    QuicTransportLimits limits;
    limits.stop_grace = 2s;
    UniStreamLedger ledger(limits);
    deliver(ledger, S0, framed("ended"), true);
    deliver(ledger, S1, framed("open one"), false);
    deliver(ledger, S2, framed("open two"), false);
    const auto start = Clock::now();
    UniStreamRequests requests = ledger.take_requests(start);
    // S0 ended by itself and needs no stop request; S1 and S2 have whole messages but no end, so
    // the server is asked to stop them.
    EXPECT_EQ(requests.free_streams, std::vector<std::int64_t>{S0});
    EXPECT_EQ(requests.stop_reading, (std::vector<std::int64_t>{S1, S2}));
    EXPECT_EQ(requests.more_streams, 3u) << "one more stream per released stream";

    // The server answers one stop request with its reset: freed at once.
    ledger.reset(S1);
    requests = ledger.take_requests(start + 1s);
    EXPECT_EQ(requests.free_streams, std::vector<std::int64_t>{S1});
    // The replacement for S1 was already counted when its message was complete, so freeing it
    // later must not raise the limit again.
    EXPECT_EQ(requests.more_streams, 0u);
    // The other never answers: freed once the grace has run out.
    EXPECT_EQ(ledger.take_requests(start + 1999ms).free_streams, std::vector<std::int64_t>{});
    // The grace runs from the call that handed out the stop request, at start, and is over at
    // exactly 2 s.
    EXPECT_EQ(ledger.take_requests(start + 2s).free_streams, std::vector<std::int64_t>{S2});
    EXPECT_EQ(ledger.take_requests(start + 10s).free_streams, std::vector<std::int64_t>{});
}

TEST(UniStreamLedger, BytesForAReleasedStreamAreGivenBackAtOnce) {
    UniStreamLedger ledger;
    deliver(ledger, S0, framed("done"), false);
    (void)ledger.take_requests(Clock::now());
    // The message is complete and the earlier take_requests has collected its prefix credit, so
    // the 100 credited below are these late bytes alone. The 4 held bytes are the body "done",
    // which nobody has consumed.
    ledger.received(S0, bytes(std::string(100, 'z')), false);
    EXPECT_EQ(ledger.take_requests(Clock::now()).connection_credit, 100u);
    EXPECT_EQ(ledger.held_bytes(), 4u);
}

}  // namespace
}  // namespace scanner::feed
