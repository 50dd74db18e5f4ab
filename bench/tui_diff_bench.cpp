// The cost of one frame's terminal output on a 200 x 50 screen: an idle frame
// (nothing changed), a frame where a tenth of the table rows changed, and a
// full redraw of a striped, coloured table.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/diff.hpp"
#include "tui/widgets.hpp"

namespace {

constexpr std::uint16_t width = 200;
constexpr std::uint16_t height = 50;

// A row where y % 10 equals generation % 10 shows generation in green, any other row 0 in white.
// With generation 1, rows 1, 11, 21, 31 and 41 read +1.25%.
void paint_table(scanner::tui::Buffer& buffer, int generation) {
    for (std::uint16_t y = 0; y < height; ++y) {
        scanner::tui::Style row;
        if (y % 2 == 1) row = row.with_bg(scanner::tui::Color::rgb(20, 20, 28));
        buffer.set_style(scanner::tui::line_of(buffer.area(), y), row);
        // Every tenth row changes from one generation to the next.
        const int value = y % 10 == generation % 10 ? generation : 0;
        const std::string text = "AAPL  190.25  +" + std::to_string(value) + ".25%  1.2M  漢字 Technology";
        // Gives x = 0, 60 and 120, as 180 + 60 is past 200. The limit of 58 columns keeps two free
        // between the copies.
        for (std::uint16_t x = 0; x + 60 < width; x += 60) {
            buffer.set_string(x, y, text,
                              scanner::tui::Style{}.with_fg(value > 0 ? scanner::tui::colors::green
                                                                      : scanner::tui::colors::white),
                              58);
        }
    }
}

void BM_IdleFrame(benchmark::State& state) {
    scanner::tui::Buffer previous(width, height);
    scanner::tui::Buffer next(width, height);
    paint_table(previous, 1);
    paint_table(next, 1);
    std::string out;
    for (auto _ : state) {
        // append_frame_diff adds to out, so without the clear each iteration's bytes would pile up
        // on the last one's. The string's memory is kept, which leaves its growth to the start of
        // the run.
        out.clear();
        scanner::tui::append_frame_diff(out, previous, next);
        benchmark::DoNotOptimize(out.data());
    }
    // Neither buffer changes in the loop, so the size left by the last iteration holds for each of
    // them.
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_IdleFrame);

void BM_TenthOfRowsChanged(benchmark::State& state) {
    scanner::tui::Buffer previous(width, height);
    scanner::tui::Buffer next(width, height);
    paint_table(previous, 1);
    paint_table(next, 2);
    std::string out;
    for (auto _ : state) {
        out.clear();
        scanner::tui::append_frame_diff(out, previous, next);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TenthOfRowsChanged);

void BM_FullRedraw(benchmark::State& state) {
    scanner::tui::Buffer blank(width, height);
    scanner::tui::Buffer next(width, height);
    paint_table(next, 1);
    std::string out;
    for (auto _ : state) {
        out.clear();
        scanner::tui::append_frame_diff(out, blank, next);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRedraw);

// Times the composing alone, with no diff: the reset, the building of the row texts and the
// painting. Generation grows from 1, so the green rows shift by one each frame.
void BM_ComposeFrame(benchmark::State& state) {
    scanner::tui::Buffer buffer(width, height);
    int generation = 0;
    for (auto _ : state) {
        buffer.reset();
        paint_table(buffer, ++generation);
        benchmark::DoNotOptimize(buffer.at(0, 0));
    }
}
BENCHMARK(BM_ComposeFrame);

}  // namespace
