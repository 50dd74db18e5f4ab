// The authentication exchange as text: the verdict on every kind of reply
// line, without a peer.
#include "feed/detail/quic_auth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "feed/detail/quic_error.hpp"

namespace scanner::feed {
namespace {

struct VerdictCase {
    const char* name;
    std::string reply;
    bool accepted;
    QuicFeedErrc code;   // when refused
    std::string detail;  // when refused
};

class AuthVerdict : public testing::TestWithParam<VerdictCase> {};

// A case marked accepted returns before the error checks, because calling error() on an expected
// that holds a value is undefined behaviour. The ASSERT above it stops a case whose verdict is the
// wrong way round for the same reason.
TEST_P(AuthVerdict, AcceptsExactlyAnOkReply) {
    const VerdictCase& c = GetParam();
    const auto verdict = auth_verdict(c.reply);
    ASSERT_EQ(verdict.has_value(), c.accepted) << c.name;
    if (c.accepted) return;
    EXPECT_EQ(verdict.error().code, make_error_code(c.code)) << c.name;
    EXPECT_EQ(verdict.error().detail, c.detail) << c.name;
}

// The NotUtf8 and CutSequence replies both contain "ok" in quotes and are still refused, so the
// encoding decides ahead of the search for "ok". Byte ff occurs nowhere in UTF-8, and c3 opens a
// two-byte sequence that the end of the text cuts off. A refusal repeats the whole reply after its
// prefix, so the empty reply leaves the bare prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthVerdict,
    testing::Values(VerdictCase{"Ok", R"({"status":"ok"})", true, {}, ""},
                    VerdictCase{"OkAnywhere", R"({"message":"welcome","status":"ok","n":1})", true, {}, ""},
                    VerdictCase{"CarriageReturnKept", "{\"status\":\"ok\"}\r", true, {}, ""},
                    VerdictCase{"Refused", R"({"status":"error","message":"bad key"})", false,
                                QuicFeedErrc::auth_rejected,
                                R"(QUIC auth failed: {"status":"error","message":"bad key"})"},
                    VerdictCase{"OkWithoutQuotes", R"({"status":ok})", false, QuicFeedErrc::auth_rejected,
                                R"(QUIC auth failed: {"status":ok})"},
                    VerdictCase{"Empty", "", false, QuicFeedErrc::auth_rejected, "QUIC auth failed: "},
                    VerdictCase{"NotUtf8", "{\"status\":\"ok\"}\xff", false, QuicFeedErrc::auth_exchange,
                                "authentication reply is not valid UTF-8"},
                    VerdictCase{"CutSequence", "\"ok\" \xc3", false, QuicFeedErrc::auth_exchange,
                                "authentication reply is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthLine, RequestAndOkReplyFitTheReplyLimit) {
    EXPECT_TRUE(format_auth_line(std::string(100, 'k')).ends_with("\"}\n"));
    // The quoted ok takes 4 bytes, so with the spaces before it the reply is exactly
    // AUTH_REPLY_LIMIT bytes long.
    EXPECT_TRUE(auth_verdict(std::string(AUTH_REPLY_LIMIT - 4, ' ') + "\"ok\""));
}

}  // namespace
}  // namespace scanner::feed
