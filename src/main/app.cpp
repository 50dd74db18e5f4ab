#include "main/app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>
#include <variant>

#include "feed/pipeline.hpp"
#include "main/entry.hpp"
#include "main/feed_choice.hpp"
#include "market/store.hpp"
#include "tui/handover.hpp"
#include "tui/input_reader.hpp"
#include "tui/session.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"

namespace scanner::app {
namespace {

// The longest the loop waits for input before drawing the next frame.
constexpr std::chrono::milliseconds INPUT_WAIT{100};
// Most events already waiting that are handled before a frame, so that a flood
// of input (mouse motion, say) cannot hold the screen still.
constexpr int MAX_PENDING_EVENTS = 256;

AppError from_terminal(tui::TerminalError error) { return AppError{std::move(error.message), {}}; }

// Where the feed connects, as the connection box shows it.
void note_endpoint(const parse::Args& args, market::SharedStore& store) {
    const bool quic = choose_transport(args.protocol) == Transport::Quic;
    std::string endpoint = quic ? args.quic_url : mask_api_key(websocket_url(args.url, args.api_key));
    std::string transport = transport_text(args.protocol);
    const market::StoreLock locked = store.lock();
    locked->feed.transport = std::move(transport);
    locked->feed.endpoint = std::move(endpoint);
}

// A test's own authority in place of the built-in web roots.
void set_trust_roots(feed::WebSocketConnect& connect, const std::string& pem) {
    connect.trust_roots_pem = pem;
}
void set_trust_roots(feed::QuicConnect& connect, const std::string& pem) {
    connect.settings.trust_roots_pem = pem;
}

void start_feed(const parse::Args& args, runtime::Runtime& runtime, const market::StoreHandle& store,
                const std::optional<std::string>& trust_roots_pem) {
    note_endpoint(args, *store);
    FeedConnect connect = choose_feed(args.protocol, args.url, args.quic_url, args.api_key);
    if (trust_roots_pem) {
        std::visit([&](auto& chosen) { set_trust_roots(chosen, *trust_roots_pem); }, connect);
    }
    runtime.spawn(feed::run_feed(std::move(connect), store, feed::RECONNECT_PAUSE));
}

// What one read of the input came to.
enum class Step { NoEvent, Handled, Quit };

// Waits up to `wait` for one input event and handles it: a key goes to
// apply_key with the store's lock held and the page size of the frame on
// screen, and what it asks of the loop is done after the lock is released (a
// repaint, a suspension); mouse reports, focus changes, pastes and resizes are
// dropped (the next frame adapts to a new size by itself).
std::expected<Step, AppError> read_and_handle(tui::InputReader& input, std::chrono::milliseconds wait,
                                              tui::Surface& surface, market::SharedStore& store,
                                              const LoopProbes& probes) {
    auto event = input.read_event(wait);
    if (!event) return std::unexpected(from_terminal(std::move(event.error())));
    if (!*event) return Step::NoEvent;
    const auto* key = std::get_if<tui::KeyEvent>(&**event);
    if (key == nullptr) return Step::Handled;
    if (probes.before_key) probes.before_key(*key);
    const std::size_t rows_per_page = ui::page_rows(surface.size().height);
    const ui::KeyAction action = ui::apply_key(*key, *store.lock(), rows_per_page);
    switch (action) {
        case ui::KeyAction::Quit:
            return Step::Quit;
        case ui::KeyAction::Repaint:
            surface.invalidate();
            return Step::Handled;
        case ui::KeyAction::Suspend:
            tui::suspend();  // returns once continued, with a full redraw asked for
            return Step::Handled;
        case ui::KeyAction::None:
            return Step::Handled;
    }
    return Step::Handled;
}

// One pass after another: every event already waiting (up to
// MAX_PENDING_EVENTS) is handled, a frame is drawn, and up to 100 ms are spent waiting for the next event,
// which is handled. So what was typed while a frame was drawn (a "q" above all) takes effect before the next
// frame is composed. Returns when a key asks to quit, or with the first drawing or input error.
std::expected<void, AppError> run_ui_loop(tui::Surface& surface, tui::InputReader& input,
                                          market::SharedStore& store, const LoopProbes& probes) {
    ui::AlertBell bell;
    for (;;) {
        std::expected<Step, AppError> step;
        int pending = 0;
        do {
            step = read_and_handle(input, std::chrono::milliseconds{0}, surface, store, probes);
            if (!step) return std::unexpected(std::move(step.error()));
            if (*step == Step::Quit) return {};
        } while (*step == Step::Handled && ++pending < MAX_PENDING_EVENTS);

        if (probes.before_frame) probes.before_frame();
        // After a stop the terminal was taken again on a cleared screen.
        if (tui::take_redraw_request()) surface.invalidate();
        if (auto drawn = ui::draw_frame(surface, store, bell); !drawn) {
            return std::unexpected(from_terminal(std::move(drawn.error())));
        }

        step = read_and_handle(input, INPUT_WAIT, surface, store, probes);
        if (!step) return std::unexpected(std::move(step.error()));
        if (*step == Step::Quit) return {};
    }
}

// Runs the UI loop with its thread's boundary: an exception that escapes
// composing a frame or handling input ends the program like any other error
// after start-up, with the terminal given back first. Faults (aborts,
// signals) are left to the fault hook.
std::expected<void, AppError> run_ui_loop_guarded(tui::Surface& surface, tui::InputReader& input,
                                                  market::SharedStore& store, const LoopProbes& probes) {
    try {
        return run_ui_loop(surface, input, store, probes);
    } catch (const std::exception& error) {
        return std::unexpected(AppError{error.what(), {}});
    } catch (...) {
        return std::unexpected(AppError{"unknown exception", {}});
    }
}

ProgramOutcome fail(const AppError& error, tui::TerminalSession* session, runtime::Runtime& runtime) {
    if (session != nullptr) session->give_back_best_effort();
    runtime.shutdown();
    const std::string report = error_report(error);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    return {1};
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

ProgramOutcome run_program(const parse::Args& args, runtime::Runtime& runtime, const LoopProbes& probes) {
    tui::install_fault_restore();

    auto session = tui::TerminalSession::take_over();
    if (!session) return fail(from_terminal(std::move(session.error())), nullptr, runtime);

    auto input = tui::InputReader::open(STDIN_FILENO);
    if (!input) return fail(from_terminal(std::move(input.error())), &*session, runtime);

    const market::StoreHandle store = market::make_store(args.max_rows);
    start_feed(args, runtime, store, probes.feed_trust_roots_pem);

    if (auto looped = run_ui_loop_guarded(session->surface(), *input, *store, probes); !looped) {
        return fail(looped.error(), &*session, runtime);
    }
    if (auto restored = session->give_back(); !restored) {
        return fail(from_terminal(std::move(restored.error())), &*session, runtime);
    }
    runtime.shutdown();
    return {0};
}

}  // namespace scanner::app
