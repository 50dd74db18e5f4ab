#include "main/entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scanner::app {
namespace {

struct UrlCase {
    const char* name;
    std::string url;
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
    for (const char* protocol : {"ws", "QUIC", "Quic", "", "tcp", "websocket", " quic", "quic ", "quic\n"}) {
        EXPECT_EQ(choose_transport(protocol), Transport::WebSocket) << '"' << protocol << '"';
    }
}

}  // namespace
}  // namespace scanner::app
