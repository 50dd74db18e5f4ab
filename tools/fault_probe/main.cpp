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

std::string describe(const tui::InputEvent& event) {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key == nullptr) return "other event";
    std::string text = key->code == tui::KeyCode::Char ? std::string("char ") : std::string("key ");
    if (key->code == tui::KeyCode::Char && key->ch < 0x80) text += static_cast<char>(key->ch);
    if (key->modifiers & tui::Control) text += "+Control";
    if (key->modifiers & tui::Alt) text += "+Alt";
    return text;
}

int fail(const std::string& message, tui::TerminalSession* session) {
    if (session != nullptr) session->give_back_best_effort();
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "quit";
    tui::install_fault_restore();
    auto session = tui::TerminalSession::take_over();
    if (!session) return fail(session.error().message, nullptr);
    tui::Surface* surface = &session->surface();

    if (auto resized = surface->autoresize(); !resized) return fail(resized.error().message, &*session);
    tui::Buffer& buffer = surface->next_buffer();
    const tui::Rect inner =
        tui::render_box(buffer, buffer.area(), tui::Line{{" fault probe ", tui::Style{}}});
    buffer.set_string(inner.x, inner.y, "probe frame drawn, mode " + std::string(mode),
                      tui::Style{}.with_fg(tui::colors::green).with_bold(), inner.width);
    if (auto presented = surface->present(); !presented) return fail(presented.error().message, &*session);

    auto reader = tui::InputReader::open(STDIN_FILENO);
    if (!reader) return fail(reader.error().message, &*session);
    std::string key = "no key";
    for (;;) {
        auto event = reader->read_event(std::chrono::seconds(30));
        if (!event) return fail(event.error().message, &*session);
        if (!*event) break;
        if (std::holds_alternative<tui::KeyEvent>(**event)) {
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
