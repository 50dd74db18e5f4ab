/*
 * Checks how command-line arguments become settings, and how secrets in them are blanked.
 * parse_args yields either an Args or an ExitRequest holding an exit status, a text for standard
 * output and one for standard error; help and version use status 0 and the first text, errors use
 * status 2 and the second. The tables of cases state just the message of an error, and small
 * helpers wrap it into the full report, whose layout two tests spell out literally. The last suite
 * is separate: it runs hide_option_values on writable buffers and compares what is left in them.
 */
#include "parse/options.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_help.hpp"

namespace scanner::parse {
namespace {

// Lets a test write its arguments in braces. The views do not own their text, which works here
// because the arguments come from string literals.
ParseOutcome parse(std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> list(arguments);
    return parse_args(list);
}

// The standard error text of an option error with `message`.
std::string report(std::string_view message) {
    // Adds what the error reports have in common, so the cases need only the part that differs. A
    // message may contain line breaks of its own, as the one from with_tip does.
    return "error: " + std::string(message) +
           "\n\nUsage: scanner-tui [OPTIONS]\n\nFor more information, try '--help'.\n";
}

constexpr std::string_view HELP_SCREEN = scanner::test_support::EXPECTED_HELP_SCREEN;

// Written out in full and not taken from version_text(), so a change of version has to be made
// here as well.
constexpr std::string_view VERSION_LINE = "scanner-tui 0.9.338 (198c1037)\n";

TEST(Options, NoArgumentsGiveTheDefaults) {
    const ParseOutcome outcome = parse({});
    // ASSERT and not EXPECT, because reading through an outcome that holds no Args would be
    // undefined behaviour; the test has to stop here.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->url, "wss://scanner.tickstone.invalid/api/ws/scanner");
    EXPECT_EQ(outcome->max_rows, 50u);
    EXPECT_EQ(outcome->protocol, "ws");
    EXPECT_EQ(outcome->quic_url, "quic://scanner.tickstone.invalid:4433");
    // A key that was not given is absent, which is not the same as the empty key that --api-key=
    // gives.
    EXPECT_FALSE(outcome->api_key.has_value());
}

TEST(Options, DefaultHostsAreUnderTheReservedInvalidDomain) {
    // Nothing sent to a default endpoint can reach a real host.
    EXPECT_TRUE(DEFAULT_URL.starts_with("wss://scanner.tickstone.invalid/"));
    EXPECT_TRUE(DEFAULT_URL.ends_with("/api/ws/scanner"));
    EXPECT_EQ(DEFAULT_QUIC_URL, "quic://scanner.tickstone.invalid:4433");
}

TEST(Options, HelpScreenIsExact) {
    // The function and both flags are held to the same expected text, so they can't drift apart.
    EXPECT_EQ(help_text(), HELP_SCREEN);
    for (const auto flag : {"--help", "-h"}) {
        const ParseOutcome outcome = parse({flag});
        ASSERT_FALSE(outcome.has_value()) << flag;
        // The fields are the status, the text for standard output and the text for standard error.
        // Requested help is not an error, hence 0 and an empty last field.
        EXPECT_EQ(outcome.error(), (ExitRequest{0, std::string(HELP_SCREEN), ""})) << flag;
    }
}

TEST(Options, VersionLineIsExact) {
    EXPECT_EQ(version_text(), VERSION_LINE);
    for (const auto flag : {"--version", "-V"}) {
        const ParseOutcome outcome = parse({flag});
        ASSERT_FALSE(outcome.has_value()) << flag;
        EXPECT_EQ(outcome.error(), (ExitRequest{0, std::string(VERSION_LINE), ""})) << flag;
    }
}

// Spells the layout out instead of calling report(), which the other error tests trust. If
// report() itself were wrong, the comparison here would still show the true text.
TEST(Options, ErrorReportLayoutIsExact) {
    const ParseOutcome outcome = parse({"--url", "a", "--url", "b"});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().status, 2);
    EXPECT_EQ(outcome.error().out, "");
    EXPECT_EQ(outcome.error().err,
              "error: the argument '--url <URL>' cannot be used multiple times\n"
              "\n"
              "Usage: scanner-tui [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

// The tip is a block of its own between the message and the usage line. The name in the message
// ends before the '=', so the value 5 is not repeated to the user.
TEST(Options, SimilarOptionTipLayoutIsExact) {
    const ParseOutcome outcome = parse({"--max-row=5"});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().status, 2);
    EXPECT_EQ(outcome.error().err,
              "error: unexpected argument '--max-row' found\n"
              "\n"
              "  tip: a similar argument exists: '--max-rows'\n"
              "\n"
              "Usage: scanner-tui [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

// The arguments and the complete Args they must give, including the fields that the arguments
// don't mention.
struct AcceptedCase {
    const char* name;
    std::vector<std::string_view> arguments;
    Args expected;
};

// Starts from the default Args and applies one change, so a case names only the field it is about.
// Since whole Args are compared, an option that also altered another field would fail.
Args with(auto change) {
    Args args;
    change(args);
    return args;
}

class AcceptedArguments : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedArguments, ParseTo) {
    const ParseOutcome outcome = parse_args(GetParam().arguments);
    // gtest evaluates the streamed part only when the assertion fails, so error() is not called on
    // an outcome that holds Args.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().err;
    EXPECT_EQ(*outcome, GetParam().expected);
}

// This is 18446744073709551615, the largest row limit accepted; the RowLimits cases below try the
// next number up.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedArguments,
    testing::Values(
        AcceptedCase{"SeparateValue", {"--max-rows", "40"}, with([](Args& a) { a.max_rows = 40; })},
        AcceptedCase{"JoinedValue", {"--max-rows=40"}, with([](Args& a) { a.max_rows = 40; })},
        AcceptedCase{"ZeroRows", {"--max-rows=0"}, with([](Args& a) { a.max_rows = 0; })},
        AcceptedCase{"PlusSign", {"--max-rows=+7"}, with([](Args& a) { a.max_rows = 7; })},
        AcceptedCase{"LeadingZeros", {"--max-rows", "007"}, with([](Args& a) { a.max_rows = 7; })},
        AcceptedCase{"LargestRowLimit", {"--max-rows=18446744073709551615"}, with([](Args& a) {
                         a.max_rows = U64_MAX;
                     })},
        AcceptedCase{
            "ProtocolUpperCaseKept", {"--protocol=QUIC"}, with([](Args& a) { a.protocol = "QUIC"; })},
        AcceptedCase{
            "ProtocolAnyText", {"--protocol", "websocket"}, with([](Args& a) { a.protocol = "websocket"; })},
        AcceptedCase{"EmptyProtocol", {"--protocol="}, with([](Args& a) { a.protocol = ""; })},
        AcceptedCase{"EmptyUrl", {"--url="}, with([](Args& a) { a.url = ""; })},
        AcceptedCase{"EmptySeparateUrl", {"--url", ""}, with([](Args& a) { a.url = ""; })},
        AcceptedCase{"UrlKeptAsTyped", {"--url", " WSS://Host/?a=b "}, with([](Args& a) {
                         a.url = " WSS://Host/?a=b ";
                     })},
        AcceptedCase{"EqualsInsideJoinedValue", {"--url=wss://h/p?x=1"}, with([](Args& a) {
                         a.url = "wss://h/p?x=1";
                     })},
        AcceptedCase{"LoneDashIsAValue", {"--quic-url", "-"}, with([](Args& a) { a.quic_url = "-"; })},
        AcceptedCase{"EmptyKeyIsPresent", {"--api-key="}, with([](Args& a) { a.api_key = ""; })},
        AcceptedCase{"Key", {"--api-key", "k-1"}, with([](Args& a) { a.api_key = "k-1"; })},
        AcceptedCase{
            "JoinedValueMayStartWithDash", {"--api-key=-abc"}, with([](Args& a) { a.api_key = "-abc"; })},
        AcceptedCase{"NonAsciiValue", {"--api-key=ключ"}, with([](Args& a) { a.api_key = "ключ"; })},
        AcceptedCase{"DoubleDashAtTheEnd", {"--url", "a", "--"}, with([](Args& a) { a.url = "a"; })},
        AcceptedCase{"LoneDoubleDash", {"--"}, Args{}},
        AcceptedCase{"EveryOption",
                     {"--api-key", "K", "--quic-url=quic://127.0.0.1:9", "--protocol", "quic", "--max-rows=3",
                      "--url", "wss://127.0.0.1/x"},
                     Args{"wss://127.0.0.1/x", 3, "quic", "quic://127.0.0.1:9", "K"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An argument list that must be refused, with the message as it stands between "error: " and the
// usage block.
struct RejectedCase {
    const char* name;
    std::vector<std::string_view> arguments;
    std::string message;
};

class RejectedArguments : public testing::TestWithParam<RejectedCase> {};

// Comparing the whole ExitRequest also proves that an error writes nothing to standard output.
TEST_P(RejectedArguments, ReportAndExitTwo) {
    const ParseOutcome outcome = parse_args(GetParam().arguments);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (ExitRequest{2, "", report(GetParam().message)}));
}

// The value appears in quotes just as it was typed, so an empty one shows as '' and a stray space
// can be seen.
std::string bad_rows(std::string_view value, std::string_view reason) {
    return "invalid value '" + std::string(value) + "' for '--max-rows <MAX_ROWS>': " + std::string(reason);
}

// The three reasons a row limit can be refused. The cases below fix which one is reported when
// more than one would apply.
constexpr std::string_view EMPTY = "cannot parse integer from empty string";
constexpr std::string_view DIGIT = "invalid digit found in string";
constexpr std::string_view LARGE = "number too large to fit in target type";

// Digits are read from the left and the first problem is reported. In the long run of nines the
// 20th already passes the 64-bit maximum, so the 'x' after them is never reached and the number is
// too large; in 9x999 and so on the 'x' comes first and is the invalid digit. A minus sign counts
// as an invalid digit even in -0, and so do spaces, a second plus sign and digits outside ASCII.
// 18446744073709551616 is just one above the largest value.
INSTANTIATE_TEST_SUITE_P(
    RowLimits, RejectedArguments,
    testing::Values(RejectedCase{"Empty", {"--max-rows="}, bad_rows("", EMPTY)},
                    RejectedCase{"EmptySeparate", {"--max-rows", ""}, bad_rows("", EMPTY)},
                    RejectedCase{"Negative", {"--max-rows=-5"}, bad_rows("-5", DIGIT)},
                    RejectedCase{"MinusZero", {"--max-rows=-0"}, bad_rows("-0", DIGIT)},
                    RejectedCase{"PlusAlone", {"--max-rows=+"}, bad_rows("+", DIGIT)},
                    RejectedCase{"TwoPlusSigns", {"--max-rows=++7"}, bad_rows("++7", DIGIT)},
                    RejectedCase{"LeadingSpace", {"--max-rows", " 5"}, bad_rows(" 5", DIGIT)},
                    RejectedCase{"TrailingSpace", {"--max-rows", "5 "}, bad_rows("5 ", DIGIT)},
                    RejectedCase{"Exponent", {"--max-rows=1e3"}, bad_rows("1e3", DIGIT)},
                    RejectedCase{"DecimalPoint", {"--max-rows=1.0"}, bad_rows("1.0", DIGIT)},
                    RejectedCase{"Hexadecimal", {"--max-rows=0x10"}, bad_rows("0x10", DIGIT)},
                    RejectedCase{"NonAsciiDigit", {"--max-rows=٣"}, bad_rows("٣", DIGIT)},
                    RejectedCase{"OneTooLarge",
                                 {"--max-rows=18446744073709551616"},
                                 bad_rows("18446744073709551616", LARGE)},
                    RejectedCase{"OverflowBeforeBadDigit",
                                 {"--max-rows=999999999999999999999x"},
                                 bad_rows("999999999999999999999x", LARGE)},
                    RejectedCase{"BadDigitBeforeOverflow",
                                 {"--max-rows=9x99999999999999999999"},
                                 bad_rows("9x99999999999999999999", DIGIT)}),
    [](const auto& info) { return std::string(info.param.name); });

// A second use is refused even if it repeats the same value, uses the other form or follows an
// empty value. It is also noticed before the new value is looked at: --max-rows=1 --max-rows=x
// reports the repeat and not the bad digit.
INSTANTIATE_TEST_SUITE_P(
    Repeats, RejectedArguments,
    testing::Values(RejectedCase{"UrlTwice",
                                 {"--url", "a", "--url", "b"},
                                 "the argument '--url <URL>' cannot be used multiple times"},
                    RejectedCase{"RowsTwiceMixedForms",
                                 {"--max-rows=1", "--max-rows", "2"},
                                 "the argument '--max-rows <MAX_ROWS>' cannot be used multiple times"},
                    RejectedCase{"RepeatReportedBeforeBadValue",
                                 {"--max-rows=1", "--max-rows=x"},
                                 "the argument '--max-rows <MAX_ROWS>' cannot be used multiple times"},
                    RejectedCase{"EmptyKeyThenKey",
                                 {"--api-key=", "--api-key=x"},
                                 "the argument '--api-key <API_KEY>' cannot be used multiple times"},
                    RejectedCase{"ProtocolTwice",
                                 {"--protocol=ws", "--protocol=ws"},
                                 "the argument '--protocol <PROTOCOL>' cannot be used multiple times"},
                    RejectedCase{"QuicUrlTwice",
                                 {"--quic-url=a", "--quic-url=a"},
                                 "the argument '--quic-url <QUIC_URL>' cannot be used multiple times"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing value takes precedence over what follows. In --url --help the help screen is not
// shown, because --url is still waiting for its value, and in --url a --url the missing value is
// reported and not the repeat.
INSTANTIATE_TEST_SUITE_P(
    MissingValues, RejectedArguments,
    testing::Values(
        RejectedCase{"UrlLast", {"--url"}, "a value is required for '--url <URL>' but none was supplied"},
        RejectedCase{"KeyLast",
                     {"--max-rows", "3", "--api-key"},
                     "a value is required for '--api-key <API_KEY>' but none was supplied"},
        // An option does not take a following option as its value.
        RejectedCase{"FollowedByHelp",
                     {"--url", "--help"},
                     "a value is required for '--url <URL>' but none was supplied"},
        RejectedCase{"FollowedByShortHelp",
                     {"--protocol", "-h"},
                     "a value is required for '--protocol <PROTOCOL>' but none was supplied"},
        RejectedCase{"FollowedByOption",
                     {"--quic-url", "--max-rows", "5"},
                     "a value is required for '--quic-url <QUIC_URL>' but none was supplied"},
        RejectedCase{"FollowedBySameOption",
                     {"--url", "--url=x"},
                     "a value is required for '--url <URL>' but none was supplied"},
        RejectedCase{"RepeatWithoutValue",
                     {"--url", "a", "--url"},
                     "a value is required for '--url <URL>' but none was supplied"},
        RejectedCase{"FollowedByDoubleDash",
                     {"--max-rows", "--"},
                     "a value is required for '--max-rows <MAX_ROWS>' but none was supplied"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain form, used when no known option resembles the argument.
std::string unexpected(std::string_view argument) {
    return "unexpected argument '" + std::string(argument) + "' found";
}

// Adds the tip after a blank line. report() then puts another blank line after it, which gives the
// layout checked in SimilarOptionTipLayoutIsExact.
std::string with_tip(std::string_view argument, std::string_view similar) {
    return unexpected(argument) + "\n\n  tip: a similar argument exists: '" + std::string(similar) + "'";
}

// The report names only the offending part: --bogus=1 gives --bogus, -xyz gives -x, and -é keeps
// its two-byte letter whole. Matching is by exact case, so --URL is unknown. The program takes no
// plain words, so whatever follows "--" is unexpected, even --help or a second "--". An unknown
// flag after a waiting option is the error reported, as in --max-rows -5, which names -5 and not
// the missing value; a known option in that place gives the missing-value message instead.
// Likewise --url -- x names x.
INSTANTIATE_TEST_SUITE_P(
    UnknownArguments, RejectedArguments,
    testing::Values(RejectedCase{"UnrelatedLong", {"--bogus"}, unexpected("--bogus")},
                    RejectedCase{"NamedWithoutValue", {"--bogus=1"}, unexpected("--bogus")},
                    RejectedCase{"CaseMatters", {"--URL=x"}, unexpected("--URL")},
                    RejectedCase{"MissingLetter", {"--max-row", "5"}, with_tip("--max-row", "--max-rows")},
                    RejectedCase{"SwappedLetters", {"--hlep"}, with_tip("--hlep", "--help")},
                    RejectedCase{"VersionTypo", {"--verison"}, with_tip("--verison", "--version")},
                    RejectedCase{"Prefix", {"--quic"}, with_tip("--quic", "--quic-url")},
                    RejectedCase{"Underscore", {"--api_key=k"}, with_tip("--api_key", "--api-key")},
                    RejectedCase{"StrayWord", {"foo"}, unexpected("foo")},
                    RejectedCase{"StrayEmpty", {""}, unexpected("")},
                    RejectedCase{"SecondValue", {"--url", "a", "b"}, unexpected("b")},
                    RejectedCase{"LoneDash", {"-"}, unexpected("-")},
                    RejectedCase{"UnknownShort", {"-x"}, unexpected("-x")},
                    RejectedCase{"ShortNamesFirstFlagOnly", {"-xyz"}, unexpected("-x")},
                    RejectedCase{"NonAsciiShort", {"-é"}, unexpected("-é")},
                    RejectedCase{"NoShortForOptions", {"-u", "x"}, unexpected("-u")},
                    RejectedCase{"DashValueIsAFlag", {"--max-rows", "-5"}, unexpected("-5")},
                    RejectedCase{"EmptyLongName", {"--=x"}, unexpected("--")},
                    RejectedCase{"AfterDoubleDash", {"--", "foo"}, unexpected("foo")},
                    RejectedCase{"HelpAfterDoubleDash", {"--", "--help"}, unexpected("--help")},
                    RejectedCase{"SecondDoubleDash", {"--", "--"}, unexpected("--")},
                    RejectedCase{"ValueAfterDoubleDash", {"--url", "--", "x"}, unexpected("x")},
                    // A waiting option's bad value is not reported when an unknown argument comes first.
                    RejectedCase{"UnknownBeforePendingValueCheck",
                                 {"--max-rows", "abc", "--bogus"},
                                 unexpected("--bogus")},
                    RejectedCase{"UnknownAfterValuelessOption", {"--url", "-x"}, unexpected("-x")},
                    RejectedCase{"HelpWithValue",
                                 {"--help=yes"},
                                 "unexpected value 'yes' for '--help' found; no more were expected"},
                    RejectedCase{"VersionWithValue",
                                 {"--version="},
                                 "unexpected value '' for '--version' found; no more were expected"}),
    [](const auto& info) { return std::string(info.param.name); });

// This message names no argument, because the bad bytes could not be printed back as text.
constexpr std::string_view INVALID_UTF8 = "invalid UTF-8 was detected in one or more arguments";

// The bytes are refused wherever they stand: alone, in a value or in an option's name, where this
// comes before the complaint about an unknown name. ED A0 80 would decode to the surrogate U+D800,
// C0 AF is a two-byte spelling of '/' that UTF-8 forbids, E2 82 lacks its third byte, and C3 is
// followed by '(' where a continuation byte must stand.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, RejectedArguments,
    testing::Values(RejectedCase{"LoneByte", {"\xff"}, std::string(INVALID_UTF8)},
                    RejectedCase{"InJoinedValue", {"--url=wss://h/\xc3("}, std::string(INVALID_UTF8)},
                    RejectedCase{"InSeparateValue", {"--api-key", "k\x80"}, std::string(INVALID_UTF8)},
                    RejectedCase{"Surrogate", {"--api-key=\xed\xa0\x80"}, std::string(INVALID_UTF8)},
                    RejectedCase{"Overlong", {"--protocol=\xc0\xaf"}, std::string(INVALID_UTF8)},
                    RejectedCase{"Truncated", {"--url=\xe2\x82"}, std::string(INVALID_UTF8)},
                    RejectedCase{"InOptionName", {"--u\xffl=x"}, std::string(INVALID_UTF8)}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that end in the help screen or the version line, whatever else they contain.
struct InfoCase {
    const char* name;
    std::vector<std::string_view> arguments;
    bool help;  // help screen, else the version line
};

class InfoFlags : public testing::TestWithParam<InfoCase> {};

// Here has_value() is false without an error having occurred: the outcome means that the program
// should print the text and exit with 0.
TEST_P(InfoFlags, EndWithStatusZero) {
    const ParseOutcome outcome = parse_args(GetParam().arguments);
    ASSERT_FALSE(outcome.has_value());
    const std::string_view expected = GetParam().help ? HELP_SCREEN : VERSION_LINE;
    EXPECT_EQ(outcome.error(), (ExitRequest{0, std::string(expected), ""}));
}

// Parsing stops at the first help or version flag, so errors after it go unnoticed: --help --bogus
// still shows help, and -Vx prints the version before 'x' is looked at. Letters in a cluster are
// taken in order, so -hV is help. Options before the flag must be valid but have no effect on the
// text.
INSTANTIATE_TEST_SUITE_P(
    Options, InfoFlags,
    testing::Values(InfoCase{"HelpAfterOptions", {"--url", "a", "--max-rows=3", "-h"}, true},
                    InfoCase{"HelpBeforeAnError", {"--help", "--bogus"}, true},
                    InfoCase{"HelpBeforeARepeat", {"--url=a", "--help", "--url=b"}, true},
                    InfoCase{"FirstOfHelpAndVersionWins", {"-V", "--help"}, false},
                    InfoCase{"HelpThenVersion", {"--help", "-V"}, true},
                    InfoCase{"ShortCluster", {"-hV"}, true},
                    InfoCase{"ShortClusterVersionFirst", {"-Vx"}, false},
                    InfoCase{"EmptyKeyThenVersion", {"--api-key=", "--version"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments are read left to right: an error met before a help or version
// flag ends parsing before that flag is seen.
TEST(Options, ErrorBeforeHelpWins) {
    // A separate row limit is checked when a known flag follows it, so --max-rows x -h reports the
    // bad value and not the help screen. This differs from --max-rows abc --bogus above, where the
    // unknown argument is reported first.
    const std::vector<RejectedCase> cases{
        {"UnknownFirst", {"--bogus", "--help"}, unexpected("--bogus")},
        {"BadJoinedValueFirst", {"--max-rows=x", "--help"}, bad_rows("x", DIGIT)},
        {"BadSeparateValueFirst", {"--max-rows", "x", "-h"}, bad_rows("x", DIGIT)},
        {"RepeatFirst",
         {"--url=a", "--url=b", "-V"},
         "the argument '--url <URL>' cannot be used multiple times"},
        {"InvalidUtf8First", {"\xfe", "--version"}, std::string(INVALID_UTF8)},
    };
    for (const RejectedCase& c : cases) {
        const ParseOutcome outcome = parse_args(c.arguments);
        // The loop runs inside a single test, so the case's name is added to the message to tell
        // which one failed.
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), (ExitRequest{2, "", report(c.message)})) << c.name;
    }
}

// The arguments before the call and what must be readable in the same buffers afterwards.
struct HideCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> shown;
};

class HiddenValues : public testing::TestWithParam<HideCase> {};

TEST_P(HiddenValues, OverwriteOnlyTheOptionsValues) {
    // A copy, because hide_option_values writes into the texts while the test parameter is const.
    std::vector<std::string> storage = GetParam().arguments;
    std::vector<char*> arguments;
    // Builds an array of char pointers like argv. They point into the strings of storage, so
    // storage must not grow or change its strings while they are in use. The loop goes by
    // reference, as pointers into copies would dangle.
    for (std::string& argument : storage) arguments.push_back(argument.data());
    hide_option_values(arguments, "--api-key");
    // Reads the buffers back as C strings up to their terminating zero, so a value that became
    // shorter or longer would also fail the comparison.
    std::vector<std::string> shown(arguments.begin(), arguments.end());
    EXPECT_EQ(shown, GetParam().shown);
}

// A value is overwritten in place with one 'x' per character: s3cr3t becomes six of them, and the
// name before '=' stays readable. In --url --api-key --api-key k the first --api-key is the value
// of --url and is left alone; the second is the option, so only k changes. After "--" nothing
// counts as an option any more. When --api-key is the last argument there is no value to
// overwrite, and the call must not go past the end of the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenValues,
    testing::Values(HideCase{"SeparateValue",
                             {"--url", "ws://h/", "--api-key", "s3cr3t"},
                             {"--url", "ws://h/", "--api-key", "xxxxxx"}},
                    HideCase{"AttachedValue",
                             {"--api-key=s3cr3t", "--max-rows", "5"},
                             {"--api-key=xxxxxx", "--max-rows", "5"}},
                    HideCase{"EmptyValue", {"--api-key="}, {"--api-key="}},
                    HideCase{"AValueThatLooksLikeTheOption",
                             {"--url", "--api-key", "--api-key", "k"},
                             {"--url", "--api-key", "--api-key", "x"}},
                    HideCase{"OtherOptionsKeepTheirValues",
                             {"--protocol=quic", "--quic-url", "quic://h:1"},
                             {"--protocol=quic", "--quic-url", "quic://h:1"}},
                    HideCase{"NothingAfterTheDoubleDash", {"--", "--api-key", "k"}, {"--", "--api-key", "k"}},
                    HideCase{"OptionWithoutItsValue", {"--api-key"}, {"--api-key"}}),
    [](const testing::TestParamInfo<HideCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanner::parse
