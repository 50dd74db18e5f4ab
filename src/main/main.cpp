// Program entry: builds the runtime, reads the command line, and ends by
// returning the exit status its outcome calls for. By then the runtime has
// joined every worker, so the process ends the ordinary way: static
// destructors run and standard output and error are flushed.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.hpp"
#include "parse/options.hpp"
#include "runtime/runtime.hpp"

namespace {

void write_all(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace scanner::app;

    auto runtime = scanner::runtime::Runtime::create();
    if (!runtime) {
        write_all(stderr, "Error: " + runtime.error().message + "\n\nCaused by:\n    " +
                              runtime.error().cause + "\n");
        return 1;
    }

    // Arguments stay raw bytes here; the parser checks that each is UTF-8.
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const scanner::parse::ParseOutcome outcome = scanner::parse::parse_args(arguments);

    if (!outcome) {
        write_all(stdout, outcome.error().out);
        write_all(stderr, outcome.error().err);
        return outcome.error().status;
    }

    // The program keeps its own copy of the key: the command line that every
    // local user can read no longer shows it.
    scanner::parse::hide_option_values(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)),
                                       "--api-key");
    return run_program(*outcome, *runtime).exit_status;
}
