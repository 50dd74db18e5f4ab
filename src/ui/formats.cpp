#include "ui/formats.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace scanner::ui {
namespace {

constexpr std::string_view NO_VALUE = "-";
constexpr std::string_view LONGEST_MILLIONS = "$999.9M";

// Appends `value` with `decimals` digits after the point. std::to_chars with a
// precision rounds the exact binary value, ties to even.
void append_fixed(std::string& out, double value, int decimals) {
    if (value == 0.0) value = 0.0;  // negative zero is written as zero
    // The largest double has 309 integer digits.
    std::array<char, 320> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) throw std::logic_error("fixed-point text does not fit its buffer");
    out.append(digits.data(), result.ptr);
}

std::string fixed(std::string_view prefix, double value, int decimals, std::string_view suffix) {
    std::string out(prefix);
    append_fixed(out, value, decimals);
    out.append(suffix);
    return out;
}

}  // namespace

std::string format_price(double value) {
    if (value == 0.0 || !std::isfinite(value)) return std::string(NO_VALUE);
    return fixed("", value, value < 1.0 ? 4 : 2, "");
}

std::string format_percent(double value) {
    if (!std::isfinite(value)) return std::string(NO_VALUE);
    return fixed(value >= 0.0 ? "+" : "", value, 1, "%");
}

std::string format_ratio(double value) {
    if (!std::isfinite(value)) return std::string(NO_VALUE);
    return fixed("", value, 1, "x");
}

std::string format_count(std::int64_t value) {
    if (value >= 1'000'000) return fixed("", static_cast<double>(value) / 1'000'000.0, 1, "M");
    if (value >= 1'000) return fixed("", static_cast<double>(value) / 1'000.0, 0, "K");
    return std::to_string(value);
}

std::string format_dollars(double value) {
    if (!std::isfinite(value)) return std::string(NO_VALUE);
    if (value >= 1'000'000.0) {
        // Millions end at "$999.9M": an amount whose millions would round to
        // four integer digits ("$1000.0M" or more) is written in billions, so
        // a narrow column never cuts a large amount into a small-looking one.
        std::string millions = fixed("$", value / 1'000'000.0, 1, "M");
        if (millions.size() <= LONGEST_MILLIONS.size()) return millions;
        return fixed("$", value / 1'000'000'000.0, 1, "B");
    }
    if (value >= 1'000.0) return fixed("$", value / 1'000.0, 0, "K");
    return fixed("$", value, 0, "");
}

std::string format_bytes(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr std::array<const char*, 3> UNITS{"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1023.95 and more would be written 1024.0: the next unit says it better.
    while (value >= 1023.95 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

std::string format_clock_time(std::chrono::system_clock::time_point when, bool with_seconds) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "--:--";
    char text[16];
    if (with_seconds) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    }
    return text;
}

std::string format_age(std::chrono::steady_clock::time_point moment, const ScreenClock& clock) {
    using std::chrono::duration_cast;
    const auto age = clock.steady > moment ? clock.steady - moment : std::chrono::steady_clock::duration{};
    const auto seconds = duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 60) return std::to_string(seconds) + " s ago";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
    return "at " + format_clock_time(clock.wall_time_of(moment), false);
}

}  // namespace scanner::ui
