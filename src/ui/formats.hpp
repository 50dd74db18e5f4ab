// The number formats of the table and the header.
//
// "Fixed with N decimals" is the exact decimal value of the double rounded to N
// digits, an exact tie going to the even digit (0.125 gives 0.12, 999.5 at no
// decimals gives 1000; 2.675 is stored as 2.67499... and gives 2.67). Negative
// numbers carry a leading "-"; negative zero is written as zero. A value that is
// not finite (NaN or an infinity) has no meaningful digits and is written "-",
// like an absent value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace scanner::ui {

// Prices (last, hod, prev): zero (either sign) is "-"; below 1.0 four decimals
// (0.1234, -5.0000); otherwise two decimals (12.50).
std::string format_price(double value);

// Percentages (chg, gap), already in percent: "+" for 0 or more, one decimal,
// "%": +3.2%, +0.0%, -4.5%, and -0.0% for a small negative value.
std::string format_percent(double value);

// Relative volume: one decimal and "x": 2.3x.
std::string format_ratio(double value);

// Counts (vol, vpm): 1000000 or more in millions with one decimal and "M"
// (1.2M); 1000 or more in thousands with no decimals and "K" (2K, 1000K);
// otherwise the plain integer (950, -5).
std::string format_count(std::int64_t value);

// Dollar volume: "$" and billions with one decimal and "B" ($20.1B) from
// 1000000000 on, and from wherever millions would round to 1000.0 (999950000
// gives $1.0B); millions with one decimal and "M" ($12.3M, at most $999.9M);
// thousands with no decimals and "K" ($250K); or the value with no decimals
// ($950, $-12).
std::string format_dollars(double value);

// The two clocks a frame reads: the steady one that the store's times are
// taken from, and the wall clock that turns them into times of day.
struct ScreenClock {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static ScreenClock now() { return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }
    // The wall-clock time at which the steady clock read `moment`.
    std::chrono::system_clock::time_point wall_time_of(std::chrono::steady_clock::time_point moment) const {
        return wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(steady - moment);
    }
};

// A byte count: "812 B", then one decimal with "KB", "MB" or "GB" (powers of 1024).
std::string format_bytes(std::uint64_t bytes);

// The local time of day: "09:41" or, with seconds, "09:41:07".
std::string format_clock_time(std::chrono::system_clock::time_point when, bool with_seconds);

// How long ago `moment` was, calmly: whole seconds under a minute ("42 s
// ago"), whole minutes under an hour ("3 min ago"), then the local time of
// day ("at 09:41"). A moment in the future counts as now.
std::string format_age(std::chrono::steady_clock::time_point moment, const ScreenClock& clock);

}  // namespace scanner::ui
