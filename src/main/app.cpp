#include "main/app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "feed/quic_feed.hpp"
#include "feed/websocket_feed.hpp"
#include "main/entry.hpp"
#include "market/store.hpp"
#include "tui/input_reader.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"
#include "ui/terminal_setup.hpp"

namespace scanner::app {
namespace {

// The longest the loop waits for input before drawing the next frame.
constexpr std::chrono::milliseconds INPUT_WAIT{100};

AppError from_terminal(tui::TerminalError error) { return AppError{std::move(error.message), {}}; }

void start_feed(const Args& args, Runtime& runtime, const market::StoreHandle& store) {
    if (choose_transport(args.protocol) == Transport::Quic) {
        runtime.spawn(feed::run_quic_feed(args.quic_url, args.api_key, store));
    } else {
        runtime.spawn(feed::run_websocket_feed(websocket_url(args.url, args.api_key), store, std::nullopt,
                                               feed::RECONNECT_PAUSE));
    }
}

// One pass after another: page size, frame, up to 100 ms of waiting for input,
// at most one event handled. Returns when a key asks to quit, or with the first
// drawing or input error.
std::expected<void, AppError> run_ui_loop(tui::Surface& surface, tui::InputReader& input,
                                          market::SharedStore& store) {
    for (;;) {
        std::optional<std::uint16_t> height;
        if (auto size = tui::query_terminal_size(STDOUT_FILENO)) height = size->height;
        const std::size_t rows_per_page = page_rows(height);

        if (auto drawn = ui::draw_frame(surface, store); !drawn) {
            return std::unexpected(from_terminal(std::move(drawn.error())));
        }

        auto event = input.read_event(INPUT_WAIT);
        if (!event) return std::unexpected(from_terminal(std::move(event.error())));
        if (!*event) continue;

        // Mouse reports, focus changes, pastes and resizes are dropped: the
        // next frame adapts to a new size by itself.
        const auto* key = std::get_if<tui::KeyEvent>(&**event);
        if (key == nullptr) continue;
        auto locked = store.lock();
        if (ui::handle_key(*key, *locked, rows_per_page)) return {};
    }
}

ProgramOutcome fail(const AppError& error, tui::Surface* surface, Runtime& runtime) {
    ui::restore_terminal_best_effort(surface);
    const bool stopped = runtime.shutdown();
    const std::string report = error_report(error);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    return {1, stopped};
}

}  // namespace

std::string error_report(const AppError& error) {
    std::string report = "Error: " + error.message + "\n";
    if (error.causes.size() == 1) {
        report += "\nCaused by:\n    " + error.causes.front() + "\n";
    } else if (!error.causes.empty()) {
        report += "\nCaused by:\n";
        for (std::size_t i = 0; i < error.causes.size(); ++i) {
            report += "    " + std::to_string(i) + ": " + error.causes[i] + "\n";
        }
    }
    return report;
}

ProgramOutcome run_program(const Args& args, Runtime& runtime) {
    ui::install_fault_restore();

    auto surface = ui::setup_terminal();
    if (!surface) return fail(from_terminal(std::move(surface.error())), nullptr, runtime);

    auto input = tui::InputReader::open(STDIN_FILENO);
    if (!input) return fail(from_terminal(std::move(input.error())), &*surface, runtime);

    const market::StoreHandle store = market::make_store(args.max_rows);
    start_feed(args, runtime, store);

    if (auto looped = run_ui_loop(*surface, *input, *store); !looped) {
        return fail(looped.error(), &*surface, runtime);
    }
    if (auto restored = ui::restore_terminal(*surface); !restored) {
        return fail(from_terminal(std::move(restored.error())), &*surface, runtime);
    }
    return {0, runtime.shutdown()};
}

}  // namespace scanner::app
