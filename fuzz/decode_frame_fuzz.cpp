// One feed text through the whole display path: decode, apply to a store that
// lives across inputs (as the program's does), and compose a frame of every
// tab into a small buffer. Checked: the store changes exactly as the decoded
// message says (nothing on a failed decode); no cell of any frame holds a
// control character or invalid UTF-8, so no feed byte can reach the terminal
// as a control sequence; wide characters keep their continuation cells. The
// header, the same on every tab, is composed once per input.
#include <unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "fuzz_check.hpp"
#include "market/schema.hpp"
#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"
#include "views/tabs.hpp"

namespace {

using namespace scanner;

// Rows kept across inputs before the store is emptied, so that composing
// stays fast enough to explore.
constexpr std::size_t MAX_KEPT_ROWS = 2000;

bool is_safe_symbol(std::string_view symbol) {
    if (u8_check(reinterpret_cast<const std::uint8_t*>(symbol.data()), symbol.size()) != nullptr)
        return false;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const auto byte = static_cast<unsigned char>(symbol[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte == 0xc2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) < 0xa0)
            return false;
    }
    return true;
}

void check_cells(const tui::Buffer& buffer, tui::Rect area) {
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const std::string& symbol = buffer.at(x, y).symbol;
            if (symbol.empty()) {
                // A continuation cell: the second half of a wide character.
                FUZZ_CHECK(x > 0 && tui::display_width(buffer.at(x - 1, y).symbol) == 2);
                continue;
            }
            FUZZ_CHECK(is_safe_symbol(symbol));
        }
    }
}

void check_applied(const market::MarketStore& store, const market::DecodeResult& decoded,
                   std::size_t rows_before, std::size_t after_hours_before) {
    for (const auto& [key, row] : store.rows_by_symbol) FUZZ_CHECK(key == row.sym);
    if (!decoded || std::holds_alternative<market::Ping>(*decoded)) {
        FUZZ_CHECK(store.rows_by_symbol.size() == rows_before);
        FUZZ_CHECK(store.after_hours.size() == after_hours_before);
        return;
    }
    if (const auto* gainers = std::get_if<market::AfterHoursGainers>(&*decoded)) {
        FUZZ_CHECK(store.after_hours == gainers->symbols);
        return;
    }
    const bool snapshot = std::holds_alternative<market::Snapshot>(*decoded);
    const auto& rows =
        snapshot ? std::get<market::Snapshot>(*decoded).symbols : std::get<market::Update>(*decoded).symbols;
    std::unordered_map<std::string, const market::SymbolRow*> last_given;
    for (const market::SymbolRow& row : rows) last_given[row.sym] = &row;
    if (snapshot) FUZZ_CHECK(store.rows_by_symbol.size() == last_given.size());
    for (const auto& [sym, row] : last_given) {
        const auto found = store.rows_by_symbol.find(sym);
        FUZZ_CHECK(found != store.rows_by_symbol.end() && found->second == *row);
    }
}

}  // namespace

// Drawing allocates a string per painted cell: a small quarantine and no
// fill of fresh allocations keep the sanitizer from dominating the run time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static market::SharedStore store(8);
    static tui::Buffer buffer(52, 15);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const market::DecodeResult decoded = market::decode_message(text);
    std::size_t rows_before = 0;
    std::size_t after_hours_before = 0;
    {
        const market::StoreLock lock = store.lock();
        rows_before = lock->rows_by_symbol.size();
        after_hours_before = lock->after_hours.size();
    }
    market::apply_message(store, text);

    const market::StoreLock lock = store.lock();
    check_applied(*lock, decoded, rows_before, after_hours_before);
    // Vary the view by the input so that searching and scrolling are composed too.
    lock->view.search_text = size % 3 == 0 ? std::string(text.substr(size / 2, 2)) : std::string();
    lock->view.scroll = size % 7;
    // The whole frame once, on a tab the input picks; then the body of every
    // tab (the header is the same for all of them).
    lock->view.tab = size % views::TAB_COUNT;
    ui::compose_frame(*lock, buffer);
    check_cells(buffer, buffer.area());
    const tui::Rect body{0, ui::HEADER_HEIGHT, buffer.width(),
                         static_cast<std::uint16_t>(buffer.height() - ui::HEADER_HEIGHT)};
    for (std::size_t tab = 0; tab < views::TAB_COUNT; ++tab) {
        lock->view.tab = tab;
        ui::draw_body(*lock, body, buffer);
        check_cells(buffer, body);
    }
    if (lock->rows_by_symbol.size() > MAX_KEPT_ROWS) lock->rows_by_symbol.clear();
    return 0;
}
