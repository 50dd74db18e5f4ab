// fault-probe MODE: installs the fault hook, takes the terminal over, draws a
// frame, waits up to 30 s for one key, then by MODE:
//   quit    restores the terminal and prints the key on standard output
//   abort   calls std::abort
//   throw   throws an exception nobody catches
//   thread  throws an exception nobody catches on another thread
//   segv    raises SIGSEGV
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tui/input_reader.hpp"
#include "tui/session.hpp"
#include "tui/widgets.hpp"

namespace {

std::string describe(const scanner::tui::InputEvent& event) {
    const auto* key = std::get_if<scanner::tui::KeyEvent>(&event);
    if (key == nullptr) return "other event";
    std::string text = key->code == scanner::tui::KeyCode::Char ? std::string("char ") : std::string("key ");
    if (key->code == scanner::tui::KeyCode::Char && key->ch < 0x80) text += static_cast<char>(key->ch);
    if (key->modifiers & scanner::tui::Control) text += "+Control";
    if (key->modifiers & scanner::tui::Alt) text += "+Alt";
    return text;
}

int fail(const std::string& message, scanner::tui::TerminalSession* session) {
    if (session != nullptr) session->give_back_best_effort();
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "quit";
    scanner::tui::install_fault_restore();
    auto session = scanner::tui::TerminalSession::take_over();
    if (!session) return fail(session.error().message, nullptr);
    scanner::tui::Surface* surface = &session->surface();

    if (auto resized = surface->autoresize(); !resized) return fail(resized.error().message, &*session);
    scanner::tui::Buffer& buffer = surface->next_buffer();
    const scanner::tui::Rect inner = scanner::tui::render_box(
        buffer, buffer.area(), scanner::tui::Line{{" fault probe ", scanner::tui::Style{}}});
    buffer.set_string(inner.x, inner.y, "probe frame drawn, mode " + std::string(mode),
                      scanner::tui::Style{}.with_fg(scanner::tui::colors::green).with_bold(), inner.width);
    if (auto presented = surface->present(); !presented) return fail(presented.error().message, &*session);

    auto reader = scanner::tui::InputReader::open(STDIN_FILENO);
    if (!reader) return fail(reader.error().message, &*session);
    std::string key = "no key";
    for (;;) {
        auto event = reader->read_event(std::chrono::seconds(30));
        if (!event) return fail(event.error().message, &*session);
        if (!*event) break;
        if (std::holds_alternative<scanner::tui::KeyEvent>(**event)) {
            key = describe(**event);
            break;
        }
    }

    if (mode == "abort") std::abort();
    if (mode == "throw") throw std::runtime_error("fault probe failure");
    if (mode == "thread") {
        std::thread worker([] { throw std::runtime_error("fault probe failure on a worker thread"); });
        worker.join();
    }
    if (mode == "segv") std::raise(SIGSEGV);

    if (auto restored = session->give_back(); !restored) {
        return fail(restored.error().message, &*session);
    }
    std::printf("fault probe done: %s\n", key.c_str());
    return 0;
}
