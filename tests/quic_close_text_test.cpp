// The close texts are tested directly, through the feed layer's private header.
#include "feed/detail/quic_close_text.hpp"

#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace scanner::feed {
namespace {

// Pairs one close with the whole text expected for it. The name becomes the suffix of the
// generated test's name, so it must be unique and hold only letters, digits or underscores.
struct PeerCloseCase {
    const char* name;
    PeerClose close;
    // A std::string rather than a C string, because one expected text has a zero byte inside it.
    std::string text;
};

class PeerCloseText : public ::testing::TestWithParam<PeerCloseCase> {};

TEST_P(PeerCloseText, NamesTheKindTheCodeTheAlertAndTheReason) {
    EXPECT_EQ(peer_close_text(GetParam().close), GetParam().text);
}

// A transport code built on NGTCP2_CRYPTO_ERROR (256) carries a TLS alert in its low byte: 256 |
// 42 is 298 and names alert 42, while 256 | 255 is 511, has no known alert text and gets no
// parentheses. The same 298 as an application code is not read as an alert. The last text needs
// its explicit length, 16 + 18 + 1 + 2 + 3 = 40, or it would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Closes, PeerCloseText,
    ::testing::Values(
        PeerCloseCase{"ApplicationWithReason", {true, 7, "bye"}, "closed by peer: application error 7: bye"},
        PeerCloseCase{"ApplicationWithoutReason", {true, 0, ""}, "closed by peer: application error 0"},
        PeerCloseCase{"TransportWithReason", {false, 10, "oops"}, "closed by peer: transport error 10: oops"},
        PeerCloseCase{"TlsAlert",
                      {false, NGTCP2_CRYPTO_ERROR | 42, ""},
                      "closed by peer: transport error 298 (TLS alert: Certificate is bad)"},
        PeerCloseCase{"TlsAlertAndReason",
                      {false, NGTCP2_CRYPTO_ERROR | 120, "no ALPN"},
                      "closed by peer: transport error 376 (TLS alert: No supported application protocol "
                      "could be negotiated): no ALPN"},
        PeerCloseCase{
            "UnknownTlsAlert", {false, NGTCP2_CRYPTO_ERROR | 255, ""}, "closed by peer: transport error 511"},
        PeerCloseCase{"ApplicationCodeInTheAlertRange",
                      {true, NGTCP2_CRYPTO_ERROR | 42, ""},
                      "closed by peer: application error 298"},
        PeerCloseCase{"ReasonBytesKeptAsTheyCame",
                      {true, 1, std::string_view("a\0b", 3)},
                      std::string("closed by peer: application error 1: a\0b", 40)}),
    [](const auto& info) { return std::string(info.param.name); });

// The cases that are not TLS failures pass 0 as the alert.
struct LibraryErrorCase {
    const char* name;
    int liberr;
    const char* where;
    std::uint8_t tls_alert;
    std::string text;
};

class LibraryErrorText : public ::testing::TestWithParam<LibraryErrorCase> {};

TEST_P(LibraryErrorText, NamesTheStepOrTheTlsAlert) {
    const LibraryErrorCase& c = GetParam();
    EXPECT_EQ(library_error_text(c.liberr, c.where, c.tls_alert), c.text);
}

// With NGTCP2_ERR_CRYPTO the step passed in is left out of the text and the alert takes its place;
// alert 255 has no description, so the bare failure remains.
INSTANTIATE_TEST_SUITE_P(
    Errors, LibraryErrorText,
    ::testing::Values(
        LibraryErrorCase{"Receive", NGTCP2_ERR_PROTO, "receive", 0, "receive failed: ERR_PROTO"},
        LibraryErrorCase{"Send", NGTCP2_ERR_CALLBACK_FAILURE, "send", 0, "send failed: ERR_CALLBACK_FAILURE"},
        LibraryErrorCase{"StreamClose", NGTCP2_ERR_FLOW_CONTROL, "stream close", 0,
                         "stream close failed: ERR_FLOW_CONTROL"},
        LibraryErrorCase{"TlsWithAlert", NGTCP2_ERR_CRYPTO, "receive", 48,
                         "TLS handshake failed: CA is unknown"},
        LibraryErrorCase{"TlsWithUnknownAlert", NGTCP2_ERR_CRYPTO, "receive", 255, "TLS handshake failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The milliseconds are printed as given, not turned into seconds.
TEST(IdleTimeoutText, NamesTheTimeOut) {
    EXPECT_EQ(idle_timeout_text(30'000), "timed out: no packet from the server for 30000 ms");
}

}  // namespace
}  // namespace scanner::feed
