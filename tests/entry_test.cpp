/*
 * Checks how a protocol value, two endpoints and an optional API key become a feed connection, and
 * what text stands for them. The URL and masking tests run from tables: each row carries its own
 * name, input and expected text, and one test body compares them. The transport tests fix the rule
 * that choose_feed depends on as well: the exact text "quic" selects QUIC, and the other values
 * tried give WebSocket. The tests share no state, so they can run in any order.
 */
#include "main/entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "main/feed_choice.hpp"

namespace scanner::app {
namespace {

struct UrlCase {
    const char* name;
    std::string url;
    // No value and an empty value are different inputs: nullopt leaves the URL untouched, while ""
    // still adds the member with nothing after the equals sign.
    std::optional<std::string> api_key;
    std::string expected;
};

class WebSocketUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(WebSocketUrl, Composes) {
    EXPECT_EQ(websocket_url(GetParam().url, GetParam().api_key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, WebSocketUrl,
    testing::Values(
        UrlCase{"AbsentKeyLeavesUrl", "wss://h.test/api/ws/scanner", std::nullopt,
                "wss://h.test/api/ws/scanner"},
        UrlCase{"AbsentKeyLeavesQuery", "wss://h.test/p?x=1", std::nullopt, "wss://h.test/p?x=1"},
        UrlCase{"NoQueryGetsQuestionMark", "wss://h.test/api/ws/scanner", "K1",
                "wss://h.test/api/ws/scanner?api_key=K1"},
        UrlCase{"QueryGetsAmpersand", "wss://h.test/p?x=1", "K1", "wss://h.test/p?x=1&api_key=K1"},
        UrlCase{"BareQuestionMarkGetsAmpersand", "wss://h.test/p?", "K1", "wss://h.test/p?&api_key=K1"},
        UrlCase{"QuestionMarkAfterHashCounts", "wss://h.test/p#frag?x", "K1",
                "wss://h.test/p#frag?x&api_key=K1"},
        UrlCase{"HashWithoutQuestionMark", "wss://h.test/p#frag", "K1", "wss://h.test/p#frag?api_key=K1"},
        UrlCase{"EmptyKeyStillAdded", "wss://h.test/p", "", "wss://h.test/p?api_key="},
        UrlCase{"EmptyKeyAfterQuery", "wss://h.test/p?a=b", "", "wss://h.test/p?a=b&api_key="},
        UrlCase{"EmptyUrl", "", "K1", "?api_key=K1"},
        UrlCase{"KeyIsNotEncoded", "wss://h.test/p", "a&b c%20/ü", "wss://h.test/p?api_key=a&b c%20/ü"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Entry, OnlyExactQuicSelectsQuic) {
    EXPECT_EQ(choose_transport("quic"), Transport::Quic);
    // These are near misses in case and surrounding whitespace as well as unrelated words. The
    // value is neither trimmed nor folded to one case, and an unknown one falls back to WebSocket.
    for (const char* protocol : {"ws", "QUIC", "Quic", "", "tcp", "websocket", " quic", "quic ", "quic\n"}) {
        // The quotes in the failure text make the empty value and stray spaces visible.
        EXPECT_EQ(choose_transport(protocol), Transport::WebSocket) << '"' << protocol << '"';
    }
}

// The connect step the program and the recorder share: the transport, the
// endpoint each one is given and where the key goes.
TEST(Entry, FeedChoiceGivesEachTransportItsEndpointAndKey) {
    struct Case {
        std::string protocol;
        std::optional<std::string> api_key;
        bool quic;
        std::string endpoint;  // the WebSocket URL or the QUIC URL
        // Stays empty in the WebSocket rows, where the loop does not read it.
        std::string quic_key;  // the key the QUIC authentication line carries
    };
    const std::string url = "wss://h.test/api/ws/scanner";
    const std::string quic_url = "quic://q.test:4433";
    // A missing key and an empty key both reach QUIC as an empty string. For WebSocket the key
    // travels inside the URL instead, so a missing one leaves the URL as it was.
    const Case cases[] = {
        {"quic", "K1", true, quic_url, "K1"},       {"quic", std::nullopt, true, quic_url, ""},
        {"quic", "", true, quic_url, ""},           {"ws", "K1", false, url + "?api_key=K1", ""},
        {"ws", std::nullopt, false, url, ""},       {"QUIC", "K1", false, url + "?api_key=K1", ""},
        {"", "K1", false, url + "?api_key=K1", ""},
    };
    for (const Case& c : cases) {
        const FeedConnect connect = choose_feed(c.protocol, url, quic_url, c.api_key);
        if (c.quic) {
            const auto* quic = std::get_if<feed::QuicConnect>(&connect);
            // get_if gives null when the variant holds the other alternative, so this must stop
            // the test before the pointer is used.
            ASSERT_NE(quic, nullptr) << c.protocol;
            EXPECT_EQ(quic->settings.quic_url, c.endpoint);
            EXPECT_EQ(quic->settings.api_key, c.quic_key);
            EXPECT_FALSE(quic->settings.trust_roots_pem.has_value()) << "the built-in roots";
        } else {
            const auto* websocket = std::get_if<feed::WebSocketConnect>(&connect);
            ASSERT_NE(websocket, nullptr) << c.protocol;
            EXPECT_EQ(websocket->url, c.endpoint);
            EXPECT_FALSE(websocket->trust_roots_pem.has_value()) << "the built-in roots";
        }
    }
}

struct MaskCase {
    const char* name;
    std::string url;
    // The expected text after masking, with everything but the key values unchanged.
    std::string shown;
};

class MaskedKey : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedKey, HidesEveryApiKeyValue) { EXPECT_EQ(mask_api_key(GetParam().url), GetParam().shown); }

// A value runs up to the next ampersand, hash sign or the end, and is replaced by eight asterisks
// whatever its length, so a 200-character key looks like a one-character key. An empty value stays
// empty. The member name must match whole, which is why my_api_key is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskedKey,
    testing::Values(MaskCase{"NoQuery", "wss://h/api/ws/scanner", "wss://h/api/ws/scanner"},
                    MaskCase{"OnlyMember", "wss://h/p?api_key=s3cr3t", "wss://h/p?api_key=********"},
                    MaskCase{"AfterAnotherMember", "wss://h/p?a=1&api_key=s3cr3t&b=2",
                             "wss://h/p?a=1&api_key=********&b=2"},
                    MaskCase{"BeforeAFragment", "ws://h/?api_key=k#frag", "ws://h/?api_key=********#frag"},
                    MaskCase{"EmptyKeyStaysEmpty", "ws://h/?api_key=", "ws://h/?api_key="},
                    MaskCase{"EveryOccurrence", "ws://h/?api_key=a&api_key=b",
                             "ws://h/?api_key=********&api_key=********"},
                    MaskCase{"NotAMemberName", "ws://h/?my_api_key=x", "ws://h/?my_api_key=x"},
                    MaskCase{"ALongKeyShowsNoLength", "ws://h/?api_key=" + std::string(200, 'k'),
                             "ws://h/?api_key=********"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(Entry, TransportTextSaysWhichTransportAProtocolValueSelects) {
    EXPECT_EQ(transport_text("quic"), "QUIC");
    EXPECT_EQ(transport_text("ws"), "WebSocket");
    // A value that falls back to WebSocket without being "ws" is quoted in the text together with
    // the reason, so a miswritten "quic" can be noticed.
    EXPECT_EQ(transport_text("QUIC"),
              "WebSocket (--protocol \"QUIC\" selects it: only \"quic\" selects QUIC)");
    EXPECT_EQ(transport_text(""), "WebSocket (--protocol \"\" selects it: only \"quic\" selects QUIC)");
}

}  // namespace
}  // namespace scanner::app
