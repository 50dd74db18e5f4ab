/*
 * Pins the exact text that the number formatters give for single values, mostly at the edges where
 * the text changes form. Each table of value and expected text goes through expect_all, which
 * calls one formatter and compares. Two rules run through the tables: rounding works on the value
 * as stored in binary, with exact ties going to the even digit, and a unit is mostly chosen before
 * rounding, so a text such as "1000K" is expected. The later tests cover what tables show poorly:
 * a sweep across one boundary, non-finite values and the longest text.
 */
#include "ui/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace scanner::ui {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

template <class Value>
struct FormatCase {
    Value value;
    const char* expected;
};

// The formatter is passed as a plain function pointer, and a mismatch does not stop the loop, so
// one run reports each wrong case with its value.
template <class Value>
void expect_all(std::string (*format)(Value), std::initializer_list<FormatCase<Value>> cases) {
    for (const auto& c : cases) EXPECT_EQ(format(c.value), c.expected) << "value " << c.value;
}

// The number of decimals depends on the value before rounding: 0.99995 is below 1.0, so it reads
// "1.0000" and not "1.00". Negative values are below 1.0 too, hence "-5.0000". The dash is for
// exact zero of either sign; -0.00001 merely rounds to zero and keeps its digits and minus.
TEST(FormatPrice, ZeroIsADashSmallValuesFourDecimalsOthersTwo) {
    expect_all<double>(format_price, {
                                         {0.0, "-"},
                                         {-0.0, "-"},
                                         {0.5, "0.5000"},
                                         {0.1234, "0.1234"},
                                         {0.99995, "1.0000"},  // below 1.0 keeps four decimals
                                         {1.0, "1.00"},
                                         {12.5, "12.50"},
                                         {1234.567, "1234.57"},
                                         {12345.678, "12345.68"},
                                         {-5.0, "-5.0000"},
                                         {-0.00001, "-0.0000"},
                                         {0.125, "0.1250"},
                                         {2.675, "2.67"},      // stored as 2.67499999...
                                         {1.005, "1.00"},      // stored as 1.00499999...
                                         {0.00005, "0.0001"},  // stored just above the tie
                                         {1e15, "1000000000000000.00"},
                                     });
}

// The sign also comes from the value before rounding: -0.04 gives "-0.0%" and 0.04 gives "+0.0%".
// Negative zero compares equal to zero and so takes the plus.
TEST(FormatPercent, SignOneDecimalAndPercent) {
    expect_all<double>(format_percent, {
                                           {0.0, "+0.0%"},
                                           {-0.0, "+0.0%"},
                                           {3.2, "+3.2%"},
                                           {-4.5, "-4.5%"},
                                           {-0.04, "-0.0%"},
                                           {0.04, "+0.0%"},
                                           {0.25, "+0.2%"},  // exact tie to even
                                           {0.75, "+0.8%"},  // exact tie to even
                                           {-3.0, "-3.0%"},
                                           {99.95, "+100.0%"},  // 99.950000000000003
                                       });
}

// No sign is written for zero, so -0.0 must lose its minus. 0.05 is stored slightly above the tie
// and rounds up, while 0.25 is an exact tie and goes down to the even 0.2.
TEST(FormatRatio, OneDecimalAndX) {
    expect_all<double>(format_ratio, {
                                         {2.3, "2.3x"},
                                         {1.99, "2.0x"},
                                         {2.0, "2.0x"},
                                         {0.0, "0.0x"},
                                         {-0.0, "0.0x"},
                                         {0.05, "0.1x"},  // 0.05000000000000000277
                                         {0.25, "0.2x"},
                                     });
}

// The unit is chosen from the unrounded count, so 999500 stays in thousands and reads "1000K"
// instead of "1.0M". Negative counts are written plainly whatever their size. The smallest int64
// is included because negating it would overflow, so code that took the absolute value first would
// break on it.
TEST(FormatCount, MillionsThousandsOrPlain) {
    expect_all<std::int64_t>(format_count,
                             {
                                 {0, "0"},
                                 {-5, "-5"},
                                 {950, "950"},
                                 {999, "999"},
                                 {1000, "1K"},
                                 {1500, "2K"},  // exact tie to even
                                 {2500, "2K"},  // exact tie to even
                                 {3500, "4K"},
                                 {850000, "850K"},
                                 {999499, "999K"},
                                 {999500, "1000K"},  // tie: 999.5 goes to even 1000
                                 {999999, "1000K"},
                                 {1000000, "1.0M"},
                                 {1250000, "1.2M"},  // exact tie to even
                                 {15000000, "15.0M"},
                                 {-1000000, "-1000000"},
                                 {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                                 {std::numeric_limits<std::int64_t>::max(), "9223372036854.8M"},
                             });
}

// Unlike counts, bytes move up a unit when rounding would fill the lower one: 1024 * 1024 - 1 is
// 1023.999 KB, which would read "1024.0 KB", so "1.0 MB" is expected. GB is the last unit, so 5000
// GB stays as it is. The ull suffix matters: 3 * 1024 * 1024 * 1024 does not fit a 32-bit int.
TEST(FormatBytes, BytesThenOneDecimalInPowersOf1024) {
    expect_all<std::uint64_t>(format_bytes, {
                                                {0, "0 B"},
                                                {1023, "1023 B"},
                                                {1024, "1.0 KB"},
                                                {1536, "1.5 KB"},
                                                {1024 * 1024 - 1, "1.0 MB"},
                                                {5 * 1024 * 1024 / 2, "2.5 MB"},
                                                {3ull * 1024 * 1024 * 1024, "3.0 GB"},
                                                {5000ull * 1024 * 1024 * 1024, "5000.0 GB"},
                                            });
}

// Whole dollars and thousands keep their unit when rounding reaches 1000, as in "$1000" and
// "$1000K". Only the step from millions to billions looks at the rounded text: 999'950'000 is
// 999.95 million, which would round to 1000.0, so it becomes "$1.0B". A minus follows the dollar
// sign.
TEST(FormatDollars, BillionsMillionsThousandsOrWhole) {
    expect_all<double>(format_dollars, {
                                           {0.0, "$0"},
                                           {-0.0, "$0"},
                                           {950.0, "$950"},
                                           {-12.0, "$-12"},
                                           {0.5, "$0"},       // tie to even
                                           {1.5, "$2"},       // tie to even
                                           {999.5, "$1000"},  // tie to even
                                           {999.6, "$1000"},
                                           {999.4, "$999"},
                                           {1000.0, "$1K"},
                                           {250000.0, "$250K"},
                                           {999999.0, "$1000K"},
                                           {1000000.0, "$1.0M"},
                                           {2500000.0, "$2.5M"},
                                           {12345678.0, "$12.3M"},
                                           {999'949'999.0, "$999.9M"},
                                           {999'950'000.0, "$1.0B"},  // millions would read 1000.0
                                           {999'999'999.0, "$1.0B"},
                                           {1e9, "$1.0B"},
                                           {20'109'100'000.0, "$20.1B"},
                                           {1'049'999'999.0, "$1.0B"},
                                           {1'050'000'001.0, "$1.1B"},
                                           {1e15, "$1000000.0B"},
                                       });
}

// The last text of the millions tier is "$999.9M": no amount, however close
// to a billion, is written with four integer digits of millions.
TEST(FormatDollars, NoAmountReadsAThousandMillions) {
    // The sweep takes about 70 amounts from 999.94 to 1000.01 million and passes the change at
    // 999'950'000 after some ten steps. "$999.9M" has 7 characters and "$1000.0M" has 8, so the
    // length limit alone catches a fourth digit.
    for (double value = 999'940'000.0; value <= 1'000'010'000.0; value += 997.0) {
        const std::string text = format_dollars(value);
        EXPECT_TRUE(text.ends_with("B") || text.size() <= 7) << value << " " << text;
        EXPECT_NE(text, "$1000.0M") << value;
    }
    // One cent below the change, much closer than the sweep's steps come to it.
    EXPECT_EQ(format_dollars(999'949'999.99), "$999.9M");
}

// Non-finite values cannot come from the feed's JSON but can come from
// arithmetic (a sector average overflowing): they have no digits to show.
TEST(Formats, NonFiniteValuesShowAsDash) {
    for (double value : {NaN, INF, -INF}) {
        EXPECT_EQ(format_price(value), "-");
        EXPECT_EQ(format_percent(value), "-");
        EXPECT_EQ(format_ratio(value), "-");
        EXPECT_EQ(format_dollars(value), "-");
    }
}

// The largest double, about 1.797e308, has 309 digits before the point, so a formatter writing
// into a small fixed buffer would fail here. The price adds the point and two decimals; the
// percent adds a minus, the point with one decimal, and the percent sign.
TEST(Formats, LargestDoubleIsWrittenInFull) {
    const std::string text = format_price(std::numeric_limits<double>::max());
    EXPECT_EQ(text.size(), 309u + 3u);
    EXPECT_EQ(text.substr(0, 5), "17976");
    EXPECT_EQ(format_percent(-std::numeric_limits<double>::max()).size(), 1u + 309u + 2u + 1u);
}

}  // namespace
}  // namespace scanner::ui
