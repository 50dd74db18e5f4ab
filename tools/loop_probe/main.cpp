// Runs the scanner's UI loop (the real run_program) with a probe in it, for the
// tests of the UI thread in a real terminal. The feed points at a closed
// loopback port, so it only ever retries quietly.
//
//   loop-probe frame     throws while composing the first frame after a key
//   loop-probe key       throws while handling the first key
//   loop-probe typeahead FILE
//                        while composing the second frame, creates FILE and
//                        waits until five bytes of input are pending; at exit
//                        prints how many frames and keys followed
//   loop-probe quic-feed URL CA_FILE
//                        no probe: the whole program on the QUIC feed at URL,
//                        trusting the authority in CA_FILE (a local test peer's)
//                        in place of the built-in web roots
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "main/app.hpp"
#include "parse/options.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace scanner::app;

// Waits up to ten seconds until `count` bytes can be read from standard input.
void wait_for_pending_input(int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int pending = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending >= count) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    auto runtime = scanner::runtime::Runtime::create();
    if (!runtime) return 3;

    scanner::parse::Args args;
    args.url = "ws://127.0.0.1:9/api/ws/scanner";

    bool key_seen = false;
    int frames = 0;
    int frames_after_typeahead = -1;
    int keys_after_typeahead = 0;
    LoopProbes probes;
    if (mode == "frame") {
        probes.before_frame = [&] {
            if (key_seen) throw std::runtime_error("injected failure while composing a frame");
        };
        probes.before_key = [&](const scanner::tui::KeyEvent&) { key_seen = true; };
    } else if (mode == "key") {
        probes.before_key = [](const scanner::tui::KeyEvent&) {
            throw std::runtime_error("injected failure while handling a key");
        };
    } else if (mode == "typeahead" && argc > 2) {
        const std::string marker = argv[2];
        probes.before_frame = [&, marker] {
            ++frames;
            if (frames_after_typeahead >= 0) ++frames_after_typeahead;
            if (frames != 2) return;
            std::ofstream(marker) << "typing\n";
            wait_for_pending_input(5);
            frames_after_typeahead = 0;
        };
        probes.before_key = [&](const scanner::tui::KeyEvent&) {
            if (frames_after_typeahead >= 0) ++keys_after_typeahead;
        };
    } else if (mode == "quic-feed" && argc > 3) {
        args.protocol = "quic";
        args.quic_url = argv[2];
        std::ifstream ca_file(argv[3]);
        std::stringstream ca;
        ca << ca_file.rdbuf();
        probes.feed_trust_roots_pem = ca.str();
    } else {
        std::fputs("usage: loop-probe frame|key|typeahead FILE|quic-feed URL CA_FILE\n", stderr);
        return 2;
    }

    const ProgramOutcome ended = run_program(args, *runtime, probes);
    if (mode == "typeahead") {
        std::printf("frames after typeahead: %d, keys: %d\n", frames_after_typeahead, keys_after_typeahead);
        std::fflush(stdout);
    }
    return ended.exit_status;
}
